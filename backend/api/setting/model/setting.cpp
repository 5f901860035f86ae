/*
 * Keeps the settings record: checks and saves new options, fills in defaults, and describes the
 * columns and JSON keys in one table that serves both the schema and the JSON form. An update runs
 * in a fixed order: check, copy into memory, hooks for what changed, save. The hooks and the save
 * run inside one transaction callback, so an error from either rolls the row back. Both hooks are
 * process-wide variables read at each update.
 */
#include "backend/api/setting/model/setting.h"

#include "backend/api/errors.h"
#include "backend/api/record.h"

namespace api::setting::model {

using platform::Error;

// Starts as a no-op rather than empty because Update calls it without a test, and calling an empty
// std::function throws.
std::function<void(const SettingOptions&)> ReloadTask = [](const SettingOptions&) {};
std::function<Error(const ilka::os::OsUser&, const SettingOptions&)> UpdateUserTasks =
    [](const ilka::os::OsUser&, const SettingOptions&) { return Error{}; };

Error SettingOptions::ParametersCheck() const {
  if (ConcurrentTaskCount <= 0) return api::ErrSettingsConcurrentTaskCountInvalid;
  return {};
}

Error Setting::Update(const ilka::os::OsUser& user, const SettingOptions& options,
                      platform::db::DbHandle& db) {
  if (Error err = options.ParametersCheck()) return err;
  // Copied before the assignment below, since the hooks are chosen by comparing old with new. A
  // fresh record holds zeros, so {2, 300000000000, 0, 0} differs in count and interval and runs
  // both hooks.
  const SettingOptions old = *this;
  // Replaces only the option fields; ID and Uid stay. A failed transaction does not undo this, so
  // the record then holds options that its row lacks.
  static_cast<SettingOptions&>(*this) = options;

  Error err = db.Transaction([&](platform::db::DbHandle& tx) -> Error {
    // This hook returns nothing, so it cannot stop the save; the next one can.
    if (options.ConcurrentTaskCount != old.ConcurrentTaskCount) ReloadTask(options);
    if (options.PollingInterval != old.PollingInterval ||
        options.UploadMaxBytesPerSecond != old.UploadMaxBytesPerSecond ||
        options.DownloadMaxBytesPerSecond != old.DownloadMaxBytesPerSecond) {
      if (Error hook_err = UpdateUserTasks(user, options)) return hook_err;
    }
    return tx.Save(SettingSchema(), *this);
  });
  return api::ErrOperationFaild(err);
}

SettingOptions Setting::ApplyDefault() {
  // Zero counts as unset for the count and the interval but is kept for the two limits: {0, 0, -5,
  // 10} becomes {2, 300000000000, 0, 10}.
  if (ConcurrentTaskCount <= 0) ConcurrentTaskCount = kDefaultConcurrentTaskCount;
  if (PollingInterval <= 0) PollingInterval = kDefaultPollingInterval;
  if (DownloadMaxBytesPerSecond < 0) DownloadMaxBytesPerSecond = 0;
  if (UploadMaxBytesPerSecond < 0) UploadMaxBytesPerSecond = 0;
  return *this;
}

namespace {

// The record's columns and JSON keys. The options are fields of the base; the explicit arguments
// make their member pointers Setting's.
const RecordTable<Setting>& Table() {
  // Built on the first call, which C++ makes safe between threads, and alive until exit, so the
  // schema reference handed out below stays valid.
  static const RecordTable<Setting> table{
      "Setting",
      {
          Stored<Setting, int64_t>("ID", &Setting::ID, "ID"),
          Stored<Setting, int64_t>("Uid", &Setting::Uid, "Uid"),
          Stored<Setting, int64_t>("ConcurrentTaskCount", &Setting::ConcurrentTaskCount,
                                   "concurrentTaskCount"),
          Stored<Setting, int64_t>("PollingInterval", &Setting::PollingInterval, "pollingInterval"),
          Stored<Setting, int64_t>("UploadMaxBytesPerSecond", &Setting::UploadMaxBytesPerSecond,
                                   "uploadMaxBytesPerSecond"),
          Stored<Setting, int64_t>("DownloadMaxBytesPerSecond", &Setting::DownloadMaxBytesPerSecond,
                                   "downloadMaxBytesPerSecond"),
      },
      &Setting::ID,
  };
  return table;
}

}  // namespace

const platform::db::Schema<Setting>& SettingSchema() { return Table().Schema(); }

nlohmann::ordered_json ToJson(const Setting& s) { return Table().ToJson(s); }

}  // namespace api::setting::model
