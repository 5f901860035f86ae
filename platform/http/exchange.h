// What the clients built on the HTTP library share: a deadline for a whole exchange, and the
// words for a failure below HTTP.
#pragma once

#include <httplib.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::http {

// The socket of one exchange of `client`, for stopping the exchange from another thread. The
// library connects and shakes hands under a lock that its stop() waits for, and a peer sending a
// byte now and then renews its waits: shutting the socket's reading side ends those steps too.
// Constructing one also makes the process ignore SIGPIPE: the library closes a stopped TLS session
// with a write, which would otherwise kill the process.
class ExchangeSocket {
 public:
  template <typename Client>
  explicit ExchangeSocket(Client& client) : stop_client_([&client] { client.stop(); }) {
    IgnoreBrokenPipes();
    client.set_socket_options([this](int fd) { Keep(fd); });
  }
  ~ExchangeSocket();
  ExchangeSocket(const ExchangeSocket&) = delete;
  ExchangeSocket& operator=(const ExchangeSocket&) = delete;

  // Ends the exchange in flight, and one whose socket comes later. Any thread.
  void Stop();

 private:
  static void IgnoreBrokenPipes();
  // Sets the library's own options on a new socket and keeps a duplicate of it: the duplicate's
  // number cannot be reused by another socket before a stop comes.
  void Keep(int fd);

  std::function<void()> stop_client_;
  std::mutex mu_;
  int fd_ = -1;  // the duplicate, or -1
  bool stopped_ = false;
};

// Ends an exchange once `deadline` passes, through `stop` (its socket's Stop()): the library
// bounds each single wait, not a peer that keeps sending a byte now and then. The stop is repeated
// until the object goes, as one that comes before the connection exists does nothing. Lives on
// the stack of the call that sends; its thread ends with it.
class ExchangeDeadline {
 public:
  ExchangeDeadline(std::function<void()> stop, std::chrono::steady_clock::time_point deadline);
  ~ExchangeDeadline();
  ExchangeDeadline(const ExchangeDeadline&) = delete;
  ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

  // True once the deadline has stopped the exchange.
  bool fired() const { return fired_; }

 private:
  std::condition_variable_any wake_;
  std::atomic<bool> fired_{false};
  std::jthread thread_;
};

// A transport failure of an exchange with `host`:`port` in words ("connection refused", "timed
// out", ...). The library keeps only that a connection failed: its cause is found by looking the
// name up and trying to connect once more, both by `deadline`.
std::string TransportFailure(httplib::Error error, const std::string& host, int port,
                             std::chrono::steady_clock::time_point deadline);

// Test seam: the name lookup (getaddrinfo's, whose results freeaddrinfo frees) behind the
// diagnosis of a failed connection. An empty function puts the system's back.
using NameLookup = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                     addrinfo** found)>;
void SetNameLookupForTesting(NameLookup lookup);

}  // namespace platform::http
