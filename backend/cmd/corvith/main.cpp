// corvith: converts a Velmora 2.2 installation under -appRoot into the version-3 layout.
#include "backend/cmd/driver.h"
#include "backend/cmd/startup.h"
#include "backend/migration/migration.h"
#include "backend/migration/v2dot2/migration.h"

int main(int argc, char** argv) {
  cmd::StartUp();
  const std::string root = cmd::ParseAppRoot(argc, argv);
  auto [v2, v3] = migration::v2dot2::PrepareDB(root);
  cmd::StopOnError(migration::v2dot2::TransformConns(root, v2, v3), "transform conns");
  cmd::StopOnError(migration::v2dot2::TransformTasks(root, v2, v3), "transform tasks");
  cmd::StopOnError(migration::TransformSettings(root, v3), "transform settings");
  return 0;
}
