/*
 * Reads the old task rows through a schema fitted to the version and turns each into a draft for
 * the new database. TaskTableVersion steers both halves: one flag adds a column to the schema, the
 * other two choose the filter rules in the row loop. SaveTasks gets the whole batch at the end, so
 * a failed read returns before anything is saved.
 */
#include "backend/migration/task_table.h"

#include <vector>

#include "backend/api/task/model/task.h"
#include "backend/migration/task_step.h"

namespace migration {

platform::db::Schema<TaskTableRow> TaskTableSchema(const TaskTableVersion& version) {
  using platform::db::Field;
  using Row = TaskTableRow;
  platform::db::Schema<Row> schema{
      "TaskTable",
      {
          Field("Id", &Row::Id, "INTEGER", "id"),
          Field("TaskName", &Row::TaskName, "text", "task_name"),
          Field("LinkName", &Row::LinkName, "text", "link_name"),
          Field("ServerType", &Row::ServerType, "text", "server_type"),
          Field("SyncMod", &Row::SyncMod, "int", "sync_mod"),
          Field("FileSuffix", &Row::FileSuffix, "text", "file_suffix"),
          Field("IsFilter", &Row::IsFilter, "int", "is_filter"),
          Field("MaxFile", &Row::MaxFile, "int", "max_file"),
          Field("Encryption", &Row::Encryption, "int", "encryption"),
          Field("EncryptionPass", &Row::EncryptionPass, "text", "encryption_pass"),
          Field("LocalPath", &Row::LocalPath, "text", "local_path"),
          Field("SyncPath", &Row::SyncPath, "text", "sync_path"),
      },
      &Row::Id,
  };
  if (version.has_filter_status) {
    // Index 7 puts the column right after IsFilter (index 6) and before MaxFile. A change to the
    // list above that moves IsFilter must change this offset too.
    schema.columns.insert(schema.columns.begin() + 7,
                          Field("FilterStatus", &Row::FilterStatus, "int", "filter_status"));
  }
  return schema;
}

platform::Error TransformTaskTable(platform::db::DbHandle& v2, platform::db::DbHandle& v3,
                                   const TaskTableVersion& version) {
  auto rows = v2.Find(TaskTableSchema(version));
  if (!rows.ok()) return rows.err;
  std::vector<TaskDraft> drafts;
  drafts.reserve(rows.value.size());
  for (const TaskTableRow& row : rows.value) {
    TaskDraft draft{row.LinkName, row.EncryptionPass, api::task::model::Task{}};
    api::task::model::Task& t = draft.task;
    // Each task arrives stopped and with a five-minute polling interval; neither value comes from
    // the old row.
    t.Status = api::task::model::kTaskStopped;
    t.PollingInterval = 5 * api::task::model::kNanosPerMinute;
    t.Name = row.TaskName;
    t.LocalPath = row.LocalPath;
    t.RemotePath = row.SyncPath;
    t.Mode = row.SyncMod;
    t.FileMaxBytes = row.MaxFile;
    const bool filtering = row.IsFilter == 1;
    // With is_filter 0 and the suffix "txt", 2.1 keeps the pattern "txt" and 2.2 leaves it empty,
    // both with mode 1. With is_filter 1 both keep "txt", but the mode is 0 for 2.1 and 1 for 2.2.
    t.FileFilterPatterns = !version.suffix_needs_is_filter || filtering ? row.FileSuffix : "";
    t.FileFilterMode = version.mode_from_is_filter && filtering ? 0 : 1;
    drafts.push_back(std::move(draft));
  }
  return SaveTasks(v3, std::move(drafts), UndecryptablePolicy::kSkip);
}

}  // namespace migration
