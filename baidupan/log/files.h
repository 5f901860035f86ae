// The files of the rotating log: names of the periods, the link to the current file, and the
// removal of files older than the retention.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace baidupan::log {

inline constexpr std::string_view kLinkName = "baiduPan-log";
inline constexpr std::string_view kFilePattern = "baiduPan-log.%Y%m%d%H%M";
inline constexpr std::chrono::seconds kRetention{2'592'000};  // 30 days

// Names the file of the period (a local day) that holds `now`: the folder part of `pattern_path`
// as it is, its last element run through strftime with the period's start (local midnight).
// Shaped as the file-name calculator of the rotating file writer.
struct PeriodFileName {
  static std::string calc_filename(const std::string& pattern_path, const std::tm& now);
};

// True for "baiduPan-log." followed by the twelve digits of a period.
bool IsLogFileName(std::string_view name);

// Points <dir>/baiduPan-log at `current` (by its bare name), replacing an older link at once.
// Failures are ignored: the link is a convenience.
void LinkCurrent(const std::string& dir, const std::string& current);

// Removes the log files of `dir`, other than `current`, last modified more than kRetention
// before now. Failures are ignored.
void RemoveExpired(const std::string& dir, const std::string& current);

// Creates the missing folders of `dir` with mode 0755 and `file` with mode 0644, both less the
// file-creation mask; existing ones are left as they are. Failures are ignored (the open that
// follows reports them).
void PrepareFile(const std::string& dir, const std::string& file);

}  // namespace baidupan::log
