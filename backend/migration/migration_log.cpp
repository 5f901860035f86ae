// The task-log step of version 2.0: every file of "log/VelmoraTaskLog/Velmora" copied flat into
// "log" under its own base name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "backend/migration/migration.h"
#include "platform/fd.h"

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

void CopyAll(int from, int to) {
  // copy_file_range moves the bytes inside the kernel; plain reads and writes where it cannot.
  for (;;) {
    ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    break;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += w;
    }
  }
}

// Copies one regular file; false ends the walk (a target or source that cannot be opened, a
// target that cannot be cut).
bool CopyLog(const std::string& source_path, const std::string& target_path) {
  // The target is never followed through a symbolic link: nothing outside "log" is written.
  platform::Fd target(open(target_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!target) return false;
  // Cutting an empty file changes nothing, but would make the file system flush it at close.
  struct stat target_info {};
  if (fstat(target.get(), &target_info) != 0) return false;
  if (target_info.st_size != 0 && ftruncate(target.get(), 0) != 0) return false;
  // O_NONBLOCK: a fifo swapped in after the walk looked at the entry must not hang the step.
  platform::Fd source(open(source_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) return false;
  struct stat info {};
  if (fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  CopyAll(source.get(), target.get());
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

Error TransformLogs(const std::string& root) {
  const std::string source = JoinRoot(root, "log/VelmoraTaskLog/Velmora");
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  Walk(source, JoinRoot(root, "log"));
  return {};
}

}  // namespace migration
