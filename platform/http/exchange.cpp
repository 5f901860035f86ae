#include "platform/http/exchange.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

namespace platform::http {
namespace {

constexpr auto kRestopEvery = std::chrono::milliseconds(20);

std::string ErrnoText(int err) {
  char buf[128];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The outcome of one non-blocking connection attempt: 0, or the errno of its failure.
int TryConnect(const addrinfo& at, std::chrono::milliseconds patience) {
  int fd = ::socket(at.ai_family, at.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at.ai_protocol);
  if (fd < 0) return errno;
  int err = 0;
  if (::connect(fd, at.ai_addr, at.ai_addrlen) != 0) {
    err = errno;
    pollfd ready{fd, POLLOUT, 0};
    if (err == EINPROGRESS) {
      if (::poll(&ready, 1, static_cast<int>(patience.count())) <= 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  ::close(fd);
  return err;
}

std::string WhyConnectFails(const std::string& host, int port, std::chrono::milliseconds patience) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    return fmt::format("cannot resolve the host ({})", ::gai_strerror(rc));
  }
  std::string why = "could not connect";
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (int err = TryConnect(*at, std::max(patience, std::chrono::milliseconds(1)))) {
      why = ErrnoText(err);
      break;
    }
  }
  ::freeaddrinfo(found);
  return why;
}

}  // namespace

ExchangeSocket::~ExchangeSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void ExchangeSocket::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);  // not the writing side: the peer sees no close
  }
  stop_client_();
}

void ExchangeSocket::IgnoreBrokenPipes() {
  // Here rather than in each program's start-up: every exchange of every client passes here
  // before it can be stopped, whichever program or service the client is part of. A handler the
  // program set itself stays.
  struct sigaction now {};
  if (::sigaction(SIGPIPE, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
      now.sa_handler == SIG_DFL) {
    ::signal(SIGPIPE, SIG_IGN);
  }
}

void ExchangeSocket::Keep(int fd) {
  httplib::default_socket_options(fd);
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (stopped_ && fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

ExchangeDeadline::ExchangeDeadline(std::function<void()> stop,
                                   std::chrono::steady_clock::time_point deadline)
    : thread_([this, stop = std::move(stop), deadline](std::stop_token ended) {
        std::mutex mu;
        std::unique_lock lock(mu);
        const auto never = [] { return false; };
        if (wake_.wait_until(lock, ended, deadline, never) || ended.stop_requested()) return;
        fired_ = true;
        do stop();
        while (!wake_.wait_for(lock, ended, kRestopEvery, never) && !ended.stop_requested());
      }) {}

ExchangeDeadline::~ExchangeDeadline() {
  thread_.request_stop();
  thread_.join();
}

std::string TransportFailure(httplib::Error error, const std::string& host, int port,
                             std::chrono::milliseconds patience) {
  switch (error) {
    case httplib::Error::Connection:
      return WhyConnectFails(host, port, patience);
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::BindIPAddress:
      return "could not bind the local address";
    case httplib::Error::Read:
      return "connection lost or timed out while reading the reply";
    case httplib::Error::Write:
      return "connection lost or timed out while sending the request";
    case httplib::Error::ExceedRedirectCount:
      return "too many redirects";
    case httplib::Error::Canceled:
      return "canceled";
    case httplib::Error::SSLConnection:
      return "TLS handshake failed";
    case httplib::Error::SSLLoadingCerts:
      return "could not load the trusted certificates";
    case httplib::Error::SSLServerVerification:
      return "the server's certificate could not be verified";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
      return "unsupported multipart boundary";
    case httplib::Error::Compression:
      return "could not decompress the reply";
    default:
      return "unknown transport failure";
  }
}

}  // namespace platform::http
