// The version-3 sync task record (table "tasks") and its operations. Starting, stopping and
// the sync status go through the task manager that the embedding program sets (manager.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/db/db.h"
#include "platform/error.h"

namespace api::task::model {

inline constexpr int64_t kTaskStarted = 0;
inline constexpr int64_t kTaskStopped = 2;
inline constexpr int64_t kNanosPerMinute = 60'000'000'000;

// The sync status of a task as the task manager reports it; never stored.
struct Status {
  int64_t Pending = 0;
};

struct Task {
  int64_t ID = 0;
  std::string Name;
  int64_t Uid = 0;
  std::string Uname;  // not stored
  int64_t Gid = 0;
  int64_t ConnID = 0;
  std::string LocalPath;
  std::string RemotePath;
  int64_t Mode = 0;
  std::string EncryptPassword;
  int64_t Status = 0;
  int64_t FileMaxBytes = 0;
  std::string FileFilterPatterns;
  int64_t FileFilterMode = 0;
  bool FileRenameOnConflict = false;
  int64_t PollingInterval = 0;  // nanoseconds
  int64_t UploadMaxBytesPerSecond = 0;
  int64_t DownloadMaxBytesPerSecond = 0;
  bool RenameInCaseOfFileConflict = false;
  bool SyncRemoveWhenOneway = false;
  int64_t ErrCode = 0;
  std::string ErrMsg;

  // The operations below take no lock: one record is changed by one caller at a time. Start,
  // Stop and SyncStatus stop the process with "taskManager not found" when no manager is set.

  // Clears ErrCode and ErrMsg and asks the manager to start the task. On success Status becomes
  // 0; on failure the error is logged ("Task start failed"), recorded (its code number and name,
  // or 5101 and its whole text when it has no code above 0), Status becomes 2, and the error is
  // returned unchanged. FuncUpdateTaskStatus learns of the new Status either way.
  platform::Error Start();
  // Sets Status to 2, then asks the manager to stop the task and calls FuncUpdateTaskStatus.
  void Stop();
  // What the manager reports for the task.
  struct Status SyncStatus();
  // ErrCode and ErrMsg become the error's code number and name (-1 and empty for an error
  // without a code, or none).
  void SetErr(const platform::Error& err);
  // A non-empty EncryptPassword becomes "<secret_data>", in memory only.
  void MaskSecret();
  // Uname = the login name of the user with id Uid, or the decimal Uid when the lookup fails.
  void ApplyUname();
};

const platform::db::Schema<Task>& TaskSchema();
nlohmann::ordered_json ToJson(const Task& task);

}  // namespace api::task::model
