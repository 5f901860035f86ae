#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace platform {
namespace {

constexpr size_t kBufferSize = 1 << 16;
constexpr int kTempAttempts = 100;

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Turns a non-blocking descriptor back into a blocking one: once it is known to be a regular
// file, reads and writes never wait anyway, and copy_file_range refuses O_NONBLOCK on some
// kernels.
void ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    IgnoreError(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK),
                "a descriptor left non-blocking still reads and writes a regular file");
  }
}

Result<Fd> OpenChecked(const std::string& path, int flags, mode_t mode, bool allow_folder,
                       int* open_errno) {
  if (open_errno != nullptr) *open_errno = 0;
  if (HasNul(path)) {
    if (open_errno != nullptr) *open_errno = EINVAL;
    return Error::FromErrno("open " + path, EINVAL);
  }
  // O_NONBLOCK: opening a fifo that has no peer returns at once instead of waiting for one.
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) {
    const int e = errno;
    if (open_errno != nullptr) *open_errno = e;
    return Error::FromErrno("open " + path, e);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::FromErrno("stat " + path, errno);
  if (!S_ISREG(info.st_mode) && !(allow_folder && S_ISDIR(info.st_mode))) {
    return Error::New("open " + path + ": not a regular file");
  }
  ClearNonBlocking(fd.get());
  return fd;
}

}  // namespace

mode_t FileCreationMask() {
  Result<Fd> status = OpenChecked("/proc/self/status", O_RDONLY, 0, false, nullptr);
  if (status.ok()) {
    // /proc files report a size of 0: read until the end.
    Result<std::string> text = ReadAll(status.value.get(), "/proc/self/status", 1 << 20);
    const size_t at = text.ok() ? text.value.find("\nUmask:") : std::string::npos;
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(text.value.c_str() + at + 7, nullptr, 8) & 0777);
    }
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempHexDigits = 16;
// How much of a file's name its temporary files' names carry: with the dot, the infix and the
// digits they stay within NAME_MAX, however long the file's name.
constexpr size_t kTempBaseMax = NAME_MAX - 1 - kTempInfix.size() - kTempHexDigits;

std::string TempPrefix(std::string_view base) {
  return "." + std::string(base.substr(0, kTempBaseMax)) + std::string(kTempInfix);
}

// Eight random bytes for the name of a temporary file. The kernel's random bytes are drawn a
// pool at a time: a step that replaces thousands of files asks once for every 32 names.
void TempNameBytes(unsigned char (&random)[8]) {
  thread_local unsigned char pool[256];
  thread_local size_t used = sizeof pool;
  if (used == sizeof pool) {
    if (::getrandom(pool, sizeof pool, 0) != static_cast<ssize_t>(sizeof pool)) {
      // Exclusive creation still keeps two writers apart; the name only has to differ often.
      uint64_t fallback = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                          reinterpret_cast<uintptr_t>(&random);
      for (unsigned char& b : random) b = static_cast<unsigned char>(fallback >>= 8);
      return;
    }
    used = 0;
  }
  std::memcpy(random, pool + used, sizeof random);
  used += sizeof random;
}

std::string TempName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned char random[8] = {};
  TempNameBytes(random);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return folder + TempPrefix(base) + hex;
}

// The name (cut to kTempBaseMax bytes) of the file that the temporary file `name` was made for,
// or nothing when `name` is no name TempName gives.
std::optional<std::string_view> TempNameOf(std::string_view name) {
  const size_t marks = 1 + kTempInfix.size() + kTempHexDigits;
  if (name.size() <= marks || name[0] != '.') return std::nullopt;
  const std::string_view digits = name.substr(name.size() - kTempHexDigits);
  if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - 1 - kTempHexDigits);
  if (!rest.ends_with(kTempInfix)) return std::nullopt;
  return rest.substr(0, rest.size() - kTempInfix.size());
}

// 0 once every byte is written, else the errno that stopped the writes.
int WriteAllErrno(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    ssize_t n = offset < 0 ? ::write(fd, data.data(), data.size())
                           : ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
    if (offset >= 0) offset += n;
  }
  return 0;
}

