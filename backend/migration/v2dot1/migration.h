// The steps of the 2.1 tool that differ from 2.2: its task table and task rules.
#pragma once

#include <string>
#include <utility>

#include "platform/db/db.h"
#include "platform/error.h"

namespace migration::v2dot1 {

using platform::Error;
using platform::db::DbHandle;

// The 2.1 task row (table task_table): the 2.2 row without filter_status.
struct TaskTable {
  int64_t Id = 0;
  std::string TaskName;
  std::string LinkName;
  std::string ServerType;
  int64_t SyncMod = 0;
  std::string FileSuffix;
  int64_t IsFilter = 0;
  int64_t MaxFile = 0;
  int64_t Encryption = 0;
  std::string EncryptionPass;
  std::string LocalPath;
  std::string SyncPath;
};
const platform::db::Schema<TaskTable>& TaskTableSchema();

std::pair<DbHandle, DbHandle> PrepareDB(const std::string& root);
Error TransformTasks(const std::string& root, DbHandle& v2, DbHandle& v3);

}  // namespace migration::v2dot1
