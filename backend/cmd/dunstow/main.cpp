// dunstow: converts a Velmora 2.1 installation under -appRoot into the version-3 layout.
#include "backend/cmd/driver.h"
#include "backend/migration/v2dot1/migration.h"

int main(int argc, char** argv) {
  return cmd::RunFixedLayoutTool(argc, argv,
                                 {migration::v2dot1::PrepareDB, migration::v2dot1::TransformTasks});
}
