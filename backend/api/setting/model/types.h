// The global task settings.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace api::setting::model {

inline constexpr int64_t kDefaultConcurrentTaskCount = 2;
inline constexpr int64_t kDefaultPollingInterval = 300'000'000'000;  // 5 minutes in ns

struct SettingOptions {
  int64_t ConcurrentTaskCount = 0;  // valid only above 0
  int64_t PollingInterval = 0;      // nanoseconds
  int64_t UploadMaxBytesPerSecond = 0;
  int64_t DownloadMaxBytesPerSecond = 0;

  // Nothing when ConcurrentTaskCount is above 0, else ErrSettingsConcurrentTaskCountInvalid.
  platform::Error ParametersCheck() const;
  friend bool operator==(const SettingOptions&, const SettingOptions&) = default;
};

}  // namespace api::setting::model
