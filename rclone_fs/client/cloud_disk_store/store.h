// The cloud-disk store: the model's single way into cloud disks. Every cloud disk is a remote of
// the engine, a section of its configuration file named by the disk's name, whose "type" names
// the engine backend serving it.
//
// There is one store per process, made at start-up with `New`; it is shared by all threads.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/error.h"
#include "platform/http/handler.h"
#include "rclone_fs/client/cloud_disk_store/active_cloud_disk.h"
#include "rclone_fs/client/cloud_disk_store/kinds.h"
#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"
#include "rclone_fs/engine/registry.h"

namespace rclone_fs::client::cloud_disk_store {

// The relay's reply to a code query: empty fields until the code has arrived.
struct oauthResp {
  std::string Code;      // "code"
  std::string State;     // "state"
  std::string Hostname;  // "hostname"
};

class CloudDiskStore {
 public:
  // Use New.
  explicit CloudDiskStore(std::map<CloudDiskType, std::string> tokenUrls);

  // Opens every remote of the configuration, in section order; the first failure ends it and is
  // returned unchanged, with no list.
  Result<std::vector<std::shared_ptr<ActiveCloudDisk>>> Get(const Context& ctx);

  // Opens remote `name` at the first of `root` (the remote's top when none is given). Remotes of
  // the OAuth types get their token refreshes pointed at the relay first. Errors: "Failed to get
  // fs type" (no such section or no type), "Failed to find box" (no backend of that type),
  // "Failed to new fs" (the engine could not open it).
  Result<std::shared_ptr<ActiveCloudDisk>> GetCloudDiskByName(
      const Context& ctx, const std::string& name, std::initializer_list<std::string> root = {});

  // Deletes the remote from the configuration; failures are not reported.
  void DelCloudDiskByName(const std::string& name);

  // The pending disk of the latest creation, or nothing before the first.
  std::shared_ptr<cloud_disk_store::TempCloudDisk> TempCloudDisk();

  // The provider token endpoint of each OAuth type.
  const std::map<CloudDiskType, std::string>& TokenUrls() const { return cloudDiskLinkTokenUrlMap; }

  // The authorisation callback handler (oauth_handler.cpp): forwards a browser request that
  // carries the query key `state` to the local OAuth listener's "/auth?state=STATE" and passes
  // the listener's answer back unchanged (502 when no listener answers). Every call returns the
  // same handler; it keeps no state and may run on several threads at once.
  platform::http::HandlerFunc GetAuthHandel();

 private:
  // Makes every later open of the backend's remotes set `token_url` to the relay's token front
  // for `type`, installed once per backend for the life of the process.
  void setRedirectTokenUrl(const std::shared_ptr<engine::RegInfo>& entry,
                           const CloudDiskType& type);
  // For the creation of disks: replaces the pending disk.
  void setTmpCloudDisk(std::shared_ptr<cloud_disk_store::TempCloudDisk> disk);

  // The OAuth road of creation (oauth_*.cpp).
  friend struct OAuthTestAccess;
  // Ends an engine authorisation still pending (a request to the listener's "/" without a code);
  // every failure is ignored.
  void cancel();
  // Points the backend of `type` at the OAuth relay; "Failed to find box" without such backend.
  Error setRcloneRegConfig(const CloudDiskType& type);
  void setRegInfoConfigCallback(const std::shared_ptr<engine::RegInfo>& entry);
  void setCheckAuth(engine::OAuthOptions& options, const std::string& redirectUrl,
                    const std::string& tokenFront);
  void setAuthTokenUrlAndAuthUrl(engine::OAuthOptions& options, const std::string& redirectUrl,
                                 const std::string& tokenFront, const std::string& authFront);
  // The state of the authorisation that has just started, read from the standard log.
  Result<std::string> getOauthState(const Context& ctx);
  // Fetches the code of `state` from the relay and hands it to the local listener.
  Error getCodeForward(const Context& ctx, const std::string& state);
  Result<oauthResp> getCode(const Context& ctx, const std::string& state);
  Result<oauthResp> getOauthRespResult(const std::string& state);

  std::mutex mu_;  // guards tmpCloudDisk
  std::shared_ptr<cloud_disk_store::TempCloudDisk> tmpCloudDisk;
  const std::map<CloudDiskType, std::string> cloudDiskLinkTokenUrlMap;
  std::mutex installMu_;  // guards changes to the engine's backend registry
};

// Initialises the engine and points it at `path` (starting nothing). Stops the process when the
// engine cannot take the path.
std::shared_ptr<CloudDiskStore> New(const std::string& path);

}  // namespace rclone_fs::client::cloud_disk_store
