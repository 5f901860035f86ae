// The task step of the 2.2 tool: the filter patterns count only when is_filter is 1, and the
// filter mode is always 1.
#include "backend/migration/task_table.h"
#include "backend/migration/v2dot2/migration.h"

namespace migration::v2dot2 {

Error TransformTasks(DbHandle& v2, DbHandle& v3) {
  return TransformTaskTable(v2, v3, kTaskTable2dot2);
}

}  // namespace migration::v2dot2
