#include "rclone_fs/engine/rc_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/base64.h"
#include "platform/text.h"
#include "platform/http/head.h"

namespace rclone_fs::engine {

using platform::Error;
using platform::Result;
using platform::context::Clock;
using platform::context::Context;

// One TCP connection and its receive buffer. Bytes past the current reply stay in the buffer.
struct RcTransport::Conn {
  Conn(int fd, size_t buffer_bytes) : fd(fd), buf(buffer_bytes) {}
  ~Conn() {
    if (fd >= 0) close(fd);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  size_t buffered() const { return end - begin; }
  std::string_view data() const { return {buf.data() + begin, end - begin}; }

  int fd;
  std::chrono::milliseconds io_timeout{0};  // set on the socket
  std::vector<char> buf;
  size_t begin = 0, end = 0;
};

namespace {

constexpr size_t kMinBufferBytes = 64 * 1024;
constexpr size_t kMaxChunkLineBytes = 4096;

// The socket of the exchange in flight, for the context's hook: shutting it down wakes a blocked
// connect, send or receive at once. The descriptor is withdrawn before it is closed, so the hook
// never touches a number the system may already have handed to someone else.
class InFlight {
 public:
  // False when the context already ended: the socket must not be used.
  bool Publish(int fd) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    fd_ = fd;
    return true;
  }
  void Withdraw() {
    std::lock_guard lock(mu_);
    fd_ = -1;
  }
  // Withdraws the socket; false when the context ended first (the socket may be shut down).
  bool WithdrawUnstopped() {
    std::lock_guard lock(mu_);
    fd_ = -1;
    return !stopped_;
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }
  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  std::mutex mu_;
  int fd_ = -1;
  bool stopped_ = false;
};

// Withdraws the published socket when leaving a scope (declared after the connection it guards,
// so it runs before the connection is closed).
struct Withdrawal {
  InFlight& in_flight;
  ~Withdrawal() { in_flight.Withdraw(); }
};

Error Stopped(const Context& ctx) {
  Error err = ctx.Err();
  return err.ok() ? Error::New("request canceled") : err;
}

Error Malformed(std::string_view what) {
  return Error::New(fmt::format("malformed reply: {}", what));
}

using platform::http::IsToken;
using platform::EqualFoldAscii;

// HTTP's optional white space around field values and list items: blanks and tabs only.
std::string_view Trim(std::string_view s) { return platform::Trim(s, " \t"); }

// True when the comma-separated list `value` holds `token` (any case).
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (EqualFoldAscii(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Fields of a request head must not be able to start a new line or a new request.
bool SafeField(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<std::string> BuildHead(const RcRequest& req, const std::string& fixed) {
  if (!IsToken(req.method)) return Error::New("invalid request: bad method");
  if (!platform::http::IsOriginForm(req.target)) return Error::New("invalid request: bad target");
  std::string head = fmt::format("{} {} HTTP/1.1\r\n", req.method, req.target);
  head += fixed;
  if (!req.content_type.empty()) {
    if (!SafeField(req.content_type)) return Error::New("invalid request: bad content type");
    head += fmt::format("Content-Type: {}\r\n", req.content_type);
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    head += fmt::format("Content-Length: {}\r\n", req.body.size());
  }
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name) || !SafeField(value)) {
      return Error::New("invalid request: bad header");
    }
    head += fmt::format("{}: {}\r\n", name, value);
  }
  head += "\r\n";
  return head;
}

timeval ToTimeval(std::chrono::milliseconds d) {
  auto ms = std::max<int64_t>(d.count(), 1);
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

// Opens a non-blocking socket for `Connect`.
Result<int> NewSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::FromErrno("socket", errno);
  return fd;
}

// Bounds each blocking send and receive on the connection.
Error SetIoTimeout(RcTransport::Conn& conn, std::chrono::milliseconds timeout) {
  if (conn.io_timeout == timeout) return {};
  timeval tv = ToTimeval(timeout);
  if (setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return Error::FromErrno("setting the connection's time limit", errno);
  }
  conn.io_timeout = timeout;
  return {};
}

// Connects the non-blocking socket `fd`, then makes it blocking (SetIoTimeout bounds it): the
// shutdown of the cancellation hook wakes a blocked call, and a blocked call needs no poll first.
Error Connect(int fd, const RcTransportOptions& o, InFlight& in_flight) {
  const std::string what = fmt::format("connect to {}:{}", o.address, o.port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(o.port));
  if (o.port <= 0 || o.port > 65535 || inet_pton(AF_INET, o.address.c_str(), &addr.sin_addr) != 1) {
    return Error::New(what + ": not a numeric IPv4 address and port");
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return Error::FromErrno(what, errno);
    const auto deadline = Clock::now() + o.connect_timeout;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Error::New(what + ": timed out");
      pollfd p{fd, POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Error::FromErrno(what, errno);
      if (r > 0) break;
    }
    if (in_flight.stopped()) return Error::New(what + ": canceled");
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) return Error::FromErrno(what, soerr);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error::FromErrno(what, errno);
  }
  int one = 1;
  // A request goes out in one write: nothing is gained by holding back its last segment.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {};
}

// One request and its reply on one connection.
class Exchange {
 public:
  Exchange(RcTransport::Conn& conn, const RcTransportOptions& options, bool head_request,
           const RcBodyReceiver& receive)
      : c_(conn), o_(options), head_request_(head_request), receive_(receive) {}

