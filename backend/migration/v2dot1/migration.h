// The steps of the 2.1 tool that differ from 2.2: its task table and task rules.
#pragma once

#include <utility>

#include "backend/migration/install_root.h"
#include "platform/db/db.h"
#include "platform/error.h"

namespace migration::v2dot1 {

using platform::Error;
using platform::db::DbHandle;

std::pair<DbHandle, DbHandle> PrepareDB(const InstallRoot& root);
Error TransformTasks(DbHandle& v2, DbHandle& v3);

}  // namespace migration::v2dot1
