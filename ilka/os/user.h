// The OS user record handed to the settings update.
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

}  // namespace ilka::os
