// Loopback ports for tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// A socket bound to an ephemeral loopback port, closed when it goes.
class BoundLoopbackPort {
 public:
  // With `listening`, connections queue and are never accepted; without, they are refused.
  // With `shared`, the socket sets SO_REUSEADDR, so that another socket setting it may bind the
  // same address (and listen, as this one does not).
  explicit BoundLoopbackPort(bool listening, bool shared = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    if (shared) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        (!listening || ::listen(fd_, 8) == 0) &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~BoundLoopbackPort() { ::close(fd_); }
  BoundLoopbackPort(const BoundLoopbackPort&) = delete;
  BoundLoopbackPort& operator=(const BoundLoopbackPort&) = delete;

  // The port, or 0 when the socket could not be set up.
  int port() const { return port_; }
  int fd() const { return fd_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback address where nothing answers: the port stays bound (so no other test can take it)
// but never listens, so every connection is refused.
class ClosedPort : public BoundLoopbackPort {
 public:
  ClosedPort() : BoundLoopbackPort(false) {}
};

// A peer that takes a connection and never answers, or a port that nobody else can bind.
class SilentListener : public BoundLoopbackPort {
 public:
  SilentListener() : BoundLoopbackPort(true) {}
};

// A loopback port kept free for a server whose port is a setting rather than chosen at bind time,
// and that sets plain SO_REUSEADDR (as the OAuth listener does): it may listen there while the
// reservation lives. The reservation's bound socket keeps the kernel from handing the port to
// any other socket, of this process or another, which a port freed after a look would not.
// Connections to it are refused while nothing listens.
class ReservedLoopbackPort : public BoundLoopbackPort {
 public:
  ReservedLoopbackPort() : BoundLoopbackPort(false, /*shared=*/true) {}
};

}  // namespace testsupport
