// The task step of the 2.2 tool: the filter patterns count only when is_filter is 1, and the
// filter mode is always 1.
#include "backend/migration/task_table.h"
#include "backend/migration/v2dot2/migration.h"

namespace migration::v2dot2 {

const platform::db::Schema<TaskTable>& TaskTableSchema() {
  static const auto schema = TaskTableSchemaOf<TaskTable>();
  return schema;
}

Error TransformTasks(const std::string& /*root*/, DbHandle& v2, DbHandle& v3) {
  return TransformTaskTable(v2, v3, TaskTableSchema(),
                            [](const TaskTable& row, api::task::model::Task& t) {
                              t.FileFilterPatterns = row.IsFilter == 1 ? row.FileSuffix : "";
                              t.FileFilterMode = 1;
                            });
}

}  // namespace migration::v2dot2
