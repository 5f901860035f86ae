// The task-log step of version 2.0: every file of "log/VelmoraTaskLog/Velmora" copied flat into
// "log" under its own base name.
//
// Every folder on the way, the walk's and the target's, is opened relative to its parent without
// following a link (openat with O_NOFOLLOW | O_DIRECTORY): a link at "log", at
// "log/VelmoraTaskLog" or anywhere in the tree is skipped, so nothing outside the install root is
// read or written through one, whatever is swapped while the step runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "backend/migration/migration.h"
#include "platform/file.h"
#include "platform/quote.h"

namespace migration {
namespace {

// Reads and writes of a regular file never wait; copy_file_range refuses O_NONBLOCK on some
// kernels. The source was opened read-only with no other status flag: setting none clears
// O_NONBLOCK without reading the flags first.
void MakeBlocking(int source) { ::fcntl(source, F_SETFL, 0); }

// The folder `name` in the folder `parent`, never through a link; empty when it is none.
platform::Fd OpenFolderAt(int parent, const std::string& name) {
  return platform::Fd(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder `relative` ("a/b/c") under `root`, each element opened as OpenFolderAt does.
platform::Fd OpenFolderBelow(const InstallRoot& root, std::string_view relative) {
  platform::Fd folder(::open(root.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t start = 0;
  while (folder && start < relative.size()) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    folder = OpenFolderAt(folder.get(), std::string(relative.substr(start, slash - start)));
    start = slash + 1;
  }
  return folder;
}

// The entry names of the open folder `folder` in byte-wise order; nothing when it cannot be
// listed.
std::vector<std::string> SortedNames(int folder) {
  std::vector<std::string> names;
  // fdopendir takes the descriptor it is given: list through a copy.
  DIR* stream = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (stream == nullptr) return names;
  ::rewinddir(stream);
  while (dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// One line on standard error, whatever bytes the names hold.
void WarnIncomplete(const std::string& source, const std::string& target, const Error& err) {
  const std::string line = "warning: task log " + platform::Quote(source) + " copied to " +
                           platform::Quote(target) + " incompletely: " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct Folder {
  int fd;
  std::string path;  // for messages
};

// What every copy of the step shares.
struct Copying {
  Folder target;
  mode_t umask;  // the process's, read once for every new copy
};

// Copies one regular file, its mode the source's within 0644; false ends the walk (a target or
// source that cannot be opened, a target that cannot be replaced).
//
// The copy is written into a private temporary file in "log" and renamed over the target once it
// has its mode: no one opens the copy of a log that was not open to them, not even while it is
// written, and a descriptor held on an old target never sees the new content.
bool CopyLog(const Folder& from, const Copying& copying, const std::string& name) {
  const Folder& to = copying.target;
  const std::string source_path = from.path + "/" + name;
  const std::string target_path = to.path + "/" + name;
  // The target must be a regular file this step may read and write, never reached through a
  // symbolic link: nothing outside "log" is replaced. It is only looked at, never opened
  // (nothing can block the step), and replaced, not written: a missing one is made; anything but
  // a regular file ends the walk, and so does one that opening for reading and writing would
  // refuse.
  struct stat old {};
  const bool exists = ::fstatat(to.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return false;
  constexpr int kCheckAsOpen = AT_EACCESS | AT_SYMLINK_NOFOLLOW;
  if (exists &&
      (!S_ISREG(old.st_mode) || ::faccessat(to.fd, name.c_str(), R_OK | W_OK, kCheckAsOpen) != 0)) {
    return false;
  }
  const struct stat* replaced = exists ? &old : nullptr;
  auto copy = platform::Replacement::Begin(to.fd, name, platform::Quote(target_path));
  if (!copy.ok()) return false;
  // O_NOFOLLOW: an entry swapped for a link after the walk looked at it is not followed.
  platform::Fd source(
      ::openat(from.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!source || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // The target is cut all the same: it ends empty.
    platform::IgnoreError(
        copy.value.Commit(replaced, 0644, platform::Replacement::Sync::kNone, copying.umask),
        "the walk ends or goes on as it would anyway");
    return static_cast<bool>(source);
  }
  // The step still succeeds, but a copy cut short (a full disk, a read error) is never silent.
  MakeBlocking(source.get());
  if (Error err = platform::CopyAll(source.get(), copy.value.fd(), platform::Quote(source_path),
                                    platform::Quote(target_path))) {
    WarnIncomplete(source_path, target_path, err);
  }
  // A log its owner kept private stays so.
  return copy.value
      .Commit(replaced, info.st_mode & 0644, platform::Replacement::Sync::kNone, copying.umask)
      .ok();
}

// Depth first, entries in byte-wise order, symbolic links not followed; only regular files are
// copied, anything else (links, fifos, devices, sockets, unreadable entries) is passed over.
bool Walk(const Folder& dir, const Copying& target) {
  for (const std::string& name : SortedNames(dir.fd)) {
    struct stat info {};
    if (::fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      platform::Fd sub = OpenFolderAt(dir.fd, name);
      if (!sub) continue;  // swapped for a link, or unreadable
      if (!Walk({sub.get(), dir.path + "/" + name}, target)) return false;
    } else if (S_ISREG(info.st_mode)) {
      if (!CopyLog(dir, target, name)) return false;
    }
  }
  return true;
}

}  // namespace

Error TransformLogs(const InstallRoot& root) {
  platform::Fd source = OpenFolderBelow(root, InstallRoot::kV2TaskLogs);
  if (!source) return {};
  platform::Fd target = OpenFolderBelow(root, InstallRoot::kLogs);
  if (!target) return {};
  // A run killed while it copied a log left a temporary file in "log"; nothing else writes
  // there while a migration runs.
  platform::RemoveStaleTemporariesAt(target.get());
  const Copying copying{{target.get(), root.Logs()}, platform::FileCreationMask()};
  platform::IgnoreError(Walk({source.get(), root.V2TaskLogs()}, copying),
                        "what was copied stays; a log that cannot be copied fails no migration");
  return {};
}

}  // namespace migration
