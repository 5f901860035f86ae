// The version-3 sync task record (table "tasks").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/db/db.h"

namespace api::task::model {

inline constexpr int64_t kTaskStarted = 0;
inline constexpr int64_t kTaskStopped = 2;
inline constexpr int64_t kNanosPerMinute = 60'000'000'000;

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
};

const platform::db::Schema<Task>& TaskSchema();
nlohmann::ordered_json ToJson(const Task& task);

}  // namespace api::task::model
