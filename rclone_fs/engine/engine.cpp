#include "rclone_fs/engine/engine.h"

#include <fmt/core.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/settings.h"
#include "rclone_fs/engine/process.h"
#include "rclone_fs/engine/rc_transport.h"

namespace rclone_fs::engine {
namespace {

constexpr std::string_view kServingPrefix = "Serving remote control on http://127.0.0.1:";
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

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

// The one translation of the engine's error replies: the "error" text of its JSON object, else
// `fallback` (a body that is no such object, or has no such text).
Error EngineError(std::string_view body, std::string fallback) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
    return Error::New(parsed["error"].get<std::string>());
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
    // Long operations (hashing or copying big files) are bounded by the caller's context.
    options.io_timeout = std::chrono::hours(24);
    rcd->transport_ = std::make_unique<RcTransport>(std::move(options));
    return rcd;
  }

  pid_t pid() const { return child_->pid(); }
  int port() const { return port_; }
  bool Exited() const { return child_->Exited(); }

  RcTransport& transport() { return *transport_; }

 private:
  std::unique_ptr<Child> child_;
  std::string user_, pass_;
  int port_ = 0;
  std::unique_ptr<RcTransport> transport_;
};

struct State {
  std::mutex mu;
  std::string config_path;
  std::shared_ptr<Rcd> rcd;
  std::atomic<uint64_t> requests{0};
};

State& S() {
  static State* state = new State;  // process-wide, never destroyed: children end with the process
  return *state;
}

Result<std::shared_ptr<Rcd>> Running() {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.rcd && !s.rcd->Exited()) return s.rcd;
  s.rcd.reset();
  auto rcd = Rcd::Start(s.config_path);
  if (!rcd.ok()) return rcd.err;
  s.rcd = rcd.value;
  return s.rcd;
}

// Drops `rcd` when it has ended, so that the next request starts a new child.
bool Forget(const std::shared_ptr<Rcd>& rcd) {
  if (!rcd->Exited()) return false;
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.rcd == rcd) s.rcd.reset();
  return true;
}

// Sends one request on a pooled connection; an ending `ctx` aborts it.
Result<RcReply> Send(const Context& ctx, Rcd& rcd, const RcRequest& req,
                     const RcBodyReceiver& receive = {}) {
  auto res = rcd.transport().Send(ctx, req, receive);
  S().requests.fetch_add(1, std::memory_order_relaxed);
  return res;
}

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
  }
  return {};
}

std::string ConfigPath() {
  std::lock_guard lock(S().mu);
  return S().config_path;
}

Result<Json> Call(const Context& ctx, const std::string& method, const Json& input) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  RcRequest req;
  req.method = "POST";
  req.target = "/" + method;
  req.content_type = "application/json";
  req.body = input.dump();
  for (int attempt = 0;; ++attempt) {
    auto rcd = Running();
    if (!rcd.ok()) return rcd.err;
    auto res = Send(ctx, *rcd.value, req);
    if (Error err = ctx.Err(); !err.ok()) return err;
    if (!res.ok()) {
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

Error ReadRange(const Context& ctx, const std::string& remote, const std::string& path,
                int64_t offset, int64_t length, std::string* out) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  if (length == 0) return {};
  RcRequest req;
  req.target = EscapePath("/[" + remote + "]/" + path);
  req.headers = {{"Range", length < 0 ? fmt::format("bytes={}-", offset)
                                      : fmt::format("bytes={}-{}", offset, offset + length - 1)}};
  size_t before = out->size();
  if (length > 0) out->reserve(before + static_cast<size_t>(length));
  for (int attempt = 0;; ++attempt) {
    auto rcd = Running();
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
    if (Error err = ctx.Err(); !err.ok()) return err;
    if (!res.ok()) {
      out->resize(before);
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