Error SaveError(const std::string& path, std::string_view step, int errnum) {
  return Error::FromErrno("save " + path + ": " + std::string(step), errnum);
}

// After the rename, a failed flush of the folder leaves the new file in place but perhaps not
// yet durable; the save itself is complete, so that failure is not reported.
void SyncFolderAt(int folder, const std::string& name) {
  if (folder == AT_FDCWD) {
    SyncFolder(Folder(name));
  } else {
    ::fsync(folder);
  }
}

int NoFollow(Links links) { return links == Links::kRefuse ? O_NOFOLLOW : 0; }

}  // namespace

Result<Fd> OpenForReading(const std::string& path, int* open_errno, Links links) {
  return OpenChecked(path, O_RDONLY | NoFollow(links), 0, true, open_errno);
}

Result<std::string> ReadAll(int fd, const std::string& name, size_t cap) {
  std::string text;
  char buffer[kBufferSize];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read " + name, errno);
    if (n == 0) return text;
    if (text.size() + static_cast<size_t>(n) > cap) {
      return Error::New("read " + name + ": larger than " + std::to_string(cap) + " bytes");
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

Result<std::string> ReadWholeFile(const std::string& path, size_t cap, int* open_errno,
                                  Links links) {
  Result<Fd> fd = OpenChecked(path, O_RDONLY | NoFollow(links), 0, false, open_errno);
  if (!fd.ok()) return fd.err;
  return ReadAll(fd.value.get(), path, cap);
}

Error WriteAll(int fd, std::string_view data, const std::string& name, off_t offset) {
  const int errnum = WriteAllErrno(fd, data, offset);
  if (errnum != 0) return Error::FromErrno("write " + name, errnum);
  return {};
}

IoCount ReadFullyAt(int fd, std::span<char> into, off_t offset, const std::string& name) {
  IoCount r;
  while (r.n < into.size()) {
    ssize_t n = ::pread(fd, into.data() + r.n, into.size() - r.n, offset + r.n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.err = Error::FromErrno("read " + name, errno);
      break;
    }
    if (n == 0) break;
    r.n += static_cast<size_t>(n);
  }
  return r;
}

IoCount WriteFullyAt(int fd, std::span<const char> data, off_t offset, const std::string& name) {
  IoCount r;
  while (r.n < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + r.n, data.size() - r.n, offset + r.n);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.err = Error::FromErrno("write " + name, n < 0 ? errno : EIO);
      break;
    }
    r.n += static_cast<size_t>(n);
  }
  return r;
}

Error CopyAll(int from, int to, const std::string& from_name, const std::string& to_name) {
  // copy_file_range moves the bytes inside the kernel; it fails at once where it cannot (other
  // file systems, special files), before anything was moved, and plain reads and writes take
  // over from the same positions.
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // A real failure (a full disk, a read error) does not tell which side failed: the plain
    // copy meets it again and names the file.
    break;
  }
  char buffer[kBufferSize];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read " + from_name, errno);
    if (n == 0) return {};
    if (Error err = WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)), to_name)) {
      return err;
    }
  }
}

Result<Fd> OpenForWriting(const std::string& path, int flags, mode_t create_mode, int* open_errno) {
  return OpenChecked(path, flags | O_NOFOLLOW, create_mode, false, open_errno);
}

Error RestrictMode(int fd, mode_t allowed, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error::FromErrno("chmod " + name, errno);
  const mode_t mode = info.st_mode & 07777;
  if ((mode & ~allowed) == 0) return {};
  if (::fchmod(fd, mode & allowed) != 0) return Error::FromErrno("chmod " + name, errno);
  return {};
}

Result<Fd> CreatePrivateFile(const std::string& path) {
  if (HasNul(path)) return Error::FromErrno("create " + path, EINVAL);
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Error::FromErrno("create " + path, errno);
  return fd;
}

