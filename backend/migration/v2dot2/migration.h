// The steps of the 2.2 tool; the 2.1 tool shares the connection step.
#pragma once

#include <string>
#include <utility>

#include "backend/api/conn/model/conn.h"
#include "platform/db/db.h"
#include "platform/error.h"

namespace migration::v2dot2 {

using platform::Error;
using platform::db::DbHandle;

std::pair<DbHandle, DbHandle> PrepareDB(const std::string& root);
Error TransformConns(const std::string& root, DbHandle& v2, DbHandle& v3);
Error newConn(const std::string& root, DbHandle& v3, api::conn::model::Conn& conn);
Error TransformTasks(const std::string& root, DbHandle& v2, DbHandle& v3);

}  // namespace migration::v2dot2
