#include "backend/migration/migration.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "backend/api/conn/model/conn.h"
#include "backend/api/setting/model/setting.h"
#include "backend/api/task/model/task.h"
#include "platform/file.h"
#include "platform/stop.h"

namespace migration {
namespace {

DbHandle OpenV2(const std::string& path) {
  auto v2 = DbHandle::Open(path, platform::db::Naming::kSingular);
  if (!v2.ok()) platform::Stop(v2.err.text());
  return std::move(v2.value);
}

DbHandle OpenV3(const InstallRoot& root) {
  // SQLite would create the database with 0644 less the umask, and its journals take the
  // database's mode: the file is created private, or made private when it exists. Neither this
  // open nor SQLite's follows a link.
  const std::string path = root.Database();
  {
    // Closed before SQLite opens the file: closing a descriptor of a file drops the locks that
    // SQLite holds on it. A file this open cannot take (a folder, no right to write) is left to
    // SQLite, whose error then stops the run as it always did.
    auto file = platform::OpenForWriting(path, O_RDWR | O_CREAT, 0600);
    if (file.ok()) {
      if (Error err = platform::RestrictMode(file.value.get(), 0600, path)) {
        platform::Stop(err.text());
      }
    }
  }
  auto v3 = DbHandle::Open(path, platform::db::Naming::kPlural, DbHandle::Links::kRefuse);
  if (!v3.ok()) platform::Stop(v3.err.text());
  constexpr const char* kWhy = "a table left missing fails the step's first statement on it";
  platform::IgnoreError(v3.value.AutoMigrate(api::conn::model::ConnSchema()), kWhy);
  platform::IgnoreError(v3.value.AutoMigrate(api::task::model::TaskSchema()), kWhy);
  platform::IgnoreError(v3.value.AutoMigrate(api::setting::model::SettingSchema()), kWhy);
  return std::move(v3.value);
}

}  // namespace

RunLock GuardInstallRoot(const InstallRoot& root) {
  struct stat root_info {};
  if (::stat(root.Folder().c_str(), &root_info) != 0 || !S_ISDIR(root_info.st_mode)) return {};

  const std::string lock_path = root.LockFile();
  auto lock = platform::OpenForWriting(lock_path, O_RDWR | O_CREAT, 0600);
  if (!lock.ok()) platform::Stop(lock.err.text());
  if (::flock(lock.value.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      platform::Stop("another run is migrating this installation (" + lock_path + " is locked)");
    }
    platform::Stop(platform::Error::FromErrno("lock " + lock_path, errno).text());
  }
  RunLock held(std::move(lock.value));

  // Both files receive secrets; a link would send them, or its target's owner and mode, where
  // the installation does not decide.
  for (const std::string& path : {root.EngineConfig(), root.Database()}) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      platform::Stop(path + " is a symbolic link: refused");
    }
  }
  return held;
}

platform::Result<platform::ini::File> LoadV2Config(const InstallRoot& root) {
  return platform::ini::File::Load(root.V2Config());
}

platform::ini::File parseV2ConfigFile(const InstallRoot& root) {
  auto file = LoadV2Config(root);
  if (!file.ok()) platform::Stop(file.err.text());
  return std::move(file.value);
}

std::pair<DbHandle, DbHandle> PrepareDB(const InstallRoot& root, const platform::ini::File& conf) {
  std::string v2_path = conf.String("Settings", "conf_location");
  // A configured path is taken as written, relative to the working directory.
  if (v2_path.empty()) v2_path = root.V2Database();
  DbHandle v2 = OpenV2(v2_path);
  DbHandle v3 = OpenV3(root);
  return {std::move(v2), std::move(v3)};
}

std::pair<DbHandle, DbHandle> PrepareFixedDB(const InstallRoot& root) {
  DbHandle v2 = OpenV2(root.V2Database());
  DbHandle v3 = OpenV3(root);
  return {std::move(v2), std::move(v3)};
}

Error CheckSyncParameterTable(DbHandle& v2) {
  auto rows =
      v2.Query("SELECT name FROM sqlite_master WHERE type='table' AND name='sync_parameter'");
  if (!rows.ok()) return rows.err;
  std::string name;
  if (!rows.value.empty() && !rows.value[0].empty()) {
    if (auto* text = std::get_if<std::string>(&rows.value[0][0])) name = *text;
  }
  if (name.empty()) return Error::New("sync_parameter table not found");
  return {};
}

}  // namespace migration
