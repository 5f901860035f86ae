#include "backend/api/task/model/task.h"

namespace api::task::model {

using platform::db::Field;

const platform::db::Schema<Task>& TaskSchema() {
  static const platform::db::Schema<Task> schema{
      "Task",
      {
          Field("ID", &Task::ID),
          Field("Name", &Task::Name),
          Field("Uid", &Task::Uid),
          Field("Gid", &Task::Gid),
          Field("ConnID", &Task::ConnID),
          Field("LocalPath", &Task::LocalPath),
          Field("RemotePath", &Task::RemotePath),
          Field("Mode", &Task::Mode),
          Field("EncryptPassword", &Task::EncryptPassword),
          Field("Status", &Task::Status),
          Field("FileMaxBytes", &Task::FileMaxBytes),
          Field("FileFilterPatterns", &Task::FileFilterPatterns, "VARCHAR(255)"),
          Field("FileFilterMode", &Task::FileFilterMode),
          Field("FileRenameOnConflict", &Task::FileRenameOnConflict),
          Field("PollingInterval", &Task::PollingInterval),
          Field("UploadMaxBytesPerSecond", &Task::UploadMaxBytesPerSecond),
          Field("DownloadMaxBytesPerSecond", &Task::DownloadMaxBytesPerSecond),
          Field("RenameInCaseOfFileConflict", &Task::RenameInCaseOfFileConflict),
          Field("SyncRemoveWhenOneway", &Task::SyncRemoveWhenOneway),
          Field("ErrCode", &Task::ErrCode),
          Field("ErrMsg", &Task::ErrMsg),
      },
      &Task::ID,
  };
  return schema;
}

nlohmann::ordered_json ToJson(const Task& t) {
  return {
      {"id", t.ID},
      {"name", t.Name},
      {"uid", t.Uid},
      {"uname", t.Uname},
      {"gid", t.Gid},
      {"connID", t.ConnID},
      {"localPath", t.LocalPath},
      {"remotePath", t.RemotePath},
      {"mode", t.Mode},
      {"encryptPassword", t.EncryptPassword},
      {"status", t.Status},
      {"fileMaxBytes", t.FileMaxBytes},
      {"fileFilterPatterns", t.FileFilterPatterns},
      {"fileFilterMode", t.FileFilterMode},
      {"fileRenameOnConflict", t.FileRenameOnConflict},
      {"pollingInterval", t.PollingInterval},
      {"uploadMaxBytesPerSecond", t.UploadMaxBytesPerSecond},
      {"downloadMaxBytesPerSecond", t.DownloadMaxBytesPerSecond},
      {"renameInCaseOfFileConflict", t.RenameInCaseOfFileConflict},
      {"syncRemoveWhenOneway", t.SyncRemoveWhenOneway},
      {"errCode", t.ErrCode},
      {"errMsg", t.ErrMsg},
  };
}

}  // namespace api::task::model
