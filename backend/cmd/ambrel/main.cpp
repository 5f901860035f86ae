// ambrel: converts a Velmora 2.0 installation under -appRoot into the version-3 layout.
#include <vector>

#include "backend/cmd/startup.h"
#include "backend/migration/migration.h"
#include "platform/flags/flags.h"
#include "platform/stop.h"

int main(int argc, char** argv) {
  cmd::StartUp();
  std::vector<platform::flags::StringFlag> flags{{"appRoot", "Velmora安装目录", ""}};
  platform::flags::ParseOrExit(flags, argc, argv);
  const std::string& root = flags[0].value;

  auto [v2, v3] = migration::PrepareDB(root);
  if (platform::Error err = migration::CheckSyncParameterTable(v2)) platform::Stop(err.text());
  if (platform::Error err = migration::TransformConns(root, v2, v3)) {
    platform::Stop("transform conns error: " + err.text());
  }
  if (platform::Error err = migration::TransformTasks(root, v2, v3)) {
    platform::Stop("transform tasks error: " + err.text());
  }
  if (platform::Error err = migration::TransformLogs(root)) {
    platform::Stop("transform logs error: " + err.text());
  }
  if (platform::Error err = migration::TransformSettings(root, v3)) {
    platform::Stop("transform settings error: " + err.text());
  }
  return 0;
}
