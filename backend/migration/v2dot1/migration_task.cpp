// The task step of the 2.1 tool: the filter patterns always count, and the filter mode is 0
// only when is_filter is 1.
#include "backend/migration/task_table.h"
#include "backend/migration/v2dot1/migration.h"

namespace migration::v2dot1 {

Error TransformTasks(DbHandle& v2, DbHandle& v3) {
  return TransformTaskTable(v2, v3, kTaskTable2dot1);
}

}  // namespace migration::v2dot1
