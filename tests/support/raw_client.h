// A client connection on raw sockets, for requests that no HTTP client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace testsupport {

class RawClient {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RawClient(int port, const char* host = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }
  // False when the peer has closed or reset the connection (or any other failure).
  bool Send(std::string_view text) {
    return ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  // What arrives until the peer closes, or until `limit` has passed (then `closed` stays false).
  // `first_byte` is set to when the first byte came.
  std::string ReadToEnd(std::chrono::milliseconds limit, bool* closed = nullptr,
                        Clock::time_point* first_byte = nullptr) {
    std::string text;
    const auto give_up = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      if (text.empty() && first_byte) *first_byte = Clock::now();
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  platform::Fd fd_;
  bool connected_ = false;
};

}  // namespace testsupport
