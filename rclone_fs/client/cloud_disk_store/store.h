// The cloud-disk store: the model's single way into cloud disks. Every cloud disk is a remote of
// the engine, a section of its configuration file named by the disk's name, whose "type" names
// the engine backend serving it.
//
// There is one store per process, made at start-up with `New`; it is shared by all threads.
#pragma once

#include <functional>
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
#include "rclone_fs/client/cloud_disk_store/creation_marks.h"
#include "rclone_fs/client/cloud_disk_store/kinds.h"
#include "rclone_fs/client/cloud_disk_store/params.h"
#include "rclone_fs/client/cloud_disk_store/pending_disks.h"
#include "rclone_fs/client/cloud_disk_store/regions.h"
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

  // Adds remote `info.Name` of kind `info.Type` to the configuration and returns its pending disk,
  // which the store's slot also holds from then on, and PendingCloudDisk(info.Name) until the
  // disk is saved or expires. OAuth kinds go through the authorisation:
  // one at a time until the state is known, each later one ending the authorisation still
  // pending (whose disk then fails); a caller whose context ends while it waits for its turn
  // gets the context's error and no disk.
  // the others are written at once, on the caller's thread, and then the pending disk comes back
  // also together with an error: "Not support cloud disk type" (a text that is no kind), "Failed
  // to set s3 option dir marker" (no s3 backend), or the engine's refusal unchanged.
  Result<std::shared_ptr<cloud_disk_store::TempCloudDisk>> CreateCloudDisk(const Context& ctx,
                                                                           const Info& info);

  // The AWS regions and the Alibaba endpoints that the engine's s3 backend offers, in its order.
  // The engine's error unchanged when it has no s3 backend; "not found" without the option.
  Result<std::vector<Region>> GetAmazonRegion();
  Result<std::vector<Region>> GetAlibabaRegion();

  // The engine parameters of a remote of each kind, filled from `info`; a new table each call.
  static cloudDiskParams getCloudDiskParams(const Info& info);
  static cloudDiskParam buildAmazonParams(const Info& info);
  static cloudDiskParam buildAlibabaParams(const Info& info);
  static cloudDiskParam buildBackBlazeParams(const Info& info);
  static cloudDiskParam buildKoofrParams(const Info& info);
  static cloudDiskParam buildOpenDriveParams(const Info& info);
  static cloudDiskParam buildMegaParams(const Info& info);
  static cloudDiskParam buildWebdavParams(const Info& info);

  // Deletes the remote from the configuration; failures are not reported.
  void DelCloudDiskByName(const std::string& name);

  // The pending disk of the latest creation, or nothing before the first.
  std::shared_ptr<cloud_disk_store::TempCloudDisk> TempCloudDisk();
  // The pending disk of the latest creation of remote `name`, or nothing: none was made since
  // the process started, or it was saved, or its expiry has run.
  std::shared_ptr<cloud_disk_store::TempCloudDisk> PendingCloudDisk(const std::string& name);

  // The provider token endpoint of each OAuth type.
  const std::map<CloudDiskType, std::string>& TokenUrls() const { return cloudDiskLinkTokenUrlMap; }

  // The authorisation callback handler (oauth_handler.cpp): forwards a browser request that
  // carries the query key `state` to the local OAuth listener's "/auth?state=STATE" and passes
  // the listener's answer back unchanged (502 when no listener answers). Every call returns the
  // same handler; it keeps no state and may run on several threads at once.
  platform::http::HandlerFunc GetAuthHandel();

 private:
  // The two roads of creation (creation.cpp, create_link.cpp).
  Result<std::shared_ptr<cloud_disk_store::TempCloudDisk>> createAccountCloudDisk(
      const Context& ctx, const Info& info);
  Result<std::shared_ptr<cloud_disk_store::TempCloudDisk>> createLinkCloudDisk(const Context& ctx,
                                                                               const Info& info);
  // Writes the remote of `info` through the engine (account kinds).
  Error createCloudDisk(const Context& ctx, const Info& info);
  // Makes every later open of an s3 remote record `directory_markers` = "true", installed once
  // per process. "Failed to find box" without an s3 backend.
  Error setS3OptionDirMarker();
  // The clean-up of a creation of `info.Name` that starts now: it deletes that remote unless a
  // later creation has taken the name since. Call it before the remote is written.
  cleanCloudDiskFunc getCleanCloudDiskFunc(const Info& info);
  // The s3 option `name` declared for exactly `provider`.
  Result<engine::Option> findOption(const std::string& provider, const std::string& name);

  // Makes every later open of the backend's remotes set `token_url` to the relay's token front
  // for `type`, installed once per backend for the life of the process.
  void setRedirectTokenUrl(const std::shared_ptr<engine::RegInfo>& entry,
                           const CloudDiskType& type);
  // For the creation of disks: a new pending disk (newTempCloudDisk), which replaces the one in
  // the slot and the one of its remote name.
  std::shared_ptr<cloud_disk_store::TempCloudDisk> newPendingDisk(saveFunc save, std::string state,
                                                                  cleanCloudDiskFunc clean,
                                                                  const Info& info);

  // The OAuth road of creation (oauth_*.cpp).
  friend struct OAuthTestAccess;
  // Ends the engine authorisation still pending (a request to the listener's "/" with its state
  // and without a code), when this process's own listener still serves it; every failure is
  // ignored. Call it holding linkMu_.
  void cancel();
  // Points the backend of `type` at the OAuth relay; "Failed to find box" without such backend.
  Error setRcloneRegConfig(const CloudDiskType& type);
  // Wraps the backend's dialogue once per process; the wrapper puts each OAuth step's URLs
  // behind the relay whose address is in force when the step runs. Call it holding installMu_.
  void setRegInfoConfigCallback(const std::shared_ptr<engine::RegInfo>& entry);
  static void setCheckAuth(engine::OAuthOptions& options, const std::string& redirectUrl,
                           const std::string& tokenFront);
  static void setAuthTokenUrlAndAuthUrl(engine::OAuthOptions& options,
                                        const std::string& redirectUrl,
                                        const std::string& tokenFront,
                                        const std::string& authFront);
  // The state of the authorisation that has just started, read from the standard log.
  // `onCapturing` runs once the capture is in place, before the log is looked at.
  Result<std::string> getOauthState(const Context& ctx,
                                    const std::function<void()>& onCapturing = {});
  // Fetches the code of `state` from the relay and hands it to the local listener, when that is
  // this process's own (OwnListenerBase): "Failed to post oauth result" otherwise.
  Error getCodeForward(const Context& ctx, const std::string& state);
  Result<oauthResp> getCode(const Context& ctx, const std::string& state);
  Result<oauthResp> getOauthRespResult(const Context& ctx, const std::string& state);

  // An OAuth creation holds linkMu_ from its cancel() until its state search has ended (and,
  // when the search failed, until its flow has ended): the log capture and the listener's port
  // are the process's, so two searches at once would read each other's link line. Both are
  // the process's too, as what they guard is: two stores must not create at once either.
  inline static std::timed_mutex linkMu_;
  inline static std::string
      flowState_;  // the state of the latest authorisation; guarded by linkMu_

  std::mutex mu_;  // guards tmp_cloud_disk_
  std::shared_ptr<cloud_disk_store::TempCloudDisk> tmp_cloud_disk_;
  // Told by the pending disks, which may outlive the store, when they leave.
  const std::shared_ptr<pendingDisks> pending_ = std::make_shared<pendingDisks>();
  const std::map<CloudDiskType, std::string> cloudDiskLinkTokenUrlMap;
  std::mutex installMu_;  // guards changes to the engine's backend registry
  // Shared with the clean-ups of pending disks, which may outlive the store.
  const std::shared_ptr<creationMarks> marks_ = std::make_shared<creationMarks>();
};

// Initialises the engine and points it at `path` (starting nothing). Stops the process when the
// engine cannot take the path.
std::shared_ptr<CloudDiskStore> New(const std::string& path);

}  // namespace rclone_fs::client::cloud_disk_store