Result<Replacement> Replacement::Begin(int folder, const std::string& name,
                                       const std::string& path) {
  if (HasNul(name)) return SaveError(path, "create temporary file", EINVAL);
  for (int i = 0; i < kTempAttempts; ++i) {
    std::string temp = TempName(name);
    Fd fd(::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
      Replacement replacement;
      replacement.folder_ = folder;
      replacement.temp_ = std::move(temp);
      replacement.name_ = name;
      replacement.path_ = path;
      replacement.fd_ = std::move(fd);
      return Result<Replacement>(std::move(replacement));
    }
    if (errno != EEXIST) return SaveError(path, "create temporary file", errno);
  }
  return SaveError(path, "create temporary file", EEXIST);
}

Replacement::Replacement(Replacement&& other) noexcept { *this = std::move(other); }

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    Drop();
    folder_ = other.folder_;
    temp_ = std::exchange(other.temp_, {});
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

Replacement::~Replacement() { Drop(); }

void Replacement::Drop() {
  fd_.reset();
  if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
}

Error Replacement::Commit(const struct stat* old, mode_t mode_cap, bool synced) {
  return Commit(old, mode_cap, synced ? Sync::kContentAndFolder : Sync::kNone,
                old != nullptr ? 0 : FileCreationMask());
}

Error Replacement::Commit(const struct stat* old, mode_t mode_cap, Sync sync, mode_t umask) {
  if (temp_.empty()) return SaveError(path_, "rename", EBADF);
  const mode_t mode = (old != nullptr ? old->st_mode : mode_cap & ~umask) & mode_cap & 07777;
  const auto fail = [&](std::string_view step, int errnum) {
    Drop();
    return SaveError(path_, step, errnum);
  };
  if (sync != Sync::kNone && ::fsync(fd_.get()) != 0) return fail("sync", errno);
  if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Keep the owner where the process may; a file of another user stays readable for it.
    IgnoreError(::fchown(fd_.get(), old->st_uid, old->st_gid), "not allowed: a new owner");
  }
  if (::fchmod(fd_.get(), mode) != 0) return fail("chmod", errno);
  if (::close(fd_.release()) != 0) return fail("close", errno);
  if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) return fail("rename", errno);
  temp_.clear();
  if (sync == Sync::kContentAndFolder) SyncFolderAt(folder_, name_);
  return {};
}

Error SaveAtomically(const std::string& path, std::string_view data, mode_t mode_cap,
                     bool synced) {
  if (HasNul(path)) return SaveError(path, "open", EINVAL);
  // The mode and owner come from the file itself: a link would lend them from its target.
  struct stat old {};
  bool exists = ::lstat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return SaveError(path, "stat", errno);
  if (exists && S_ISLNK(old.st_mode)) return SaveError(path, "stat", ELOOP);
  if (exists && !S_ISREG(old.st_mode)) return SaveError(path, "stat", EISDIR);

  Result<Replacement> temp = Replacement::Begin(AT_FDCWD, path, path);
  if (!temp.ok()) return temp.err;
  if (int errnum = WriteAllErrno(temp.value.fd(), data, -1)) {
    return SaveError(path, "write", errnum);
  }
  return temp.value.Commit(exists ? &old : nullptr, mode_cap, synced);
}

void RemoveStaleTemporaries(const std::string& path) {
  if (HasNul(path)) return;
  size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  const std::string_view wanted = std::string_view(base).substr(0, kTempBaseMax);
  RemoveStaleTemporariesAt(folder.get(), [&](std::string_view of) { return of == wanted; });
}

void RemoveStaleTemporariesAt(int folder, const std::function<bool(std::string_view)>& of_file) {
  // fdopendir takes the descriptor it is given: list through a copy.
  Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  DIR* dir = copy ? ::fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) return;
  copy.release();
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<std::string_view> of = TempNameOf(entry->d_name);
    if (!of || (of_file && !of_file(*of))) continue;
    // Only regular files: the name alone does not make anything else ours.
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

Error SyncToDisk(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SaveError(path, "sync", errno);
  if (::fsync(fd.get()) != 0) return SaveError(path, "sync", errno);
  SyncFolder(Folder(path));
  return {};
}

void SyncFolder(const std::string& folder) {
  if (HasNul(folder)) return;
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace platform
