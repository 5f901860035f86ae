// The version-3 connection record (table "conns") and its naming operations.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "baidupan/auth/token.h"
#include "platform/db/db.h"
#include "platform/error.h"
#include "platform/time.h"

namespace api::conn::model {

struct Conn {
  int64_t ID = 0;
  int64_t Uid = 0;
  std::string Uname;  // not stored; filled by ApplyUname
  std::string Name;
  std::string Type;
  int64_t Status = 0;
  platform::Time CreateTime;
  int64_t AvailableSpace = 0;
  std::string RootDir;
  std::string Username;
  std::string Password;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string Endpoint;

  // cloudDiskName(Uid, Name): the remote's name in "rclone.conf" and in its token file.
  std::string CloudDiskName() const;
  // "baidut-<cloud-disk name>.conf", a bare file name.
  std::string BaiduTokenStoragePath() const;
  bool IsBaiduPan() const { return Type == "baidupan"; }
  // The token in the token file (relative to the working directory), or nothing when the file
  // cannot be opened or its first JSON value is not a token.
  std::optional<baidupan::auth::Token> BaiduToken() const;
  // Writes the token's JSON line over the start of the token file (created 0644, never
  // truncated: a longer old text keeps its tail). The open or write error, uncoded.
  platform::Error BaiduSaveRefreshedToken(const baidupan::auth::Token& token) const;
  // Removes the token file; every failure is ignored.
  void BaiduDeleteToken() const;
  // Replaces each non-empty credential by "<secret_data>", in memory only.
  void MaskSecret();
  // Uname = the login name of the user with id Uid, or the decimal Uid when the lookup fails.
  void ApplyUname();
};

// The lower-case hex of the name's bytes, "-", the decimal user id.
std::string cloudDiskName(int64_t uid, const std::string& name);

inline constexpr const char* kSecretPlaceholder = "<secret_data>";

const platform::db::Schema<Conn>& ConnSchema();
nlohmann::ordered_json ToJson(const Conn& conn);

}  // namespace api::conn::model
