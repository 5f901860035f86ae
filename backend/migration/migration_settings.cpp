// The settings step shared by the three tools.
#include "backend/api/setting/model/setting.h"
#include "backend/migration/migration.h"
#include "backend/migration/v2/records.h"

namespace migration {
namespace {

using api::setting::model::SettingOptions;

constexpr int64_t kNanosPerMinute = 60'000'000'000;

SettingOptions Convert(const v2::TaskSettings& tasks, const v2::SettingsData& settings) {
  // Unsigned arithmetic: the products wrap like 64-bit integers instead of overflowing.
  auto times = [](int64_t value, uint64_t factor) {
    // A value of 5 with factor 1 << 20 gives 5242880; -1 becomes 2^64 - 1 and wraps back to
    // -1048576, so a negative setting stays negative.
    return static_cast<int64_t>(static_cast<uint64_t>(value) * factor);
  };
  // Filled by position: the interval goes from minutes to nanoseconds, the limits from MiB to
  // bytes per second. Upload comes before download, and swapping the two would still compile.
  return {
      settings.MaxConcurrentName,
      times(tasks.RollingTime, kNanosPerMinute),
      times(tasks.BandwidthLimitUpload, uint64_t{1} << 20),
      times(tasks.BandwidthLimitDownload, uint64_t{1} << 20),
  };
}

}  // namespace

Error TransformSettings(const platform::ini::File& conf, DbHandle& v3) {
  const auto tasks = v2::TaskSettings::From(conf);
  const auto settings = v2::SettingsData::From(conf);
  if (Error err = v3.DeleteAll(api::setting::model::SettingSchema())) return err;

  // The hook outlives this call and holds v3 by reference, so it must not be called once v3 is
  // gone. It overwrites the three columns in every task row of the uid, whatever interval the task
  // step stored there.
  api::setting::model::UpdateUserTasks = [&v3](const ilka::os::OsUser& user,
                                               const SettingOptions& options) {
    return v3.Exec(
        "update tasks set polling_interval = ?,upload_max_bytes_per_second = ? , "
        "download_max_bytes_per_second = ? where uid = ?",
        {options.PollingInterval, options.UploadMaxBytesPerSecond,
         options.DownloadMaxBytesPerSecond, user.Uid});
  };
  api::setting::model::ReloadTask = [](const SettingOptions&) {};

  api::setting::model::Setting setting;
  return setting.Update(ilka::os::OsUser{}, Convert(tasks, settings), v3);
}

}  // namespace migration
