// An HTTP proxy on 127.0.0.1 with an ephemeral port that only tunnels: a CONNECT for the one
// target it was given ("host:443") is spliced to a loopback port, where a TLS server stands in for
// that host. Any other request is refused (403). Lets a child that honours HTTPS_PROXY reach a
// fake of a public service without the network.
//
// Limits: a request head of at most 8 KiB that must arrive within 5 s, a tunnel idle for 10 s is
// closed, and at most 8 tunnels at a time (more get 503).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class ConnectProxy {
 public:
  ConnectProxy(std::string target, int to_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT", for HTTPS_PROXY.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The targets of the requests received, in order ("host:port" for a CONNECT).
  std::vector<std::string> Requested() const;

 private:
  void AcceptLoop();
  void Serve(int client);

  const std::string target_;
  const int to_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> tunnels_{0};
  mutable std::mutex mu_;
  std::vector<std::string> requested_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A relay on 127.0.0.1 with an ephemeral port to a loopback HTTP server that can hold back one
// answer: it passes every request on at once, and keeps the answer to the one chosen until it is
// released. That answer tells of the server as it was when asked, and reaches the client after
// whatever the test does meanwhile.
//
// Limits: at most 32 connections at a time (more are closed), a connection idle for 60 s is
// closed, and a held answer is let go after 30 s or when the relay ends.
class HoldingRelay {
 public:
  explicit HoldingRelay(int to_port);
  ~HoldingRelay();
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  int port() const { return port_; }
  // Holds back the answer to the next request whose head `matches` (given the bytes of the
  // request as they first arrive, head first).
  void HoldNext(std::function<bool(std::string_view request)> matches);
  // Whether an answer is held, waiting at most `limit` for one.
  bool WaitHeld(std::chrono::milliseconds limit);
  void Release();

 private:
  void AcceptLoop();
  void Serve(int client);

  const int to_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::condition_variable held_cv_;
  std::function<bool(std::string_view)> matches_;  // set: the next match is held
  bool held_ = false;
  bool released_ = false;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
