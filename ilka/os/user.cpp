#include "ilka/os/user.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace ilka::os {

std::string LoginNameOrId(int64_t uid) { return LoginNameOrId(uid, &::getpwuid_r); }

std::string LoginNameOrId(int64_t uid, PasswdLookup lookup) {
  // An id outside uid_t's range names no user; cast, it would name another one (2^32 is root).
  if (uid < 0 || uid > std::numeric_limits<uid_t>::max()) return std::to_string(uid);
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int result =
        lookup(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    if (result == 0 && found != nullptr) return found->pw_name;
    // The suggested size is only a hint: a long entry (a long comment field) needs more.
    if (result != ERANGE || buffer.size() >= kMaxPasswdBuffer) return std::to_string(uid);
    buffer.resize(std::min(buffer.size() * 2, kMaxPasswdBuffer));
  }
}

}  // namespace ilka::os
