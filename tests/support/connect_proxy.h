// An HTTP proxy on 127.0.0.1 with an ephemeral port that only tunnels: a CONNECT for the one
// target it was given ("host:443") is spliced to a loopback port, where a TLS server stands in for
// that host. Any other request is refused (403). Lets a child that honours HTTPS_PROXY reach a
// fake of a public service without the network.
//
// Limits: a request head of at most 8 KiB that must arrive within 5 s, a tunnel idle for 10 s is
// closed, and at most 8 tunnels at a time (more get 503).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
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

}  // namespace testsupport
