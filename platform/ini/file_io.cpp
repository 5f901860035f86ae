// Loading and the atomic save. The save never leaves a half-written file at the path: the text
// goes to a temporary file beside it, which is renamed over the path only once it is complete
// and on disk.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/file.h"
#include "platform/ini/ini.h"

namespace platform::ini {
namespace {

constexpr int kTempAttempts = 100;

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

Result<std::string> ReadAll(const std::string& path, LoadFailure* failure) {
  if (HasNul(path)) {
    *failure = LoadFailure::kUnreadable;
    return Error::FromErrno("open " + path, EINVAL);
  }
  int open_errno = 0;
  Result<Fd> fd = OpenForReading(path, &open_errno);
  if (!fd.ok()) {
    *failure = open_errno == ENOENT ? LoadFailure::kNotExist : LoadFailure::kUnreadable;
    return fd.err;
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.value.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failure = LoadFailure::kUnreadable;
      return Error::FromErrno("read " + path, errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The process's file-creation mask, read without changing it (umask() would race with other
// threads creating files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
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

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  // Readable by the owner only until it holds its final mode: the text may be secret.
  bool Create(const std::string& path) {
    for (int i = 0; i < kTempAttempts; ++i) {
      std::string name = TempName(path);
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void Keep() { name_.clear(); }

 private:
  int fd_ = -1;
  std::string name_;
};

Error SaveError(const std::string& path, std::string_view step, int errnum) {
  return Error::FromErrno("save " + path + ": " + std::string(step), errnum);
}

// After the rename, a failed flush of the folder leaves the new file in place but perhaps not
// yet durable; the save itself is complete, so that failure is not reported.
void SyncFolder(const std::string& path) {
  int fd = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<File> File::Load(const std::string& path, LoadFailure* failure) {
  LoadFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = LoadFailure::kNone;
  Result<std::string> text = ReadAll(path, failure);
  if (!text.ok()) return text.err;
  Result<File> file = Parse(text.value);
  if (!file.ok()) *failure = LoadFailure::kInvalid;
  return file;
}

void File::RemoveStaleTemporaries(const std::string& path) {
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SaveError(path, "sync", errno);
  const bool synced = ::fsync(fd) == 0;
  const int errnum = errno;
  ::close(fd);
  if (!synced) return SaveError(path, "sync", errnum);
  SyncFolder(path);
  return {};
}

Error File::Save(const std::string& path, Durability durability) const {
  Result<std::string> text = SerializeExact();
  if (!text.ok()) return Error::New("save " + path + ": " + text.err.text());
  if (HasNul(path)) return SaveError(path, "open", EINVAL);

  struct stat old;
  bool exists = ::stat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return SaveError(path, "stat", errno);
  if (exists && !S_ISREG(old.st_mode)) return SaveError(path, "stat", EISDIR);
  mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());

  TempFile temp;
  if (!temp.Create(path)) return SaveError(path, "create temporary file", errno);
  if (!WriteAll(temp.fd(), text.value)) return SaveError(path, "write", errno);
  const bool sync = durability == Durability::kSynced;
  if (sync && ::fsync(temp.fd()) != 0) return SaveError(path, "sync", errno);
  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keep the owner where the process may; a file of another user stays readable for it.
    if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) { /* not allowed: new owner */
    }
  }
  if (::fchmod(temp.fd(), mode) != 0) return SaveError(path, "chmod", errno);
  if (!temp.Close()) return SaveError(path, "close", errno);
  if (::rename(temp.name().c_str(), path.c_str()) != 0) return SaveError(path, "rename", errno);
  temp.Keep();
  if (sync) SyncFolder(path);
  return {};
}

}  // namespace platform::ini
