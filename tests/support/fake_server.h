// A small HTTP server on 127.0.0.1 with an ephemeral port, for tests that need a peer outside
// this machine (Baidu, the OAuth relay). Requests are recorded; handlers are set per path.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ports.h"
#include "tests/support/scratch.h"

namespace testsupport {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;      // path with its query text, as sent
  httplib::Params params;  // query pairs decoded from the text as sent
  std::string body;
  httplib::Headers headers;
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer() : FakeServer(std::make_unique<httplib::Server>()) {}
  // The same over TLS with the certificate and key of these PEM files.
  FakeServer(const std::string& cert_path, const std::string& key_path)
      : FakeServer(std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str())) {
    scheme_ = "https";
  }
  ~FakeServer() {
    server_->stop();
    thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Sets (or replaces) the handler of a path. Requests are recorded before the handler runs,
  // so a client that has its answer sees them.
  void Get(const std::string& path, Handler h) { Route("GET", path, std::move(h)); }
  void Post(const std::string& path, Handler h) { Route("POST", path, std::move(h)); }

  // A handler answering with a fixed status and body.
  static Handler Reply(int status, std::string body,
                       std::string content_type = "application/json") {
    return [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type);
    };
  }

  int port() const { return port_; }
  std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  size_t Count(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& r : seen_) n += r.path == path;
    return n;
  }

 private:
  // httplib bounds the time of each read and write (5 s) and serves from a fixed pool of
  // threads; the body of a request is bounded here.
  static constexpr size_t kMaxBody = 8 << 20;

  explicit FakeServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    server_->set_payload_max_length(kMaxBody);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Route(const std::string& method, const std::string& path, Handler h) {
    const std::string key = method + " " + path;
    bool fresh;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fresh = handlers_.count(key) == 0;
      handlers_[key] = std::move(h);
    }
    if (!fresh) return;
    auto dispatch = [this, key](const httplib::Request& req, httplib::Response& res) {
      Handler current;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.path, req.target, req.params, req.body, req.headers});
        current = handlers_[key];
      }
      current(req, res);
    };
    if (method == "GET") {
      server_->Get(path, dispatch);
    } else {
      server_->Post(path, dispatch);
    }
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace testsupport
