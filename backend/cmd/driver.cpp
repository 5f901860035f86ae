/*
 * Carries out the conversion for tools that differ only in how they prepare the databases and
 * convert tasks; those two steps arrive as function pointers. Each step's error goes through
 * StopOnError, so a later step starts only once the earlier ones have succeeded.
 */
#include "backend/cmd/driver.h"

#include <vector>

#include "backend/cmd/startup.h"
#include "backend/migration/migration.h"
#include "platform/flags/flags.h"
#include "platform/stop.h"

namespace cmd {

std::string ParseAppRoot(int argc, char** argv) {
  std::vector<platform::flags::StringFlag> flags{{"appRoot", "Velmora安装目录", ""}};
  platform::flags::ParseOrExit(flags, argc, argv);
  // An empty value is accepted here; InstallRoot then takes the working directory as the root.
  return flags[0].value;
}

void StopOnError(const platform::Error& err, std::string_view step) {
  if (err) platform::Stop(std::string(step) + " error: " + err.text());
}

int RunFixedLayoutTool(int argc, char** argv, const FixedLayoutSteps& steps) {
  StartUp();
  const migration::InstallRoot root(ParseAppRoot(argc, argv));
  // Held in a named local so that it lasts until the return; an unnamed result would be destroyed
  // at the end of this statement.
  const migration::RunLock lock = migration::GuardInstallRoot(root);
  auto [v2, v3] = steps.prepare_db(root);
  StopOnError(migration::TransformConns(root, v2, v3, migration::kBaiduTokenSources),
              "transform conns");
  StopOnError(steps.transform_tasks(v2, v3), "transform tasks");
  // Read only now: a missing file fails this step, after the connections and tasks are in.
  auto conf = migration::LoadV2Config(root);
  StopOnError(conf.err, "transform settings");
  StopOnError(migration::TransformSettings(conf.value, v3), "transform settings");
  return 0;
}

}  // namespace cmd
