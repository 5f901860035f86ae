#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

#include "platform/fd.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxHead = 8 << 10;
constexpr auto kHeadTime = std::chrono::seconds(5);
constexpr auto kIdleTime = std::chrono::seconds(10);
constexpr int kMaxTunnels = 8;
constexpr int kPollMs = 100;  // how soon a stop is noticed

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads the request head (up to the blank line) within the limits; empty when they were passed.
// Bytes after the head stay in `rest`.
std::string ReadHead(int fd, const std::atomic<bool>& stop, std::string* rest) {
  std::string buf;
  const auto give_up = Clock::now() + kHeadTime;
  while (!stop && Clock::now() < give_up && buf.size() < kMaxHead) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    char chunk[1024];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buf.append(chunk, static_cast<size_t>(n));
    if (size_t end = buf.find("\r\n\r\n"); end != std::string::npos && end + 4 <= kMaxHead) {
      *rest = buf.substr(end + 4);
      return buf.substr(0, end + 4);
    }
  }
  return {};
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies bytes both ways until a side closes, the tunnel stays idle too long or `stop` is set.
void Splice(int a, int b, const std::atomic<bool>& stop) {
  auto last = Clock::now();
  while (!stop && Clock::now() - last < kIdleTime) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      char chunk[16 << 10];
      ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0 || !SendAll(p[1 - i].fd, std::string_view(chunk, static_cast<size_t>(n)))) {
        return;
      }
      last = Clock::now();
    }
  }
}

// A listening socket on 127.0.0.1 with an ephemeral port; sets `port`.
int ListenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on loopback for the test proxy");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Accepts connections on `listener` until `stop`, serving each on a thread of its own (kept in
// `workers`); while `most` are served, one more gets `refusal` and is closed.
void AcceptEach(int listener, const std::atomic<bool>& stop, std::atomic<int>& served, int most,
                std::string_view refusal, std::vector<std::thread>& workers,
                const std::function<void(int)>& serve) {
  while (!stop) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (served >= most) {
      (void)SendAll(client, refusal);
      ::close(client);
      continue;
    }
    ++served;
    workers.emplace_back([&served, serve, client] {
      serve(client);
      --served;
    });
  }
}

}  // namespace

ConnectProxy::ConnectProxy(std::string target, int to_port)
    : target_(std::move(target)), to_port_(to_port) {
  listener_ = ListenLoopback(&port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stop_ = true;
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listener_);
}

std::vector<std::string> ConnectProxy::Requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

void ConnectProxy::AcceptLoop() {
  AcceptEach(listener_, stop_, tunnels_, kMaxTunnels,
             "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", workers_,
             [this](int client) { Serve(client); });
}

void ConnectProxy::Serve(int client_fd) {
  platform::Fd client(client_fd);
  std::string rest;
  const std::string head = ReadHead(client.get(), stop_, &rest);
  if (head.empty()) return;
  // "CONNECT host:port HTTP/1.1": nothing of the head is passed on, credentials included.
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  const std::string method = head.substr(0, sp1);
  const std::string target = sp1 == std::string::npos || sp2 == std::string::npos
                                 ? ""
                                 : head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard lock(mu_);
    requested_.push_back(target);
  }
  if (method != "CONNECT" || target != target_) {
    (void)SendAll(client.get(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  platform::Fd upstream(ConnectLoopback(to_port_));
  if (!upstream) {
    (void)SendAll(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (!SendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n") ||
      !SendAll(upstream.get(), rest)) {
    return;
  }
  Splice(client.get(), upstream.get(), stop_);
}

namespace {

constexpr int kMaxRelayed = 32;
constexpr auto kRelayIdleTime = std::chrono::seconds(60);
constexpr auto kHoldTime = std::chrono::seconds(30);
constexpr int kRelayPollMs = 10;  // how soon a release is noticed

}  // namespace

HoldingRelay::HoldingRelay(int to_port) : to_port_(to_port) {
  listener_ = ListenLoopback(&port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HoldingRelay::~HoldingRelay() {
  stop_ = true;
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listener_);
}

void HoldingRelay::HoldNext(std::function<bool(std::string_view)> matches) {
  std::lock_guard lock(mu_);
  matches_ = std::move(matches);
}

bool HoldingRelay::WaitHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return held_cv_.wait_for(lock, limit, [this] { return held_; });
}

void HoldingRelay::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
}

void HoldingRelay::AcceptLoop() {
  AcceptEach(listener_, stop_, connections_, kMaxRelayed, "", workers_,
             [this](int client) { Serve(client); });
}

// Copies bytes both ways as Splice does, but for the answer to a chosen request: a client sends
// its next request only after the answer to the last one, so the bytes that come back after the
// chosen request are its answer.
void HoldingRelay::Serve(int client_fd) {
  platform::Fd client(client_fd);
  platform::Fd upstream(ConnectLoopback(to_port_));
  if (!upstream) return;
  bool holding = false;  // the answer now coming back is held
  std::string kept;
  Clock::time_point held_at;
  auto last = Clock::now();
  while (!stop_ && Clock::now() - last < kRelayIdleTime) {
    if (holding && !kept.empty()) {
      bool go = Clock::now() - held_at >= kHoldTime;
      {
        std::lock_guard lock(mu_);
        go = go || released_;
      }
      if (go) {
        if (!SendAll(client.get(), kept)) return;
        kept.clear();
        holding = false;
      }
    }
    pollfd p[2] = {{client.get(), POLLIN, 0}, {upstream.get(), POLLIN, 0}};
    if (::poll(p, 2, kRelayPollMs) <= 0) continue;
    char chunk[16 << 10];
    if (p[0].revents != 0) {
      ssize_t n = ::recv(client.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return;
      const std::string_view request(chunk, static_cast<size_t>(n));
      {
        std::lock_guard lock(mu_);
        if (matches_ && matches_(request)) {
          matches_ = nullptr;
          holding = true;
        }
      }
      if (!SendAll(upstream.get(), request)) return;
      last = Clock::now();
    }
    if (p[1].revents != 0) {
      ssize_t n = ::recv(upstream.get(), chunk, sizeof chunk, 0);
      if (n <= 0) {
        (void)SendAll(client.get(), kept);
        return;
      }
      const std::string_view answer(chunk, static_cast<size_t>(n));
      if (!holding) {
        if (!SendAll(client.get(), answer)) return;
      } else {
        if (kept.empty()) {
          held_at = Clock::now();
          std::lock_guard lock(mu_);
          held_ = true;
          held_cv_.notify_all();
        }
        kept.append(answer);
      }
      last = Clock::now();
    }
  }
}

}  // namespace testsupport
