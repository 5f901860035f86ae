// The OS user record handed to the settings update, and the login name of a user id.
#pragma once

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
// when the lookup fails for any reason. Thread-safe.
std::string LoginNameOrId(int64_t uid);

}  // namespace ilka::os
