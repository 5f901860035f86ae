/*
 * Waits for an authorisation code by polling the relay, then exchanges it for a token through the
 * Baidu client. One deadline, fixed before the first poll, bounds the polls and the pauses between
 * them, but not the exchange. An interrupt flag, which other threads may set, is read once per
 * pass, and a mutex guards the last token.
 */
#include "backend/baidupan/auth/auth.h"

#include <algorithm>
#include <thread>

#include "baidupan/command/command.h"
#include "baidupan/conf/json.h"
#include "baidupan/utils/httpclient/client.h"
#include "baidupan/utils/httpclient/form.h"
#include "platform/settings.h"

namespace backend::baidupan::auth {
namespace {

namespace client = ::baidupan;
using Clock = std::chrono::steady_clock;

// Atomic because tests may change it while another thread is working out a wait.
std::atomic<int64_t> g_second_ns{1'000'000'000};

// The longest wait honoured; a larger time-out waits this long (and cannot overflow).
constexpr int64_t kMaxTimeoutSeconds = 10LL * 365 * 24 * 3600;

// Negative values count as 0. The upper bound is 315360000 seconds, about 3.2e17 ns at the normal
// length of a second, well inside 64 bits even after the current time is added.
Clock::duration Seconds(int64_t n) {
  n = std::clamp<int64_t>(n, 0, kMaxTimeoutSeconds);
  const auto second = std::chrono::nanoseconds(g_second_ns.load());
  return std::chrono::duration_cast<Clock::duration>(second * n);
}

// The relay's answer to a poll.
struct LinkCode {
  std::string Action;  // exactly "0": the link failed
  std::string Type;    // not used
  std::string Code;
};

// A key absent from the answer leaves its string empty, so {"action":"1"} decodes without error
// and yields an empty code.
platform::Error DecodeLinkCode(const std::string& body, LinkCode* out) {
  client::conf::FieldDecoder fields;
  fields.String("action", &out->Action).String("type", &out->Type).String("code", &out->Code);
  return fields.DecodeText(body);
}

// One poll; the body of the answer, empty when none came. The status is not looked at, and a
// body cut short counts with what arrived.
std::string Poll(const std::string& url, const std::string& form, Clock::duration remaining) {
  // The conversion drops fractions, so 0.4 ms left would become 0; the budget is therefore never
  // below 1 ms.
  const auto budget = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(remaining),
                               std::chrono::milliseconds(1));
  client::httpclient::Limits limits;
  limits.connect = std::min(limits.connect, budget);
  limits.io = budget;
  return client::httpclient::SendRequest("POST", url, form, {}, limits).response.Body;
}

}  // namespace

platform::Error InterruptError() {
  // A single static instance, because callers recognise the interruption by comparing with this
  // very error.
  static const platform::Error kInterrupt = platform::Error::New("InterruptError");
  return kInterrupt;
}

void SetSecondForTesting(std::chrono::nanoseconds second) { g_second_ns = second.count(); }

Auth::Auth(const client::auth::Auth& oauth_client) : oauth_client_(oauth_client) {}

platform::Result<std::string> Auth::GetCode(int64_t timeout_seconds) {
  auto ip = client::command::GetIp();
  if (!ip.ok()) return ip.err;
  client::httpclient::Values values;
  values.Add("localhost", ip.value).Add("tab", "readinfo");
  const std::string form = values.Encode();
  const std::string url = platform::settings::RelayBaseUrl() + "/sync/db.php";
  const Clock::time_point deadline = Clock::now() + Seconds(timeout_seconds);

  for (;;) {
    const Clock::time_point now = Clock::now();
    // Tested before the flag, so a time-out of 0 or less ends here without a poll, even after an
    // interrupt.
    if (now >= deadline) return platform::Error::New("get code timeout");
    // An Interrupt during a poll or a pause takes effect only when the loop comes round again; an
    // answer that arrives in that poll is still returned.
    if (interrupted_.load()) return InterruptError();
    const std::string body = Poll(url, form, deadline - now);
    if (body.empty()) {
      // Shortened near the end so that the pause does not run past the deadline; if that has
      // already passed, the negative duration returns at once.
      std::this_thread::sleep_for(std::min(Seconds(1), deadline - Clock::now()));
      continue;
    }
    LinkCode answer;
    if (platform::Error err = DecodeLinkCode(body, &answer)) return err;
    if (answer.Action == "0") return platform::Error::New("fail to link");
    return answer.Code;
  }
}

platform::Result<client::auth::Token> Auth::Token(int64_t timeout_seconds) {
  auto code = GetCode(timeout_seconds);
  if (!code.ok()) return code.err;
  auto exchanged =
      oauth_client_.Token(code.value, platform::settings::RelayBaseUrl() + "/velmora/db.php");
  {
    // Locked only for the assignment, so LastToken never waits for the network. A failed exchange
    // stores its empty token here too.
    std::lock_guard<std::mutex> lock(mu_);
    last_token_ = exchanged.value;
  }
  return exchanged;
}

void Auth::Interrupt() { interrupted_ = true; }

client::auth::Token Auth::LastToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_token_;
}

}  // namespace backend::baidupan::auth
