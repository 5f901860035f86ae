#include "rclone_fs/engine/oauth_listener.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include "platform/text.h"

namespace rclone_fs::engine {

using platform::Error;

namespace {

using Clock = std::chrono::steady_clock;

const char* Reason(int status) {
  static constexpr std::pair<int, const char*> kReasons[] = {
      {200, "OK"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {413, "Payload Too Large"},
      {431, "Request Header Fields Too Large"},
      {501, "Not Implemented"},
  };
  for (const auto& [code, text] : kReasons) {
    if (code == status) return text;
  }
  return "Unknown";
}

std::string Serialise(const ListenerReply& r) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, Reason(r.status));
  if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", r.body.size());
  return out + r.body;
}

ListenerReply Refusal(int status) {
  return {status, "", "text/plain; charset=utf-8", Reason(status)};
}

// The head of a request, as far as this listener needs it.
struct Head {
  std::string method, target, content_type;
  size_t content_length = 0;
};

// The head's reading, or the status to refuse it with.
std::variant<Head, int> ParseHead(std::string_view text, size_t max_body) {
  Head head;
  size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return 400;
  head.method = line.substr(0, sp1);
  head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (head.target.empty() || head.target[0] != '/') return 400;
  while (eol != std::string_view::npos && eol + 2 < text.size()) {
    size_t start = eol + 2;
    eol = text.find("\r\n", start);
    std::string_view field = text.substr(start, eol - start);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return 400;
    std::string_view name = field.substr(0, colon);
    std::string_view value = platform::Trim(field.substr(colon + 1));
    if (platform::EqualFoldAscii(name, "Transfer-Encoding")) return 501;  // no chunked bodies
    if (platform::EqualFoldAscii(name, "Content-Type")) head.content_type = value;
    if (platform::EqualFoldAscii(name, "Content-Length")) {
      auto [end, ec] =
          std::from_chars(value.data(), value.data() + value.size(), head.content_length);
      if (ec != std::errc() || end != value.data() + value.size()) return 400;
      if (head.content_length > max_body) return 413;
    }
  }
  return head;
}

ListenerRequest Decode(const Head& head, std::string_view body) {
  ListenerRequest req;
  req.method = head.method;
  const size_t q = head.target.find('?');
  req.path = httplib::detail::decode_url(head.target.substr(0, q), false);
  httplib::Params params;
  std::string type = head.content_type.substr(0, head.content_type.find(';'));
  if (platform::EqualFoldAscii(platform::Trim(type), "application/x-www-form-urlencoded")) {
    httplib::detail::parse_query_text(std::string(body), params);
    req.params.insert(params.begin(), params.end());
    params.clear();
  }
  if (q != std::string::npos) httplib::detail::parse_query_text(head.target.substr(q + 1), params);
  req.params.insert(params.begin(), params.end());
  return req;
}

// One client connection: its request read, then its reply written.
struct Conn {
  platform::Fd fd;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  bool replied = false;
  bool done = false;
};

// The reply to what the client sent so far, once the request is whole or refused.
std::optional<ListenerReply> Respond(const std::string& in, const ListenerLimits& limits,
                                     const ListenerHandler& handler) {
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (in.size() > limits.max_head) return Refusal(431);
    return std::nullopt;
  }
  auto head = ParseHead(std::string_view(in).substr(0, end), limits.max_body);
  if (const int* status = std::get_if<int>(&head)) return Refusal(*status);
  const Head& h = std::get<Head>(head);
  if (in.size() - end - 4 < h.content_length) return std::nullopt;
  return handler(Decode(h, std::string_view(in).substr(end + 4, h.content_length)));
}

// Writes what is left of the reply; the connection is done once all is out.
void Write(Conn& c) {
  ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
  if (n > 0) c.out.erase(0, static_cast<size_t>(n));
  if (c.out.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) c.done = true;
}

void Read(Conn& c, const ListenerLimits& limits, const ListenerHandler& handler) {
  char chunk[4096];
  ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
  if (n <= 0) {
    c.done = n == 0 || (errno != EAGAIN && errno != EINTR);
    return;
  }
  c.in.append(chunk, static_cast<size_t>(n));
  auto reply = Respond(c.in, limits, handler);
  if (!reply) return;
  c.out = Serialise(*reply);
  c.replied = true;
  // Written at once, before any Stop is seen: it is small, and the kernel takes it whole.
  Write(c);
}

}  // namespace

std::string ListenerRequest::Param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

LoopbackListener::LoopbackListener(ListenerHandler handler, ListenerLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

LoopbackListener::~LoopbackListener() { Stop(); }

Error LoopbackListener::Start(int port) {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Error::FromErrno("cannot open the authorisation listener", errno);
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    return Error::FromErrno(fmt::format("cannot listen on 127.0.0.1:{}", port), errno);
  }
  platform::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Error::FromErrno("cannot open the authorisation listener", errno);
  listen_fd_ = std::move(fd);
  wake_fd_ = std::move(wake);
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void LoopbackListener::Stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
  thread_.join();
  listen_fd_.reset();
  wake_fd_.reset();
}

void LoopbackListener::Serve() {
  std::vector<Conn> conns;
  for (;;) {
    std::vector<pollfd> fds = {{wake_fd_.get(), POLLIN, 0}};
    const bool accepting = conns.size() < limits_.max_connections;
    if (accepting) fds.push_back({listen_fd_.get(), POLLIN, 0});
    const size_t first_conn = fds.size();
    auto next = Clock::time_point::max();
    for (const Conn& c : conns) {
      fds.push_back({c.fd.get(), static_cast<short>(c.replied ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    int wait_ms = -1;
    if (!conns.empty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;  // stopped: the connections close with `conns`
    for (size_t i = 0; i < conns.size(); ++i) {
      const short revents = fds[first_conn + i].revents;
      Conn& c = conns[i];
      if (revents & (POLLERR | POLLNVAL)) {
        c.done = true;
      } else if (!c.replied && (revents & (POLLIN | POLLHUP))) {
        Read(c, limits_, handler_);
      } else if (c.replied && (revents & POLLOUT)) {
        Write(c);
      } else if (revents & POLLHUP) {
        c.done = true;
      }
    }
    const auto now = Clock::now();
    std::erase_if(conns, [now](const Conn& c) { return c.done || now >= c.deadline; });
    if (accepting && (fds[1].revents & POLLIN)) {
      platform::Fd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd) conns.push_back({std::move(fd), now + limits_.request_deadline});
    }
  }
}

}  // namespace rclone_fs::engine
