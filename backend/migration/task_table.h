// What the 2.1 and 2.2 task steps share: the columns of task_table, the fields every version
// copies alike, and the row loop. Each version adds only its filter rule.
#pragma once

#include <string>
#include <vector>

#include "backend/api/task/model/task.h"
#include "backend/migration/task_step.h"
#include "platform/db/db.h"

namespace migration {

// The columns of task_table for a 2.1 or 2.2 row; 2.2 rows also have filter_status.
template <typename T>
platform::db::Schema<T> TaskTableSchemaOf() {
  using platform::db::Field;
  platform::db::Schema<T> schema{
      "TaskTable",
      {
          Field("Id", &T::Id, "INTEGER", "id"),
          Field("TaskName", &T::TaskName, "text", "task_name"),
          Field("LinkName", &T::LinkName, "text", "link_name"),
          Field("ServerType", &T::ServerType, "text", "server_type"),
          Field("SyncMod", &T::SyncMod, "int", "sync_mod"),
          Field("FileSuffix", &T::FileSuffix, "text", "file_suffix"),
          Field("IsFilter", &T::IsFilter, "int", "is_filter"),
          Field("MaxFile", &T::MaxFile, "int", "max_file"),
          Field("Encryption", &T::Encryption, "int", "encryption"),
          Field("EncryptionPass", &T::EncryptionPass, "text", "encryption_pass"),
          Field("LocalPath", &T::LocalPath, "text", "local_path"),
          Field("SyncPath", &T::SyncPath, "text", "sync_path"),
      },
      &T::Id,
  };
  if constexpr (requires { &T::FilterStatus; }) {
    schema.columns.insert(schema.columns.begin() + 7,
                          Field("FilterStatus", &T::FilterStatus, "int", "filter_status"));
  }
  return schema;
}

// Reads every row of task_table and saves the tasks; `filter_rule(row, task)` sets the two
// filter fields. A task whose password cannot be deciphered is skipped.
template <typename T, typename FilterRule>
platform::Error TransformTaskTable(platform::db::DbHandle& v2, platform::db::DbHandle& v3,
                                   const platform::db::Schema<T>& schema, FilterRule filter_rule) {
  auto rows = v2.Find(schema);
  if (!rows.ok()) return rows.err;
  std::vector<TaskDraft> drafts;
  drafts.reserve(rows.value.size());
  for (const T& row : rows.value) {
    TaskDraft draft{row.LinkName, row.EncryptionPass, api::task::model::Task{}};
    api::task::model::Task& t = draft.task;
    t.Status = api::task::model::kTaskStopped;
    t.PollingInterval = 5 * api::task::model::kNanosPerMinute;
    t.Name = row.TaskName;
    t.LocalPath = row.LocalPath;
    t.RemotePath = row.SyncPath;
    t.Mode = row.SyncMod;
    t.FileMaxBytes = row.MaxFile;
    filter_rule(row, t);
    drafts.push_back(std::move(draft));
  }
  return SaveTasks(v3, std::move(drafts), UndecryptablePolicy::kSkip);
}

}  // namespace migration
