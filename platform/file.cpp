#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The process's file-creation mask, read without changing it (umask() would race with other
// threads creating files).
mode_t CurrentUmask() {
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

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempHexDigits = 16;

std::string TempPrefix(const std::string& base) { return "." + base + std::string(kTempInfix); }

std::string TempName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // Exclusive creation still keeps two writers apart; the name only has to differ often.
    uint64_t fallback = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                        reinterpret_cast<uintptr_t>(&path);
    for (unsigned char& b : random) b = static_cast<unsigned char>(fallback >>= 8);
  }
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return folder + TempPrefix(base) + hex;
}

// A name TempName gives for the file `base`.
bool IsTempName(std::string_view name, const std::string& base) {
  const std::string prefix = TempPrefix(base);
  if (name.size() != prefix.size() + kTempHexDigits || !name.starts_with(prefix)) return false;
  return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos;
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

class TempFile {
 public:
  ~TempFile() {
    fd_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  // Readable by the owner only until it holds its final mode: the text may be secret.
  bool Create(const std::string& path) {
    for (int i = 0; i < kTempAttempts; ++i) {
      std::string name = TempName(path);
      fd_ = Fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (fd_) {
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  bool Close() { return ::close(fd_.release()) == 0; }
  void Keep() { name_.clear(); }

 private:
  Fd fd_;
  std::string name_;
};

Error SaveError(const std::string& path, std::string_view step, int errnum) {
  return Error::FromErrno("save " + path + ": " + std::string(step), errnum);
}

// After the rename, a failed flush of the folder leaves the new file in place but perhaps not
// yet durable; the save itself is complete, so that failure is not reported.
void SyncFolder(const std::string& path) {
  Fd fd(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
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

Result<Fd> OpenForWriting(const std::string& path, int flags, mode_t create_mode) {
  return OpenChecked(path, flags | O_NOFOLLOW, create_mode, false, nullptr);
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

Error SaveAtomically(const std::string& path, std::string_view data, mode_t mode_cap,
                     bool synced) {
  if (HasNul(path)) return SaveError(path, "open", EINVAL);
  // The mode and owner come from the file itself: a link would lend them from its target.
  struct stat old {};
  bool exists = ::lstat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return SaveError(path, "stat", errno);
  if (exists && S_ISLNK(old.st_mode)) return SaveError(path, "stat", ELOOP);
  if (exists && !S_ISREG(old.st_mode)) return SaveError(path, "stat", EISDIR);
  mode_t mode = (exists ? old.st_mode : mode_cap & ~CurrentUmask()) & mode_cap & 07777;

  TempFile temp;
  if (!temp.Create(path)) return SaveError(path, "create temporary file", errno);
  if (int errnum = WriteAllErrno(temp.fd(), data, -1)) return SaveError(path, "write", errnum);
  if (synced && ::fsync(temp.fd()) != 0) return SaveError(path, "sync", errno);
  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keep the owner where the process may; a file of another user stays readable for it.
    if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) { /* not allowed: new owner */
    }
  }
  if (::fchmod(temp.fd(), mode) != 0) return SaveError(path, "chmod", errno);
  if (!temp.Close()) return SaveError(path, "close", errno);
  if (::rename(temp.name().c_str(), path.c_str()) != 0) return SaveError(path, "rename", errno);
  temp.Keep();
  if (synced) SyncFolder(path);
  return {};
}

void RemoveStaleTemporaries(const std::string& path) {
  if (HasNul(path)) return;
  size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = Folder(path);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTempName(entry->d_name, base)) continue;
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
  SyncFolder(path);
  return {};
}

}  // namespace platform
