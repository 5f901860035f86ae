// The OAuth road of cloud-disk creation: the engine's interactive creation runs in the
// background while the state of its authorisation is found and its code fetched from the relay.
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "platform/http/client.h"
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/store.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// A listener answers at once; a port held by something else must not hold up the creation.
constexpr auto kCancelTimeout = std::chrono::seconds(5);
constexpr auto kCaptureCheck = std::chrono::milliseconds(10);
constexpr auto kTurnCheck = std::chrono::milliseconds(50);

}  // namespace

void CloudDiskStore::cancel() {
  if (flowState_.empty()) return;  // no authorisation of ours is pending
  const std::string state = std::exchange(flowState_, std::string());
  // Once the flow has ended, whoever serves the port is a stranger: the state is not theirs.
  const std::optional<std::string> listener = OwnListenerBase();
  if (!listener) return;
  platform::http::Request req;
  req.url = *listener + "?state=" + platform::http::QueryEscape(state);
  (void)platform::http::Do(Context(), req, kCancelTimeout);
}

Result<std::shared_ptr<cloud_disk_store::TempCloudDisk>> CloudDiskStore::createLinkCloudDisk(
    const Context& ctx, const Info& info) {
  if (Error err = setRcloneRegConfig(info.Type); !err.ok()) {
    return Error::Wrap(err, "Failed to set rclone reg config");
  }
  std::unique_lock turn(linkMu_, std::defer_lock);
  while (!turn.try_lock_for(kTurnCheck)) {
    if (ctx.Done()) return Error::Wrap(ctx.Err(), "Failed to wait for the running OAuth creation");
  }
  cancel();
  // Taken before the remote can be written, so that the clean-up knows this creation's remote.
  cleanCloudDiskFunc clean = getCleanCloudDiskFunc(info);
  auto [flowCtx, endFlow] = Context::WithTimeout(ctx, OAuthTiming().flow);
  auto group = std::make_shared<platform::context::Group>(flowCtx);
  auto stateQueue = std::make_shared<std::promise<std::string>>();
  std::future<std::string> state = stateQueue->get_future();

  // The engine's link line must find the capture in place: the creation starts once it is.
  auto capturing = std::make_shared<std::promise<void>>();
  std::shared_future<void> captured = capturing->get_future().share();

  group->Go([this, stateQueue, capturing](const Context& groupCtx) -> Error {
    auto found = getOauthState(groupCtx, [capturing] { capturing->set_value(); });
    if (!found.ok()) {
      stateQueue->set_value("");
      return Error::Wrap(found.err, "Failed to get oauth state");
    }
    stateQueue->set_value(found.value);
    return getCodeForward(groupCtx, found.value);
  });
  group->Go([this, info, captured](const Context& groupCtx) -> Error {
    while (captured.wait_for(kCaptureCheck) != std::future_status::ready) {
      if (groupCtx.Done()) return groupCtx.Err();  // the state task failed before capturing
    }
    // The engine's creation runs under the group context: when that ends first (time-out, the
    // caller, a failed state task), the pending authorisation ends with it.
    return createCloudDisk(groupCtx, info);
  });

  auto outcomeQueue = std::make_shared<std::promise<Error>>();
  std::shared_future<Error> outcome = outcomeQueue->get_future().share();
  // The flow's context ends only once the group has: ended earlier, it would stop the state
  // task, whose "context canceled" could then be taken for the creation's outcome.
  std::thread([group, outcomeQueue, endFlow = endFlow] {
    outcomeQueue->set_value(group->Wait());
    endFlow();
  }).detach();

  flowState_ = state.get();
  // A failed search leaves a flow that may still write its link line: the next search must
  // not read it.
  if (flowState_.empty()) outcome.wait();
  return newPendingDisk([outcome] { return outcome.get(); }, flowState_, std::move(clean), info);
}

}  // namespace rclone_fs::client::cloud_disk_store