  Error Run(const std::string& head, const std::string& body) {
    if (Error err = Write(head, body); !err.ok()) return err;
    int minor = 0;
    for (;;) {
      size_t head_len = 0;
      if (Error err = ReadHead(&head_len); !err.ok()) return err;
      Error err = ParseHead(std::string_view(c_.buf.data() + c_.begin, head_len), &minor);
      c_.begin += head_len;
      if (!err.ok()) return err;
      if (reply_.status >= 200 || reply_.status == 101) break;
      reply_.headers.clear();  // an interim reply: the real one follows
    }
    bool keep_alive = minor >= 1 ? !HasConnectionToken("close") : HasConnectionToken("keep-alive");
    if (reply_.status == 101) keep_alive = false;

    Error err;
    bool until_close = false;
    if (head_request_ || reply_.status < 200 || reply_.status == 204 || reply_.status == 304) {
      // No body follows.
    } else if (bool chunked = Chunked(&err); !err.ok()) {
      return err;
    } else if (chunked) {
      err = ReadChunked();
    } else if (int64_t length = ContentLength(&err); !err.ok()) {
      return err;
    } else if (length >= 0) {
      err = ReadLength(static_cast<uint64_t>(length));
    } else {
      until_close = true;
      err = ReadUntilClose();
    }
    if (!err.ok()) return err;
    reusable_ = keep_alive && !until_close && !stopped_by_receiver_ && c_.buffered() == 0;
    return {};
  }

  bool replied() const { return replied_; }
  bool reusable() const { return reusable_; }
  RcReply& reply() { return reply_; }

