// The settings row (table "settings") and its update, which tells the embedding program what
// changed through two replaceable hooks.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "backend/api/setting/model/types.h"
#include "ilka/os/user.h"
#include "platform/db/db.h"

namespace api::setting::model {

struct Setting : SettingOptions {
  int64_t ID = 0;
  int64_t Uid = 0;

  // Checks `options`, puts them into the record, then in one transaction calls the hooks for
  // what changed and saves the row. Errors come back through ErrOperationFaild, except the
  // check's own value.
  platform::Error Update(const ilka::os::OsUser& user, const SettingOptions& options,
                         platform::db::DbHandle& db);
  // Turns unset or negative options into their defaults, in place; returns a copy.
  SettingOptions ApplyDefault();
  platform::Error ParametersCheck() const { return SettingOptions::ParametersCheck(); }
};

// Hooks, read at each call. ReloadTask runs when the concurrent task count changed;
// UpdateUserTasks when the interval or a bandwidth limit changed. Defaults do nothing.
extern std::function<void(const SettingOptions&)> ReloadTask;
extern std::function<platform::Error(const ilka::os::OsUser&, const SettingOptions&)>
    UpdateUserTasks;

const platform::db::Schema<Setting>& SettingSchema();
nlohmann::ordered_json ToJson(const Setting& setting);

}  // namespace api::setting::model
