/*
 * Keeps the log folder in order around each change of file, with all its state in the file system.
 * The day's name is worked out first, the folders and the file are made before the writer opens
 * it, and afterwards the link is moved and expired files are deleted. The file system steps report
 * no failure to their caller.
 */
#include "baidupan/log/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/path.h"

namespace baidupan::log {
namespace fs = std::filesystem;

std::string PeriodFileName::calc_filename(const std::string& pattern_path, const std::tm& now) {
  // Every time of one day gives the same name: 2024-05-03 17:42 with kFilePattern becomes
  // baiduPan-log.202405030000.
  std::tm start = now;
  start.tm_hour = 0;
  start.tm_min = 0;
  start.tm_sec = 0;
  const size_t slash = pattern_path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // A percent sign in a folder name must stay literal, so only the last element reaches strftime.
  const std::string pattern = pattern_path.substr(name_at);
  char buf[512];
  const size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &start);
  return pattern_path.substr(0, name_at) + std::string(buf, n);
}

bool IsLogFileName(std::string_view name) {
  const std::string_view prefix = "baiduPan-log.";
  if (name.size() != prefix.size() + 12 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void LinkCurrent(const std::string& dir, const std::string& current) {
  const std::string link = platform::JoinPath(dir, kLinkName);
  // The link is built under a second name because symlink fails on an existing one, while rename
  // replaces the old link in one step.
  const std::string staged = link + "_symlink";
  ::unlink(staged.c_str());
  const std::string target = fs::path(current).filename().string();
  if (::symlink(target.c_str(), staged.c_str()) != 0) return;
  if (::rename(staged.c_str(), link.c_str()) != 0) ::unlink(staged.c_str());
}

void RemoveExpired(const std::string& dir, const std::string& current) {
  const auto cutoff = fs::file_time_type::clock::now() - kRetention;
  const std::string current_name = fs::path(current).filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsLogFileName(name) || name == current_name) continue;
    std::error_code item_ec;
    // The status is that of the entry itself, so a symbolic link with a fitting name is skipped.
    if (!fs::is_regular_file(it->symlink_status(item_ec))) continue;
    const auto modified = fs::last_write_time(it->path(), item_ec);
    if (!item_ec && modified < cutoff) fs::remove(it->path(), item_ec);
  }
}

void PrepareFile(const std::string& dir, const std::string& file) {
  std::string partial;
  for (const auto& part : fs::path(dir)) {
    partial = (fs::path(partial) / part).string();
    ::mkdir(partial.c_str(), 0755);  // EEXIST and the rest are left to the open
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace baidupan::log