 private:
  Error Write(const std::string& head, const std::string& body) {
    iovec iov[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
    size_t first = 0;
    const size_t count = body.empty() ? 1 : 2;
    while (first < count) {
      msghdr msg{};
      msg.msg_iov = iov + first;
      msg.msg_iovlen = count - first;
      ssize_t n = sendmsg(c_.fd, &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return platform::context::DeadlineExceeded();
        return Error::FromErrno("sending the request", errno);
      }
      auto left = static_cast<size_t>(n);
      while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      if (first < count) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    return {};
  }

  // Receives more bytes into the buffer; sets `*got` to 0 at the end of the stream.
  Error Fill(size_t* got) {
    if (c_.begin == c_.end) {
      c_.begin = c_.end = 0;
    } else if (c_.end == c_.buf.size() && c_.begin > 0) {
      std::memmove(c_.buf.data(), c_.buf.data() + c_.begin, c_.buffered());
      c_.end -= c_.begin;
      c_.begin = 0;
    }
    if (c_.end == c_.buf.size()) return Malformed("line too long");  // callers bound their lines
    for (;;) {
      ssize_t n = recv(c_.fd, c_.buf.data() + c_.end, c_.buf.size() - c_.end, 0);
      if (n >= 0) {
        c_.end += static_cast<size_t>(n);
        *got = static_cast<size_t>(n);
        if (n > 0) replied_ = true;
        return {};
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return platform::context::DeadlineExceeded();
      return Error::FromErrno("reading the reply", errno);
    }
  }

  // Makes the buffer start with a whole line ended by "\n" (of at most `limit` bytes) and gives
  // its length with the line end.
  Error BufferLine(size_t limit, size_t* line_len, std::string_view closed_text) {
    size_t scanned = 0;
    for (;;) {
      std::string_view d = c_.data();
      size_t nl = d.find('\n', scanned);
      if (nl != std::string_view::npos && nl < limit) {
        *line_len = nl + 1;
        return {};
      }
      if (d.size() >= limit) return Malformed("line too long");
      scanned = d.size();
      size_t got = 0;
      if (Error err = Fill(&got); !err.ok()) return err;
      if (got == 0) return Error::New(std::string(closed_text));
    }
  }

  // Finds the end of the reply head (the first empty line) within the head limit.
  Error ReadHead(size_t* head_len) {
    size_t scanned = 0;
    for (;;) {
      std::string_view d = c_.data().substr(0, o_.max_head_bytes);
      for (size_t nl = d.find('\n', scanned > 2 ? scanned - 2 : 0); nl != std::string_view::npos;
           nl = d.find('\n', nl + 1)) {
        size_t next = nl + 1;
        if (next < d.size() && d[next] == '\r') ++next;
        if (next < d.size() && d[next] == '\n') {
          *head_len = next + 1;
          return {};
        }
      }
      if (d.size() >= o_.max_head_bytes) {
        return Malformed(fmt::format("head larger than {} bytes", o_.max_head_bytes));
      }
      scanned = d.size();
      size_t got = 0;
      if (Error err = Fill(&got); !err.ok()) return err;
      if (got == 0) {
        return Error::New(d.empty() ? "connection closed before the reply"
                                    : "connection closed inside the reply head");
      }
    }
  }

  static std::string_view StripLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  static std::string_view NextLine(std::string_view* rest) {
    size_t nl = rest->find('\n');
    std::string_view line = rest->substr(0, nl);
    rest->remove_prefix(nl == std::string_view::npos ? rest->size() : nl + 1);
    return StripLineEnd(line);
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  Error ParseHead(std::string_view head, int* minor) {
    std::string_view status = NextLine(&head);
    // "HTTP/1.1 200 OK": the reason is optional.
    if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || !IsDigit(status[7]) ||
        status[8] != ' ' || !IsDigit(status[9]) || !IsDigit(status[10]) || !IsDigit(status[11]) ||
        (status.size() > 12 && status[12] != ' ') || status[9] == '0') {
      return Malformed("bad status line");
    }
    *minor = status[7] - '0';
    reply_.status = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
    for (;;) {
      std::string_view line = NextLine(&head);
      if (line.empty()) break;
      // A line that is not "name: value" (folded continuation lines included) is refused.
      auto field = platform::http::ReadField(line);
      if (!field) return Malformed("bad header line");
      reply_.headers.emplace_back(std::string(field->name), std::string(field->value));
    }
    return {};
  }

  bool HasConnectionToken(std::string_view token) const {
    for (const auto& [name, value] : reply_.headers) {
      if (EqualFoldAscii(name, "Connection") && HasToken(value, token)) return true;
    }
    return false;
  }

  // Whether the body comes in chunks; any transfer coding but chunked is refused (we never offer
  // one).
  bool Chunked(Error* err) const {
    bool chunked = false;
    for (const auto& [name, value] : reply_.headers) {
      if (!EqualFoldAscii(name, "Transfer-Encoding")) continue;
      if (chunked || !EqualFoldAscii(value, "chunked")) {
        *err = Malformed(fmt::format("unsupported transfer coding \"{}\"", value));
        return false;
      }
      chunked = true;
    }
    return chunked;
  }

  // The declared body length, or -1 when none is declared.
  int64_t ContentLength(Error* err) const {
    platform::http::ContentLength length;
    for (const auto& [name, value] : reply_.headers) {
      if (!EqualFoldAscii(name, "Content-Length")) continue;
      switch (length.Add(value)) {
        case platform::http::ContentLength::Verdict::kOk:
          break;
        case platform::http::ContentLength::Verdict::kMalformed:
          *err = Malformed("bad content length");
          return -1;
        case platform::http::ContentLength::Verdict::kConflicting:
          *err = Malformed("conflicting content lengths");
          return -1;
      }
    }
    return length.value() ? static_cast<int64_t>(*length.value()) : -1;
  }

  Error Deliver(std::string_view piece) {
    if (piece.empty() || stopped_by_receiver_) return {};
    if (receive_) {
      if (!receive_(reply_, piece)) stopped_by_receiver_ = true;
    } else if (piece.size() > o_.max_body_bytes - reply_.body.size()) {
      return Malformed(fmt::format("body larger than {} bytes", o_.max_body_bytes));
    } else {
      reply_.body.append(piece);
    }
    return {};
  }

  Error ReadLength(uint64_t n) {
    // The declared length is only a hint: a bogus one must not reserve much memory.
    if (!receive_ && n <= (uint64_t{64} << 20)) reply_.body.reserve(reply_.body.size() + n);
    while (n > 0 && !stopped_by_receiver_) {
      if (c_.buffered() == 0) {
        size_t got = 0;
        if (Error err = Fill(&got); !err.ok()) return err;
        if (got == 0) return Error::New("connection closed inside the reply body");
      }
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, c_.buffered()));
      if (Error err = Deliver(c_.data().substr(0, take)); !err.ok()) return err;
      c_.begin += take;
      n -= take;
    }
    return {};
  }

  // Makes at least `n` bytes buffered.
  Error Need(size_t n, std::string_view closed_text) {
    while (c_.buffered() < n) {
      size_t got = 0;
      if (Error err = Fill(&got); !err.ok()) return err;
      if (got == 0) return Error::New(std::string(closed_text));
    }
    return {};
  }

  static int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    char l = static_cast<char>(c | 0x20);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
  }

