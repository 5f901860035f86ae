// ambrel: converts a Velmora 2.0 installation under -appRoot into the version-3 layout.
#include "backend/cmd/driver.h"
#include "backend/cmd/startup.h"
#include "backend/migration/migration.h"
#include "platform/stop.h"

// Converts connections, tasks, logs and settings in that order under one lock, and stops at the
// first step that reports an error. The configuration is parsed before the databases are prepared
// because that step needs it, and the settings step uses the same parsed file again.
int main(int argc, char** argv) {
  cmd::StartUp();
  const migration::InstallRoot root(cmd::ParseAppRoot(argc, argv));
  const migration::RunLock lock = migration::GuardInstallRoot(root);
  const platform::ini::File conf = migration::parseV2ConfigFile(root);
  auto [v2, v3] = migration::PrepareDB(root, conf);
  // Checked ahead of the Transform steps, so a failure here stops the run while no connection or
  // task has been converted.
  if (platform::Error err = migration::CheckSyncParameterTable(v2)) platform::Stop(err.text());
  cmd::StopOnError(migration::TransformConns(root, v2, v3, migration::kBaiduTokenFiles),
                   "transform conns");
  cmd::StopOnError(migration::TransformTasks(v2, v3), "transform tasks");
  cmd::StopOnError(migration::TransformLogs(root), "transform logs");
  cmd::StopOnError(migration::TransformSettings(conf, v3), "transform settings");
  return 0;
}
