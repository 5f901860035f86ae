#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

Result<Fd> OpenForReading(const std::string& path, int* open_errno) {
  if (open_errno != nullptr) *open_errno = 0;
  // O_NONBLOCK: opening a fifo that has no writer returns at once instead of waiting for one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    if (open_errno != nullptr) *open_errno = e;
    return Error::FromErrno("open " + path, e);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::FromErrno("stat " + path, errno);
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return Error::New("open " + path + ": not a regular file");
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace platform
