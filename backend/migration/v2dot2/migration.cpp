/*
 * Prepares the 2.2 tool's databases through PrepareFixedDB, the same helper the 2.1 tool uses.
 */
#include "backend/migration/v2dot2/migration.h"

#include "backend/migration/migration.h"

namespace migration::v2dot2 {

std::pair<DbHandle, DbHandle> PrepareDB(const InstallRoot& root) { return PrepareFixedDB(root); }

}  // namespace migration::v2dot2
