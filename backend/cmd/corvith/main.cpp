// corvith: converts a Velmora 2.2 installation under -appRoot into the version-3 layout.
#include "backend/cmd/driver.h"
#include "backend/migration/v2dot2/migration.h"

int main(int argc, char** argv) {
  return cmd::RunFixedLayoutTool(argc, argv,
                                 {migration::v2dot2::PrepareDB, migration::v2dot2::TransformTasks});
}
