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

}  // namespace

ConnectProxy::ConnectProxy(std::string target, int to_port)
    : target_(std::move(target)), to_port_(to_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on loopback for the test proxy");
  }
  port_ = ntohs(addr.sin_port);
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
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (tunnels_ >= kMaxTunnels) {
      (void)SendAll(client, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
      ::close(client);
      continue;
    }
    ++tunnels_;
    workers_.emplace_back([this, client] {
      Serve(client);
      --tunnels_;
    });
  }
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

}  // namespace testsupport
