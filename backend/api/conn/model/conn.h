// The version-3 connection record (table "conns"), its naming operations and its storage
// operations (storage.h: the cloud-disk store and the Baidu client behind them).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "baidupan/auth/token.h"
#include "platform/db/db.h"
#include "platform/error.h"
#include "platform/fs/fs.h"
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
  // Writes the token's JSON line over the start of the token file's content, a longer old text
  // keeping its tail, and puts the new content in place of the file (baidupan::auth::TokenFile:
  // private to its owner, never changed in place). The open, write or save error, uncoded.
  platform::Error BaiduSaveRefreshedToken(const baidupan::auth::Token& token) const;
  // Removes the token file; every failure is ignored.
  void BaiduDeleteToken() const;
  // Replaces each non-empty credential by "<secret_data>", in memory only.
  void MaskSecret();
  // Uname = the login name of the user with id Uid, or the decimal Uid when the lookup fails.
  void ApplyUname();

  // Storage operations (storage.cpp, in the library conn_model_store). None runs on a migration.

  // A view of the connection's remote from its top (RootDir is not applied), whose listings are
  // trusted for the smaller of `largestCacheTime` and the engine's default (5 minutes). The
  // store's error unchanged when the remote cannot be opened.
  platform::Result<platform::fs::FileSystemPtr> Fs(std::chrono::nanoseconds largestCacheTime) const;
  // Fs with 5 seconds.
  platform::Result<platform::fs::FileSystemPtr> FsWithDefaultOpts() const;
  // Finishes the creation of this connection: waits for the store's pending disk of the
  // connection's remote (CloudDiskName: another user's creation is never taken), proves the
  // storage usable (S3 types write, remove a probe file under RootDir; the others list RootDir)
  // and keeps the disk. Errors: 5101 "should create conn first" when there is no pending disk;
  // the creation's or the view's error through ErrOperationFaild; a failed probe under 5012
  // "ErrInvalidConn"; 5101 "the cloud disk expired before it was saved" when the disk's expiry
  // came before it could be kept (its remote is gone). Every failure after a pending disk was
  // found calls FuncDeleteConn once; after a success the remote stays.
  // A probe file that cannot be removed is only logged (warning, "pos" = "connectionProbe").
  // Blocks until the creation has ended and the probe is done.
  platform::Error WaitAuthorized();
  // Removes the connection's remote from "rclone.conf"; failures are not reported.
  void DeleteCloudDisk() const;
  // For a Baidu connection: starts one background task that reads the token file, asks Baidu for
  // the quota and reports total minus used through FuncUpdateConnAvaiableSpace; any failure ends
  // the task silently. Returns at once; the task works on a copy of the record.
  void CalcCapacity() const;
  // For a Baidu connection: obtains a token through the relay's link code (120 seconds for the
  // code, then the exchange with Baidu) and writes the token file. (false, none) for any other
  // type; (true, ErrOperationFaild of the failure) when no token came; (true, the write's error
  // unchanged) otherwise. Blocks the caller.
  std::pair<bool, platform::Error> BaiduSaveToken() const;
};

// The lower-case hex of the name's bytes, "-", the decimal user id.
std::string cloudDiskName(int64_t uid, const std::string& name);

inline constexpr const char* kSecretPlaceholder = "<secret_data>";
// What the name of every token file (BaiduTokenStoragePath) starts with.
inline constexpr std::string_view kBaiduTokenFilePrefix = "baidut-";

const platform::db::Schema<Conn>& ConnSchema();
nlohmann::ordered_json ToJson(const Conn& conn);

}  // namespace api::conn::model