  Error ReadChunked() {
    constexpr std::string_view kClosed = "connection closed inside the reply body";
    for (;;) {
      size_t len = 0;
      if (Error err = BufferLine(kMaxChunkLineBytes, &len, kClosed); !err.ok()) return err;
      std::string_view line = c_.data().substr(0, len);
      c_.begin += len;
      // "1a2b[;extension]\r\n": extensions mean nothing to us, nor do leading zeros.
      line = Trim(StripLineEnd(line).substr(0, line.find(';')));
      if (line.empty()) return Malformed("bad chunk size");
      while (line.size() > 1 && line.front() == '0') line.remove_prefix(1);
      if (line.size() > 15) return Malformed("bad chunk size");
      uint64_t size = 0;
      for (char ch : line) {
        int d = HexDigit(ch);
        if (d < 0) return Malformed("bad chunk size");
        size = size * 16 + static_cast<uint64_t>(d);
      }
      if (size == 0) break;
      if (Error err = ReadLength(size); !err.ok() || stopped_by_receiver_) return err;
      if (Error err = Need(1, kClosed); !err.ok()) return err;
      if (c_.data()[0] == '\r') {
        if (Error err = Need(2, kClosed); !err.ok()) return err;
        c_.begin += 1;
      }
      if (c_.data()[0] != '\n') return Malformed("chunk without its line end");
      c_.begin += 1;
    }
    // Trailers: read and passed over, within the head limit.
    size_t total = 0;
    for (;;) {
      size_t len = 0;
      if (Error err = BufferLine(o_.max_head_bytes, &len, kClosed); !err.ok()) return err;
      std::string_view line = c_.data().substr(0, len);
      c_.begin += len;
      total += len;
      if (StripLineEnd(line).empty()) return {};
      if (total >= o_.max_head_bytes) return Malformed("trailers too large");
    }
  }

