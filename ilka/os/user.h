// The OS user record handed to the settings update, and the login name of a user id.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ilka::os {

struct UserGroup {
  std::string Name;
  int64_t Gid = 0;
};

struct OsUser {
  std::string Name;
  int64_t Uid = 0;
  int64_t Gid = 0;
  std::vector<UserGroup> Groups;
};

// True exactly when the user is present and its uid is 0.
inline bool IsRoot(const OsUser* user) { return user != nullptr && user->Uid == 0; }

// The login name of the user with id `uid` in the system's user database, or the decimal `uid`
// when the lookup fails for any reason. An entry longer than the system's suggested buffer is
// still found: the buffer grows up to kMaxPasswdBuffer bytes. Thread-safe.
std::string LoginNameOrId(int64_t uid);

inline constexpr size_t kMaxPasswdBuffer = size_t{1} << 20;

// The lookup LoginNameOrId makes, with getpwuid_r's contract; replaceable for tests.
using PasswdLookup = int (*)(uid_t uid, passwd* entry, char* buffer, size_t size,
                             passwd** found);
std::string LoginNameOrId(int64_t uid, PasswdLookup lookup);

}  // namespace ilka::os
