// The task table of versions 2.1 and 2.2 and its step. The two versions' rows differ in one
// column and their rules in how is_filter shapes the filter fields; `TaskTableVersion` holds
// those differences, everything else is shared.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db.h"
#include "platform/error.h"

namespace migration {

// What tells a 2.1 task table and its rules from a 2.2 one.
struct TaskTableVersion {
  bool has_filter_status;       // the table has the column filter_status (2.2)
  bool suffix_needs_is_filter;  // the suffix is the filter pattern only when is_filter is 1 (2.2),
                                // else always (2.1)
  bool mode_from_is_filter;     // the filter mode is 0 when is_filter is 1, else 1 (2.1); else
                                // always 1 (2.2)
};
inline constexpr TaskTableVersion kTaskTable2dot1{false, false, true};
inline constexpr TaskTableVersion kTaskTable2dot2{true, true, false};

// A row of task_table (FilterStatus stays 0 where the version has no such column).
struct TaskTableRow {
  int64_t Id = 0;
  std::string TaskName;
  std::string LinkName;
  std::string ServerType;
  int64_t SyncMod = 0;
  std::string FileSuffix;
  int64_t IsFilter = 0;
  int64_t FilterStatus = 0;
  int64_t MaxFile = 0;
  int64_t Encryption = 0;
  std::string EncryptionPass;
  std::string LocalPath;
  std::string SyncPath;
};

// The columns of task_table in the version's order.
platform::db::Schema<TaskTableRow> TaskTableSchema(const TaskTableVersion& version);

// Reads every row of task_table and saves the tasks under the version's filter rules. A task
// whose password cannot be deciphered is skipped.
platform::Error TransformTaskTable(platform::db::DbHandle& v2, platform::db::DbHandle& v3,
                                   const TaskTableVersion& version);

}  // namespace migration
