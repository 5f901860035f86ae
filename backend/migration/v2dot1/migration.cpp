/*
 * Hands the 2.1 tool's database preparation to PrepareFixedDB and returns its pair of handles
 * unchanged.
 */
#include "backend/migration/v2dot1/migration.h"

#include "backend/migration/migration.h"

namespace migration::v2dot1 {

std::pair<DbHandle, DbHandle> PrepareDB(const InstallRoot& root) { return PrepareFixedDB(root); }

}  // namespace migration::v2dot1
