// The Baidu operations of a connection: its free space and obtaining its token.
#include <atomic>
#include <thread>

#include "backend/api/conn/model/storage.h"
#include "backend/api/errors.h"
#include "backend/baidupan/auth/auth.h"
#include "baidupan/account/account.h"
#include "baidupan/auth/auth.h"
#include "platform/settings.h"

namespace api::conn::model {
namespace {

constexpr int64_t kLinkCodeTimeoutSeconds = 120;

// Raised on the caller's thread before the task's thread starts, so a count read right after
// CalcCapacity returns already includes the task; each task lowers it as its last step.
std::atomic<int> runningCapacityTasks{0};

}  // namespace

int RunningCapacityTasks() { return runningCapacityTasks.load(); }

void Conn::CalcCapacity() const {
  if (Type != "baidupan") return;
  ++runningCapacityTasks;
  // The detached thread may outlive the record it was called on, hence the copy.
  std::thread([conn = *this] {
    if (auto token = conn.BaiduToken()) {
      auto quota = ::baidupan::account::Account(token->AccessToken).Quota();
      // A total of 2000 with 500 used is reported as 1500; a failed quota reports nothing, yet the
      // count still drops.
      if (quota.ok()) FuncUpdateConnAvaiableSpace(conn.ID, quota.value.Total - quota.value.Used);
    }
    --runningCapacityTasks;
  }).detach();
}

std::pair<bool, platform::Error> Conn::BaiduSaveToken() const {
  if (Type != "baidupan") return {false, {}};
  const ::baidupan::auth::Auth client(platform::settings::BaiduClientId(),
                                      platform::settings::BaiduClientSecret());
  backend::baidupan::auth::Auth linkCode(client);
  auto token = linkCode.Token(kLinkCodeTimeoutSeconds);
  if (!token.ok()) return {true, api::ErrOperationFaild(token.err)};
  // A failed write still returns true, because the flag only tells that the type was handled.
  return {true, BaiduSaveRefreshedToken(token.value)};
}

}  // namespace api::conn::model
