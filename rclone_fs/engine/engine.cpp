#include "rclone_fs/engine/engine.h"

#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/quote.h"
#include "platform/settings.h"
#include "rclone_fs/engine/process.h"
#include "rclone_fs/engine/random.h"
#include "rclone_fs/engine/rc_transport.h"

namespace rclone_fs::engine {
namespace {

constexpr std::string_view kServingPrefix = "Serving remote control on http://127.0.0.1:";
constexpr auto kStartTimeout = std::chrono::seconds(20);
// How long a child under suspicion has to answer probes, in all, before it is replaced.
constexpr auto kProbeTimeout = std::chrono::seconds(2);

// Percent-encodes everything except unreserved characters and "/".
std::string EscapePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A call of the remote-control method `method` ("core/version") with its JSON input.
RcRequest MethodCall(const std::string& method, const Json& input) {
  RcRequest req;
  req.method = "POST";
  req.target = "/" + method;
  req.content_type = "application/json";
  req.body = input.dump();
  return req;
}

// The one translation of the engine's error replies: the "error" text of its JSON object, else
// `fallback` (a body that is no such object, or has no such text).
Error EngineError(std::string_view body, std::string fallback) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
    return EngineText(parsed["error"].get<std::string>());
  }
  return Error::New(std::move(fallback));
}

// A running `rclone rcd` with its address and credentials, and its client (which keeps a pool of
// idle connections).
class Rcd {
 public:
  static Result<std::shared_ptr<Rcd>> Start(const std::string& config_path) {
    auto rcd = std::make_shared<Rcd>();
    rcd->user_ = RandomHex(16);
    rcd->pass_ = RandomHex(24);
    ChildSpec spec;
    spec.argv = {platform::settings::RcloneProgram(),
                 "rcd",
                 "--rc-addr",
                 "127.0.0.1:0",
                 "--rc-serve",
                 "--log-level",
                 "NOTICE"};
    if (!config_path.empty()) {
      spec.argv.push_back("--config");
      spec.argv.push_back(config_path);
    }
    spec.env = {"RCLONE_RC_USER=" + rcd->user_, "RCLONE_RC_PASS=" + rcd->pass_,
                "RCLONE_RC_HTPASSWD=", "RCLONE_RC_NO_AUTH=false"};
    auto child = Child::Start(spec);
    if (!child.ok()) return Error::Wrap(child.err, "engine did not start");
    rcd->child_ = std::move(child.value);
    auto line = rcd->child_->WaitForLine(
        [](const std::string& l) { return l.find(kServingPrefix) != std::string::npos; },
        std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout));
    if (!line.ok()) return Error::Wrap(line.err, "engine did not start");
    std::string_view rest(line.value);
    rest.remove_prefix(rest.find(kServingPrefix) + kServingPrefix.size());
    int port = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') break;
      port = port * 10 + (c - '0');
      if (port > 65535) break;
    }
    if (port <= 0 || port > 65535) return Error::New("engine did not report its port");
    rcd->port_ = port;
    RcTransportOptions options;
    options.port = port;
    options.user = rcd->user_;
    options.pass = rcd->pass_;
    // Calls are bounded by their context (Call gives each a deadline), ranged reads by their own
    // idle limit.
    options.io_timeout = std::chrono::hours(24);
    rcd->transport_ = std::make_unique<RcTransport>(std::move(options));
    return rcd;
  }

  pid_t pid() const { return child_->pid(); }
  int port() const { return port_; }
  bool Exited() const { return child_->Exited(); }

  // A request to the child ran out of time: the child may be stuck (stopped, or hung), and is
  // probed before it is used again.
  void MarkSuspect() { suspect_ = true; }
  bool Suspect() const { return suspect_; }
  // Whether the child still answers: at once unless under suspicion, else by a core/version
  // probe within the caller's time. An answer clears the suspicion; the child is stuck once
  // probes have waited kProbeTimeout for it in all, or one fails otherwise. A probe cut short by
  // the end of `ctx` before then gives the context's error: one caller's short deadline does not
  // condemn a busy child. Called by one caller at a time (see Running).
  Result<bool> Answers(const Context& ctx);
  // Ends the child now, stopped or not (SIGKILL): requests still waiting on it fail at once
  // instead of at their deadline.
  void End() { child_->Signal(SIGKILL); }

  RcTransport& transport() { return *transport_; }

 private:
  std::unique_ptr<Child> child_;
  std::string user_, pass_;
  int port_ = 0;
  std::unique_ptr<RcTransport> transport_;
  std::atomic<bool> suspect_{false};
  platform::context::Clock::duration unanswered_{};  // probes' waits since the last answer
};

