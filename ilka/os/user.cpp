#include "ilka/os/user.h"

#include <pwd.h>
#include <unistd.h>

#include <limits>

namespace ilka::os {

std::string LoginNameOrId(int64_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An id outside uid_t's range names no user; cast, it would name another one (2^32 is root).
  if (uid >= 0 && uid <= std::numeric_limits<uid_t>::max() &&
      getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace ilka::os
