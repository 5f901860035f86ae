// The task step of version 2.0: rows of sync_parameter.
#include "backend/api/task/model/task.h"
#include "backend/migration/migration.h"
#include "backend/migration/task_step.h"
#include "backend/migration/v2/records.h"

namespace migration {
namespace {

using api::task::model::Task;

TaskDraft DraftOf(const v2::SyncParameter& row) {
  TaskDraft draft{row.LinkName, row.Password, Task{}};
  Task& t = draft.task;
  // The interval is not taken from the row: every 2.0 task starts with five minutes.
  t.PollingInterval = 5 * api::task::model::kNanosPerMinute;
  t.Name = row.TaskName;
  t.LocalPath = row.Local;
  t.RemotePath = row.Cloud;
  t.Mode = row.SyncMod;
  // Only 0 means started; any other value, 1 or -1 alike, gives a stopped task.
  t.Status = row.Status != 0 ? api::task::model::kTaskStopped : api::task::model::kTaskStarted;
  t.FileMaxBytes = row.Size;
  // Patterns of a filter that is not switched on are dropped, while its mode is still converted
  // below.
  t.FileFilterPatterns = row.FilterStatus == 1 ? row.Filter : std::string();
  // The flag is inverted: 1 becomes 0, and anything else, such as 0 or 2, becomes 1.
  t.FileFilterMode = row.FilterMod != 1 ? 1 : 0;
  return draft;
}

}  // namespace

Error TransformTasks(DbHandle& v2, DbHandle& v3) {
  // Read in full before SaveTasks deletes the version-3 tasks, so a failed read leaves those
  // untouched.
  auto rows = v2.Find(v2::SyncParameterSchema());
  if (!rows.ok()) return rows.err;
  std::vector<TaskDraft> drafts;
  drafts.reserve(rows.value.size());
  for (const auto& row : rows.value) drafts.push_back(DraftOf(row));
  return SaveTasks(v3, std::move(drafts), UndecryptablePolicy::kSaveWithoutPassword);
}

}  // namespace migration