// The start of a new child, which runs on a thread of its own: the callers that need the child
// wait for it no longer than their own time, and none of them cuts it short.
struct Start {
  bool done = false;  // under the engine lock, as the result
  Result<std::shared_ptr<Rcd>> result{Error::New("engine did not start")};
};

// The engine lock guards the fields, and is never held while the child is probed or started:
// callers that need the child meanwhile wait on `settled`, each within its own time.
struct State {
  std::mutex mu;
  std::condition_variable_any settled;  // a probe or a start ended
  std::string config_path;
  std::shared_ptr<Rcd> rcd;
  bool probing = false;          // a caller probes `rcd`
  std::shared_ptr<Start> start;  // the start under way, if any
  std::atomic<uint64_t> requests{0};
};

State& S() {
  static State* state = new State;  // process-wide, never destroyed: children end with the process
  return *state;
}

// Sends one request on a pooled connection; an ending `ctx` aborts it.
Result<RcReply> Send(const Context& ctx, Rcd& rcd, const RcRequest& req,
                     const RcBodyReceiver& receive = {}) {
  auto res = rcd.transport().Send(ctx, req, receive);
  S().requests.fetch_add(1, std::memory_order_relaxed);
  // A request that ran out of time may have met a stuck child, whoever set the time.
  if (!res.ok() && (res.err == platform::context::DeadlineExceeded() ||
                    ctx.Err() == platform::context::DeadlineExceeded())) {
    rcd.MarkSuspect();
  }
  return res;
}

Result<bool> Rcd::Answers(const Context& ctx) {
  using platform::context::Clock;
  if (!suspect_) return true;
  const auto start = Clock::now();
  auto [probe, cancel] = Context::WithTimeout(ctx, kProbeTimeout - unanswered_);
  auto res = transport_->Send(probe, MethodCall("core/version", Json::object()), {});
  S().requests.fetch_add(1, std::memory_order_relaxed);
  cancel();
  if (res.ok() && res.value.status == 200) {
    suspect_ = false;
    unanswered_ = {};
    return true;
  }
  unanswered_ += Clock::now() - start;
  if (Error err = ctx.Err(); !err.ok() && unanswered_ < kProbeTimeout) return err;
  return false;
}

// Starts a new child on a thread of its own, as `s.start` unless no thread could be had; called
// under the engine lock.
std::shared_ptr<Start> StartChild(State& s) {
  auto start = std::make_shared<Start>();
  try {
    std::thread([start, config = s.config_path] {
      auto rcd = Rcd::Start(config);
      State& s = S();
      std::lock_guard lock(s.mu);
      start->result = std::move(rcd);
      start->done = true;
      // Unless a new configuration path dropped this start meanwhile.
      if (s.start == start) {
        s.start.reset();
        if (start->result.ok()) s.rcd = start->result.value;
      }
      s.settled.notify_all();
    }).detach();
    s.start = start;
  } catch (const std::system_error& e) {
    start->result = Error::New(fmt::format("engine did not start: no thread: {}", e.what()));
    start->done = true;
  }
  return start;
}

