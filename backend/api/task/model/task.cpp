/*
 * Describes the task record in a single table, from which both the database schema and the JSON
 * form are taken. The order of the entries sets the order of the columns and of the JSON keys, so
 * moving one changes both.
 */
#include "backend/api/task/model/task.h"

#include "backend/api/record.h"

namespace api::task::model {
namespace {

// The record's columns and JSON keys.
const RecordTable<Task>& Table() {
  // Built once, on the first call, and alive until exit, so references to its schema stay valid.
  // Uname has a key but no column: a task loaded from the database has it empty until ApplyUname
  // fills it. FileFilterPatterns overrides the column type that the mapper would otherwise
  // declare.
  static const RecordTable<Task> table{
      "Task",
      {
          Stored("ID", &Task::ID, "id"),
          Stored("Name", &Task::Name, "name"),
          Stored("Uid", &Task::Uid, "uid"),
          ShownOnly(&Task::Uname, "uname"),
          Stored("Gid", &Task::Gid, "gid"),
          Stored("ConnID", &Task::ConnID, "connID"),
          Stored("LocalPath", &Task::LocalPath, "localPath"),
          Stored("RemotePath", &Task::RemotePath, "remotePath"),
          Stored("Mode", &Task::Mode, "mode"),
          Stored("EncryptPassword", &Task::EncryptPassword, "encryptPassword"),
          Stored("Status", &Task::Status, "status"),
          Stored("FileMaxBytes", &Task::FileMaxBytes, "fileMaxBytes"),
          Stored("FileFilterPatterns", &Task::FileFilterPatterns, "fileFilterPatterns",
                 "VARCHAR(255)"),
          Stored("FileFilterMode", &Task::FileFilterMode, "fileFilterMode"),
          Stored("FileRenameOnConflict", &Task::FileRenameOnConflict, "fileRenameOnConflict"),
          Stored("PollingInterval", &Task::PollingInterval, "pollingInterval"),
          Stored("UploadMaxBytesPerSecond", &Task::UploadMaxBytesPerSecond,
                 "uploadMaxBytesPerSecond"),
          Stored("DownloadMaxBytesPerSecond", &Task::DownloadMaxBytesPerSecond,
                 "downloadMaxBytesPerSecond"),
          Stored("RenameInCaseOfFileConflict", &Task::RenameInCaseOfFileConflict,
                 "renameInCaseOfFileConflict"),
          Stored("SyncRemoveWhenOneway", &Task::SyncRemoveWhenOneway, "syncRemoveWhenOneway"),
          Stored("ErrCode", &Task::ErrCode, "errCode"),
          Stored("ErrMsg", &Task::ErrMsg, "errMsg"),
      },
      &Task::ID,
  };
  return table;
}

}  // namespace

const platform::db::Schema<Task>& TaskSchema() { return Table().Schema(); }

// Writes the fields as they stand, EncryptPassword included; a caller that wants the placeholder
// must call MaskSecret first.
nlohmann::ordered_json ToJson(const Task& t) { return Table().ToJson(t); }

}  // namespace api::task::model
