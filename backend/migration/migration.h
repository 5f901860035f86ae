// The steps that convert a version-2 installation under an install root into the version-3
// layout. Each step returns nothing on success and an error otherwise; the drivers stop the tool
// with the step's message.
#pragma once

#include <string>
#include <utility>

#include "backend/api/conn/model/conn.h"
#include "platform/db/db.h"
#include "platform/error.h"
#include "platform/ini/ini.h"

namespace migration {

using platform::Error;
using platform::db::DbHandle;

// The install root joined with a relative path, lexically cleaned; an empty root leaves the
// path relative to the working directory.
std::string JoinRoot(const std::string& root, const std::string& relative);

// Loads "config/Velmora.conf"; stops the process when it cannot be loaded.
platform::ini::File parseV2ConfigFile(const std::string& root);

// The lock file that keeps two runs on one installation apart, in the install root.
inline constexpr const char* kLockFileName = ".velmora-migration.lock";

// Run before anything else is opened: takes the exclusive lock of the installation for the rest
// of the process (a second run stops at once; a lock left by a killed run goes with its
// process) and refuses a symbolic link at "rclone.conf" or "velmorad.db". Stops the process on
// any failure.
void GuardInstallRoot(const std::string& root);

// Opens the version-2 database (`conf_location`, else "config/velmoraDB") with singular table
// names and "velmorad.db" with plural ones, and brings the version-3 tables up to date. Stops the
// process on an open failure.
std::pair<DbHandle, DbHandle> PrepareDB(const std::string& root);

// The databases of the 2.1 and 2.2 tools: always "config/velmoraDB" under the root, then
// "velmorad.db"; stops the process on an open failure.
std::pair<DbHandle, DbHandle> PrepareFixedDB(const std::string& root);

// Opens "velmorad.db" under the root (created readable by its owner alone when missing) and
// creates or extends its tables; stops on failure.
DbHandle OpenV3(const std::string& root);
// Opens a version-2 database at `path` with singular names; stops on failure.
DbHandle OpenV2(const std::string& path);

// Fails unless the version-2 database has the 2.0 table sync_parameter.
Error CheckSyncParameterTable(DbHandle& v2);

Error TransformConns(const std::string& root, DbHandle& v2, DbHandle& v3);
Error newConn(const std::string& root, DbHandle& v3, api::conn::model::Conn& conn);
Error TransformTasks(const std::string& root, DbHandle& v2, DbHandle& v3);
Error TransformLogs(const std::string& root);
Error TransformSettings(const std::string& root, DbHandle& v3);

}  // namespace migration