// The running child, started when none runs, or when the one running has ended or no longer
// answers (a stuck child is killed and replaced). One caller at a time probes a suspect child, and
// a start serves every caller that needs the child meanwhile; the others wait for either no
// longer than `ctx` allows.
Result<std::shared_ptr<Rcd>> Running(const Context& ctx) {
  State& s = S();
  std::shared_ptr<Rcd> replaced;  // released after the lock: its last holder reaps the child
  std::unique_lock lock(s.mu);
  std::shared_ptr<Start> start;
  while (!(start = s.start)) {
    if (s.probing) {
      if (!s.settled.wait(lock, ctx.StopToken(), [&] { return !s.probing; })) return ctx.Err();
      continue;
    }
    if (s.rcd && !s.rcd->Exited()) {
      if (!s.rcd->Suspect()) return s.rcd;
      std::shared_ptr<Rcd> rcd = s.rcd;
      s.probing = true;
      lock.unlock();
      const Result<bool> answers = rcd->Answers(ctx);
      if (answers.ok() && !answers.value) rcd->End();
      lock.lock();
      s.probing = false;
      s.settled.notify_all();
      if (!answers.ok()) return answers.err;
      if (answers.value) return rcd;
      if (s.rcd != rcd) continue;  // dropped meanwhile for a new configuration path
    }
    replaced = std::move(s.rcd);
    start = StartChild(s);
    break;
  }
  if (!s.settled.wait(lock, ctx.StopToken(), [&] { return start->done; })) return ctx.Err();
  return start->result;
}

// Drops `rcd` when it has ended, so that the next request starts a new child.
bool Forget(const std::shared_ptr<Rcd>& rcd) {
  if (!rcd->Exited()) return false;
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.rcd == rcd) s.rcd.reset();
  return true;
}

// The caller's context, ended after `limit` when it has no deadline (or `always`).
class Bounded {
 public:
  Bounded(const Context& ctx, std::chrono::milliseconds limit, bool always = false) : ctx_(ctx) {
    if (always || !ctx.Deadline()) std::tie(ctx_, cancel_) = Context::WithTimeout(ctx, limit);
  }
  ~Bounded() {
    if (cancel_) cancel_();
  }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  platform::context::CancelFunc cancel_;
};

Error ReplyError(const std::string& method, const RcReply& r) {
  return EngineError(r.body,
                     fmt::format("engine request {} failed with HTTP status {}", method, r.status));
}

}  // namespace

void Initialise() { (void)S(); }

Error SetConfigPath(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      return Error::FromErrno("cannot make the configuration path absolute", errno);
    }
    absolute = std::string(cwd) + (path.empty() ? "" : "/" + path);
  }
  State& s = S();
  std::shared_ptr<Rcd> old;
  {
    std::lock_guard lock(s.mu);
    if (s.config_path == absolute) return {};
    s.config_path = absolute;
    old.swap(s.rcd);  // a running child keeps the old file: the next request starts a new one
    s.start.reset();  // as does one starting, once the callers that wait for it are done with it
  }
  return {};
}

std::string ConfigPath() {
  std::lock_guard lock(S().mu);
  return S().config_path;
}

Result<Json> Call(const Context& caller, const std::string& method, const Json& input) {
  if (Error err = caller.Err(); !err.ok()) return err;
  Bounded bounded(caller, platform::settings::EngineCallTimeout());
  const Context& ctx = bounded.ctx();
  const RcRequest req = MethodCall(method, input);
  for (int attempt = 0;; ++attempt) {
    auto rcd = Running(ctx);
    if (!rcd.ok()) return rcd.err;
    auto res = Send(ctx, *rcd.value, req);
    if (!res.ok()) {
      if (Error err = ctx.Err(); !err.ok()) return err;
      if (res.err == platform::context::DeadlineExceeded()) return res.err;
      if (attempt == 0 && Forget(rcd.value)) continue;  // the child died: start a new one
      return Error::New(fmt::format("engine request {} failed: {}", method, res.err.text()));
    }
    if (res.value.status != 200) return ReplyError(method, res.value);
    Json reply = Json::parse(res.value.body, nullptr, false);
    if (reply.is_discarded()) {
      return Error::New(fmt::format("engine request {} gave no JSON reply", method));
    }
    return reply;
  }
}