  Error ReadUntilClose() {
    for (;;) {
      if (Error err = Deliver(c_.data()); !err.ok()) return err;
      c_.begin = c_.end;
      if (stopped_by_receiver_) return {};
      size_t got = 0;
      if (Error err = Fill(&got); !err.ok()) return err;
      if (got == 0) return {};
    }
  }

  RcTransport::Conn& c_;
  const RcTransportOptions& o_;
  const bool head_request_;
  const RcBodyReceiver& receive_;
  RcReply reply_;
  bool replied_ = false;  // a byte of the reply came
  bool reusable_ = false;
  bool stopped_by_receiver_ = false;
};

}  // namespace

const std::string* RcReply::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFoldAscii(n, name)) return &v;
  }
  return nullptr;
}

RcTransport::RcTransport(RcTransportOptions options)
    : options_(std::move(options)),
      fixed_head_(fmt::format("Host: {}:{}\r\n", options_.address, options_.port) +
                  (options_.user.empty() && options_.pass.empty()
                       ? std::string()
                       : "Authorization: Basic " +
                             platform::EncodeBase64(options_.user + ":" + options_.pass) +
                             "\r\n")) {}

RcTransport::~RcTransport() = default;

size_t RcTransport::IdleConnections() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

uint64_t RcTransport::ConnectionsOpened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::unique_ptr<RcTransport::Conn> RcTransport::TakeIdle() {
  std::lock_guard lock(mu_);
  while (!idle_.empty()) {
    std::unique_ptr<Conn> conn = std::move(idle_.back());
    idle_.pop_back();
    // An idle connection has nothing to say: readable means the peer closed it (or broke the
    // protocol), and it is dropped.
    pollfd p{conn->fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return conn;
  }
  return nullptr;
}

void RcTransport::GiveBack(std::unique_ptr<Conn> conn) {
  std::lock_guard lock(mu_);
  if (idle_.size() < options_.max_idle) idle_.push_back(std::move(conn));
}

Result<RcReply> RcTransport::Send(const Context& ctx, const RcRequest& req,
                                  const RcBodyReceiver& receive) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  auto head = BuildHead(req, fixed_head_);
  if (!head.ok()) return head.err;
  const bool idempotent = req.method == "GET" || req.method == "HEAD";
  InFlight in_flight;
  auto hook = ctx.OnDone([&in_flight] { in_flight.Stop(); });
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Conn> conn = attempt == 0 ? TakeIdle() : nullptr;
    const bool reused = conn != nullptr;
    if (!reused) {
      auto fd = NewSocket();
      if (!fd.ok()) return fd.err;
      conn = std::make_unique<Conn>(fd.value, std::max(kMinBufferBytes, options_.max_head_bytes));
      std::lock_guard lock(mu_);
      ++opened_;
    }
    if (!in_flight.Publish(conn->fd)) return Stopped(ctx);
    Withdrawal withdrawal{in_flight};
    Error err = reused ? Error() : Connect(conn->fd, options_, in_flight);
    if (err.ok()) {
      err = SetIoTimeout(*conn,
                         req.idle_timeout.count() > 0 ? req.idle_timeout : options_.io_timeout);
    }
    std::optional<Exchange> exchange;
    if (err.ok()) {
      exchange.emplace(*conn, options_, req.method == "HEAD", receive);
      err = exchange->Run(head.value, req.body);
    }
    // A complete reply stands even when the context ended just after it (its connection, maybe
    // shut down by then, is not kept).
    if (!err.ok() && in_flight.stopped()) return Stopped(ctx);
    if (!err.ok()) {
      // The peer closed the kept-alive connection as we reused it: the request never counted.
      if (reused && idempotent && exchange && !exchange->replied()) continue;
      return err;
    }
    RcReply reply = std::move(exchange->reply());
    if (exchange->reusable() && in_flight.WithdrawUnstopped()) GiveBack(std::move(conn));
    return reply;
  }
}

}  // namespace rclone_fs::engine
