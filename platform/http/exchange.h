// What the clients built on the HTTP library share: a deadline for a whole exchange, and the
// words for a failure below HTTP.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

namespace platform::http {

// Ends an exchange once `deadline` passes, through `stop` (the client's stop()): the library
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
// out", ...). The library keeps only that a connection failed: its cause is found by trying to
// connect once more, for at most `patience`.
std::string TransportFailure(httplib::Error error, const std::string& host, int port,
                             std::chrono::milliseconds patience);

}  // namespace platform::http
