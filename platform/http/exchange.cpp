/*
 * Cuts an HTTP exchange off at a deadline and puts a failure below HTTP into words. The client
 * hands a new socket to Keep(), which stores a duplicate; once the time is up, the thread of
 * ExchangeDeadline calls the stop it was given, and Stop() shuts that duplicate before it asks the
 * client to stop. TransportFailure() turns the library's error code into a text, and for a failed
 * connection repeats the lookup and the connecting to learn the cause. The socket state, a pending
 * lookup and the replaceable lookup function each have a mutex of their own.
 */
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
#include <memory>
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
        // Writable means decided, not connected: SO_ERROR replaces EINPROGRESS in err with 0 or
        // the real cause.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  ::close(fd);
  return err;
}

std::mutex lookup_mu;
NameLookup lookup_for_testing;  // empty: the system's

// One name lookup, which nothing can interrupt: it runs on a thread of its own, and whoever ends
// last, that thread or the caller that stopped waiting, frees what it found.
struct Lookup {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  addrinfo* found = nullptr;

  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
  }
};

std::shared_ptr<Lookup> StartLookup(const std::string& host, int port) {
  NameLookup lookup;
  {
    std::lock_guard lock(lookup_mu);
    lookup = lookup_for_testing;
  }
  if (!lookup) lookup = ::getaddrinfo;
  auto pending = std::make_shared<Lookup>();
  // Everything is captured by value, since this thread may outlive the caller, its strings and its
  // wait.
  std::thread([pending, lookup, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = lookup(host.c_str(), service.c_str(), &hints, &found);
    std::lock_guard lock(pending->mu);
    pending->rc = rc;
    // After a failure the pointer has no defined value, and ~Lookup() must not free it.
    pending->found = rc == 0 ? found : nullptr;
    pending->done = true;
    pending->done_cv.notify_all();
  }).detach();
  return pending;
}

// Why a connection to `host`:`port` fails, found by `deadline`: past it, only that it failed.
std::string WhyConnectFails(const std::string& host, int port,
                            std::chrono::steady_clock::time_point deadline) {
  const std::shared_ptr<Lookup> lookup = StartLookup(host, port);
  {
    std::unique_lock lock(lookup->mu);
    // Giving up drops only this share of the lookup; the thread still holds its own and can
    // finish.
    if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
      return "could not connect";
    }
  }
  if (lookup->rc != 0) {
    return fmt::format("cannot resolve the host ({})", ::gai_strerror(lookup->rc));
  }
  // An address that connects this time explains nothing, so the loop goes on; the first one that
  // fails gives the words.
  for (const addrinfo* at = lookup->found; at != nullptr; at = at->ai_next) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least 1 ms, as a negative timeout would make poll() wait without end. With 0.4 ms left
    // ceil gives 1, and 5 ms past the deadline -5 is raised to 1.
    if (int err = TryConnect(*at, std::max(left, std::chrono::milliseconds(1)))) {
      return ErrnoText(err);
    }
  }
  return "could not connect";
}

}  // namespace

ExchangeSocket::~ExchangeSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void ExchangeSocket::Stop() {
  {
    // mu_ is released before stop_client_(): the library may hold its own lock while it calls
    // Keep(), which needs mu_, and its stop() waits for that lock. The shutdown goes first so that
    // a step blocked on reading ends and gives the lock up.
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
        // The predicate is never true, so the deadline and a request to end both return false; the
        // token tells them apart.
        if (wake_.wait_until(lock, ended, deadline, never) || ended.stop_requested()) return;
        // Set before the stop, so a caller that the stop wakes already sees fired() true.
        fired_ = true;
        // If the object goes 50 ms after the deadline and the stops take no time, they run at
        // about 0, 20 and 40 ms.
        do stop();
        while (!wake_.wait_for(lock, ended, kRestopEvery, never) && !ended.stop_requested());
      }) {}

ExchangeDeadline::~ExchangeDeadline() {
  // Wakes either wait at once; the join then lets a running stop() finish, so that this thread
  // uses nothing it refers to afterwards.
  thread_.request_stop();
  thread_.join();
}

std::string TransportFailure(httplib::Error error, const std::string& host, int port,
                             std::chrono::steady_clock::time_point deadline) {
  switch (error) {
    case httplib::Error::Connection:
      return WhyConnectFails(host, port, deadline);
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

void SetNameLookupForTesting(NameLookup lookup) {
  std::lock_guard lock(lookup_mu);
  lookup_for_testing = std::move(lookup);
}

}  // namespace platform::http