Result<Json> Transfer(const Context& ctx, const std::string& method, const Json& input) {
  using Clock = platform::context::Clock;
  if (Error err = ctx.Err(); !err.ok()) return err;
  const auto idle = platform::settings::EngineIdleTimeout();
  const auto call_limit = std::min(idle, platform::settings::EngineCallTimeout());
  Json async = input;
  async["_async"] = true;
  auto started = Call(ctx, method, async);
  if (!started.ok()) return started.err;
  const Json& id = started.value["jobid"];
  if (!id.is_number_integer())
    return Error::New(fmt::format("engine request {} gave no job", method));
  const int64_t job = id.get<int64_t>();
  auto stop = [job] {
    Bounded quick(Context(), std::chrono::seconds(2));
    (void)Call(quick.ctx(), "job/stop", {{"jobid", job}});
  };
  // Progress is anything the job's statistics count; its ending is checked first.
  int64_t progress = -1;
  auto last_progress = Clock::now();
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (ctx.WaitFor(pause)) {
      stop();
      return ctx.Err();
    }
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
    Bounded poll(ctx, call_limit, true);
    auto status = Call(poll.ctx(), "job/status", {{"jobid", job}});
    Result<Json> stats =
        status.ok() ? Call(poll.ctx(), "core/stats", {{"group", fmt::format("job/{}", job)}})
                    : Result<Json>(status.err);
    if (!stats.ok()) {
      if (Error err = ctx.Err(); !err.ok()) {
        stop();
        return err;
      }
      return stats.err;  // the engine did not answer in time, or lost the job
    }
    const Json& st = status.value;
    if (st.value("finished", false)) {
      if (!st.value("success", false)) return EngineText(st.value("error", "engine job failed"));
      const Json& output = st["output"];
      return output.is_object() ? output : Json::object();
    }
    int64_t now_progress = 0;
    for (const char* counter : {"bytes", "checks", "transfers", "deletes", "renames"}) {
      if (auto it = stats.value.find(counter); it != stats.value.end() && it->is_number_integer()) {
        now_progress += it->get<int64_t>();
      }
    }
    if (now_progress != progress) {
      progress = now_progress;
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= idle) {
      stop();
      return platform::context::DeadlineExceeded();
    }
  }
}

Error ReadRange(const Context& ctx, const std::string& remote, const std::string& path,
                int64_t offset, int64_t length, std::string* out) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  if (length == 0) return {};
  RcRequest req;
  req.target = EscapePath("/[" + remote + "]/" + path);
  req.idle_timeout = platform::settings::EngineIdleTimeout();
  req.headers = {{"Range", length < 0 ? fmt::format("bytes={}-", offset)
                                      : fmt::format("bytes={}-{}", offset, offset + length - 1)}};
  size_t before = out->size();
  if (length > 0) out->reserve(before + static_cast<size_t>(length));
  for (int attempt = 0;; ++attempt) {
    auto rcd = Running(ctx);
    if (!rcd.ok()) return rcd.err;
    std::string failure;  // the body of a refused read
    auto res = Send(ctx, *rcd.value, req, [&](const RcReply& head, std::string_view piece) {
      if (head.status == 200 || head.status == 206) {
        out->append(piece);
      } else if (failure.size() < 65536) {
        failure.append(piece);
      }
      return true;
    });
    if (!res.ok()) {
      out->resize(before);
      if (Error err = ctx.Err(); !err.ok()) return err;
      if (res.err == platform::context::DeadlineExceeded()) return res.err;
      if (attempt == 0 && Forget(rcd.value)) continue;
      return Error::New(fmt::format("engine read of {} failed: {}", path, res.err.text()));
    }
    const int status = res.value.status;
    if (status == 416) return {};  // at or past the end
    if (status != 200 && status != 206) {
      out->resize(before);
      return EngineError(failure,
                         fmt::format("engine read of {} failed with HTTP status {}", path, status));
    }
    if (status == 200 && offset > 0) {
      // The whole file came back: keep the asked range only.
      std::string whole = out->substr(before);
      out->resize(before);
      if (static_cast<size_t>(offset) < whole.size()) {
        size_t n = length < 0 ? std::string::npos : static_cast<size_t>(length);
        out->append(whole.substr(static_cast<size_t>(offset), n));
      }
    }
    return {};
  }
}

Error EngineText(std::string_view text) { return Error::New(platform::QuoteIfUnprintable(text)); }

uint64_t RequestCount() { return S().requests.load(std::memory_order_relaxed); }

pid_t ChildPid() {
  std::lock_guard lock(S().mu);
  return S().rcd && !S().rcd->Exited() ? S().rcd->pid() : 0;
}

}  // namespace rclone_fs::engine

namespace rclone_fs::engine {

int ListenPort() {
  std::lock_guard lock(S().mu);
  return S().rcd && !S().rcd->Exited() ? S().rcd->port() : 0;
}

}  // namespace rclone_fs::engine
