// The steps that convert a version-2 installation under an install root into the version-3
// layout. Each step returns nothing on success and an error otherwise; the tools' mains stop the
// tool with the step's message.
#pragma once

#include <utility>

#include "backend/migration/install_root.h"
#include "platform/db/db.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/ini/ini.h"

namespace migration {

using platform::Error;
using platform::db::DbHandle;

// The exclusive lock of an installation (".velmora-migration.lock" in its root), held while the
// object lives; a lock left by a killed run goes with its process.
class RunLock {
 public:
  RunLock() = default;  // holds nothing
  explicit RunLock(platform::Fd fd) : fd_(std::move(fd)) {}
  bool held() const { return static_cast<bool>(fd_); }

 private:
  platform::Fd fd_;
};

// Run before anything else is opened, and keep the result for the whole run. When the root is a
// folder: takes the installation's lock (a second run stops at once) and refuses a symbolic link
// at "rclone.conf" or "velmorad.db", stopping the process on any failure. A root that is missing
// or no folder is left to the steps, which stop with the error of the first file they need; no
// lock is taken then.
[[nodiscard]] RunLock GuardInstallRoot(const InstallRoot& root);

// Loads "config/Velmora.conf"; stops the process when it cannot be loaded.
platform::ini::File parseV2ConfigFile(const InstallRoot& root);
// Loads "config/Velmora.conf" for a step that reports its failure as its own.
platform::Result<platform::ini::File> LoadV2Config(const InstallRoot& root);

// Opens the version-2 database (`conf_location` of `conf`, else "config/velmoraDB") with
// singular table names and "velmorad.db" with plural ones, and brings the version-3 tables up to
// date. Stops the process on an open failure.
std::pair<DbHandle, DbHandle> PrepareDB(const InstallRoot& root, const platform::ini::File& conf);

// The databases of the 2.1 and 2.2 tools: always "config/velmoraDB" under the root, then
// "velmorad.db"; stops the process on an open failure.
std::pair<DbHandle, DbHandle> PrepareFixedDB(const InstallRoot& root);

// Fails unless the version-2 database has the 2.0 table sync_parameter.
Error CheckSyncParameterTable(DbHandle& v2);

// Where a version keeps the Baidu token of a link, and how it becomes the connection's token
// file: the one point in which the versions' connection steps differ.
struct BaiduTokens;
// 2.0: "token/<link>", copied byte for byte over the start of the token file.
extern const BaiduTokens kBaiduTokenFiles;
// 2.1 and 2.2: "scripts/baidu_netdisk/config/<link>", a JSON token source written anew as a token
// file.
extern const BaiduTokens kBaiduTokenSources;

// Every link of the version-2 database to a connection: the engine's remotes into "rclone.conf",
// the Baidu tokens as `baidu` says, the rows into "velmorad.db".
Error TransformConns(const InstallRoot& root, DbHandle& v2, DbHandle& v3, const BaiduTokens& baidu);
// The 2.0 tasks (sync_parameter).
Error TransformTasks(DbHandle& v2, DbHandle& v3);
// The 2.0 task logs.
Error TransformLogs(const InstallRoot& root);
// The settings of "config/Velmora.conf", for every tool.
Error TransformSettings(const platform::ini::File& conf, DbHandle& v3);

}  // namespace migration
