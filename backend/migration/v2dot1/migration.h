// The steps of the 2.1 tool that differ from 2.2: its task table and task rules.
#pragma once

#include <string>
#include <utility>

#include "platform/db/db.h"
#include "platform/error.h"

namespace migration::v2dot1 {

using platform::Error;
using platform::db::DbHandle;

std::pair<DbHandle, DbHandle> PrepareDB(const std::string& root);
Error TransformTasks(const std::string& root, DbHandle& v2, DbHandle& v3);

}  // namespace migration::v2dot1
