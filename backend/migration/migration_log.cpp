// The task-log step of version 2.0: every file of "log/VelmoraTaskLog/Velmora" copied flat into
// "log" under its own base name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/migration/migration.h"
#include "platform/file.h"

namespace migration {
namespace {

// The entry names of a folder in byte-wise order; nothing when it cannot be listed.
std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return names;
  while (dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// One line on standard error, whatever bytes the names hold.
void WarnIncomplete(const std::string& source, const std::string& target, const Error& err) {
  std::string line =
      "warning: task log " + source + " copied to " + target + " incompletely: " + err.text();
  for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2)) {
    line.replace(at, 1, "\\n");
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Copies one regular file; false ends the walk (a target or source that cannot be opened, a
// target that cannot be cut).
bool CopyLog(const std::string& source_path, const std::string& target_path) {
  // Never through a symbolic link, never into a fifo or device: nothing outside "log" is written
  // and nothing can block the step.
  auto target = platform::OpenForWriting(target_path, O_RDWR | O_CREAT, 0644);
  if (!target.ok()) return false;
  // Cutting an empty file changes nothing, but would make the file system flush it at close.
  struct stat target_info {};
  if (fstat(target.value.get(), &target_info) != 0) return false;
  if (target_info.st_size != 0 && ftruncate(target.value.get(), 0) != 0) return false;
  // O_NOFOLLOW: an entry swapped for a link after the walk looked at it is not followed.
  platform::Fd source(open(source_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) return false;
  struct stat info {};
  if (fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  // The step still succeeds, but a copy cut short (a full disk, a read error) is never silent.
  if (Error err = platform::CopyAll(source.get(), target.value.get(), source_path, target_path)) {
    WarnIncomplete(source_path, target_path, err);
  }
  return true;
}

// Depth first, entries in byte-wise order, symbolic links not followed; only regular files are
// copied, anything else (links, fifos, devices, sockets, unreadable entries) is passed over.
bool Walk(const std::string& dir, const std::string& target_dir) {
  for (const std::string& name : SortedNames(dir)) {
    const std::string path = dir + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (!Walk(path, target_dir)) return false;
    } else if (S_ISREG(info.st_mode)) {
      if (!CopyLog(path, target_dir + "/" + name)) return false;
    }
  }
  return true;
}

}  // namespace

Error TransformLogs(const InstallRoot& root) {
  const std::string source = root.V2TaskLogs();
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  platform::IgnoreError(Walk(source, root.Logs()),
                        "what was copied stays; a log that cannot be copied fails no migration");
  return {};
}

}  // namespace migration
