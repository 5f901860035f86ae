// Peers of the OAuth road for tests, all on 127.0.0.1 with ephemeral ports: a provider, the relay
// in front of it, a browser that follows redirects, and a web server that mounts a handler.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "platform/http/client.h"
#include "platform/http/request_context.h"
#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/rc_transport.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fake_server.h"
#include "tests/support/ports.h"
#include "tests/support/test_ca.h"

namespace rclone_fs::client::cloud_disk_store {

using testsupport::FakeServer;
using testsupport::ScopedEnv;

// The store's internal steps, for tests.
struct OAuthTestAccess {
  static Error setRcloneRegConfig(CloudDiskStore& s, const CloudDiskType& t) {
    return s.setRcloneRegConfig(t);
  }
  static void setRegInfoConfigCallback(CloudDiskStore& s,
                                       const std::shared_ptr<engine::RegInfo>& e) {
    s.setRegInfoConfigCallback(e);
  }
  static Result<std::string> getOauthState(CloudDiskStore& s, const Context& ctx) {
    return s.getOauthState(ctx);
  }
  static Error getCodeForward(CloudDiskStore& s, const Context& ctx, const std::string& state) {
    return s.getCodeForward(ctx, state);
  }
  // cancel() as a creation calls it after an authorisation with `state` began.
  static void cancel(CloudDiskStore& s, const std::string& state) {
    std::lock_guard turn(CloudDiskStore::linkMu_);
    CloudDiskStore::flowState_ = state;
    s.cancel();
  }
};

// The text after "key=" in a raw query, up to the next "&".
inline std::string RawParam(const std::string& target, const std::string& key) {
  size_t at = target.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  return target.substr(at, target.find('&', at) - at);
}

// An OAuth provider: "/authorize" sends the browser back to the redirect URI with a code (and,
// with a `hostname`, that key as pCloud does); its token path exchanges a code it issued.
class FakeProvider {
 public:
  explicit FakeProvider(std::string token_path, bool with_hostname = false) {
    server_.Get(
        "/authorize", [this, with_hostname](const httplib::Request& req, httplib::Response& res) {
          std::string code = "code-" + std::to_string(++issued_);
          {
            std::lock_guard lock(mu_);
            codes_.insert(code);
          }
          std::string location =
              req.get_param_value("redirect_uri") + "?" +
              platform::http::EncodeForm({{"code", code}, {"state", req.get_param_value("state")}});
          if (with_hostname) location += "&hostname=" + host();
          res.status = 302;
          res.set_header("Location", location);
        });
    server_.Post(token_path, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (req.get_param_value("grant_type") != "authorization_code" ||
          codes_.erase(req.get_param_value("code")) == 0) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      res.set_content(
          R"({"access_token":"access-1","token_type":"bearer","refresh_token":"refresh-1","expires_in":3600})",
          "application/json");
    });
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string base() const { return server_.base(); }
  FakeServer& server() { return server_; }

 private:
  FakeServer server_;
  std::atomic<int> issued_{0};
  std::mutex mu_;
  std::set<std::string> codes_;
};

// The relay with its five paths; its fronts lead to `provider` whatever the provider URL they
// carry names (which they record).
class FakeRelay {
 public:
  explicit FakeRelay(FakeProvider& provider) : provider_(provider) {
    server_.Get("/auth2/getAuthorize", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req.target);
      std::string query = req.target.substr(req.target.find('?') + 1);
      std::string rest = query.substr(query.find('&') + 1);  // what follows org_auth_url
      res.status = 302;
      res.set_header("Location", provider_.base() + "/authorize?" + rest);
    });
    server_.Get("/velmora/db.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      codes_[req.get_param_value("state")] = {req.get_param_value("code"),
                                              req.get_param_value("hostname")};
      res.set_content("ok", "text/plain");
    });
    server_.Get("/auth2/getCode", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (!reply_override_.empty()) return res.set_content(reply_override_, "text/html");
      nlohmann::json body = {{"code", ""}, {"state", ""}, {"hostname", ""}};
      auto it = codes_.find(req.get_param_value("state"));
      if (it != codes_.end()) {
        body = {{"code", it->second.first},
                {"state", req.get_param_value("state")},
                {"hostname", it->second.second}};
      }
      res.set_content(body.dump(), "application/json");
    });
    server_.Post("/auth2/refreshToken",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   Record(req.target);
                   std::string url = req.target.substr(req.target.find("org_token_url=") + 14);
                   std::string path = url.substr(url.find('/', url.find("://") + 3));
                   httplib::Client client(provider_.base());
                   auto reply = client.Post(path, req.body, "application/x-www-form-urlencoded");
                   if (!reply) {
                     res.status = 502;
                     return;
                   }
                   res.status = reply->status;
                   res.set_content(reply->body, "application/json");
                 });
  }
  std::string base() const { return server_.base(); }
  FakeServer& server() { return server_; }
  // Answers every code query with `body` (not JSON, say).
  void ReplyToCodeQueries(std::string body) {
    std::lock_guard lock(mu_);
    reply_override_ = std::move(body);
  }
  // Holds a code for `state`, as if the provider had sent it.
  void PutCode(const std::string& state, const std::string& code) {
    std::lock_guard lock(mu_);
    codes_[state] = {code, ""};
  }
  // The request targets the fronts received.
  std::vector<std::string> FrontTargets() {
    std::lock_guard lock(mu_);
    return fronts_;
  }

 private:
  void Record(const std::string& target) {
    std::lock_guard lock(mu_);
    fronts_.push_back(target);
  }

  FakeProvider& provider_;
  FakeServer server_;
  std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;
  std::vector<std::string> fronts_;
  std::string reply_override_;
};

// The provider API that a backend's dialogue reads after the token (onedrive's drives), without
// the network: a TLS server for `host` with a certificate from a test CA, behind a loopback
// CONNECT proxy that tunnels to nothing else. An engine child started while it lives sends every
// request for a host other than loopback (which bypasses the proxy: the relay, the providers'
// fakes) through that proxy, and trusts the fake through SSL_CERT_FILE.
class FakeProviderApi {
 public:
  explicit FakeProviderApi(const std::string& host) : host_(host) {}
  FakeServer& server() { return server_; }
  // The CONNECT targets the proxy received.
  std::vector<std::string> Tunnels() const { return proxy_.Requested(); }

  // Whether the environment of process `pid` (the engine child) leads every request for a host
  // other than loopback to the proxy: both schemes name it and no host is exempt. Checked before
  // the child sends anything, so that a setting lost on the way fails the test instead of
  // reaching the real service.
  Error CheckRoutes(pid_t pid) const {
    if (pid <= 0) return Error::New("no engine child runs");
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::map<std::string, std::string> env;
    for (std::string entry; std::getline(in, entry, '\0');) {
      if (size_t eq = entry.find('='); eq != std::string::npos) {
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
      }
    }
    if (!in.eof()) {
      return Error::New("cannot read the environment of process " + std::to_string(pid));
    }
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY"}) {
      if (env[name] != proxy_.url()) {
        return Error::New(std::string(name) + " is not the test proxy");
      }
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      if (!env[name].empty()) {
        return Error::New(std::string(name) + " exempts hosts from the proxy");
      }
    }
    return {};
  }

 private:
  std::string host_;
  testsupport::ScratchDir dir_;
  testsupport::TestCa ca_;
  bool written_ = [this] {
    ca_.WriteCertificate(dir_ / "ca.pem");
    ca_.Issue(host_, "DNS:" + host_, dir_ / "api.pem", dir_ / "api-key.pem");
    return true;
  }();
  FakeServer server_{dir_ / "api.pem", dir_ / "api-key.pem"};
  testsupport::ConnectProxy proxy_{host_ + ":443", server_.port()};
  // Plain requests as well: the proxy refuses them, so that no address leads outside.
  ScopedEnv https_proxy_{"HTTPS_PROXY", proxy_.url()};
  ScopedEnv http_proxy_{"HTTP_PROXY", proxy_.url()};
  ScopedEnv no_proxy_{"NO_PROXY", std::nullopt};
  ScopedEnv no_proxy_lower_{"no_proxy", std::nullopt};
  ScopedEnv trust_{"SSL_CERT_FILE", dir_ / "ca.pem"};
};

// One GET on loopback with the raw reply (headers exactly as sent).
inline platform::Result<engine::RcReply> RawGet(const std::string& url) {
  // "http://127.0.0.1:PORT/target"
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return platform::Error::New("not a loopback URL: " + url);
  size_t slash = url.find('/', prefix.size());
  engine::RcTransportOptions options;
  options.port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  options.io_timeout = std::chrono::seconds(20);
  engine::RcTransport transport(std::move(options));
  engine::RcRequest req;
  req.target = slash == std::string::npos ? "/" : url.substr(slash);
  return transport.Send(Context(), req);
}

// A browser: follows redirects (up to 10) and gives the last reply and the addresses visited.
struct BrowserVisit {
  engine::RcReply last;
  std::vector<std::string> visited;
  Error err;
};
inline BrowserVisit Browse(std::string url) {
  BrowserVisit visit;
  for (int hop = 0; hop < 10; ++hop) {
    visit.visited.push_back(url);
    auto reply = RawGet(url);
    if (!reply.ok()) {
      visit.err = reply.err;
      return visit;
    }
    visit.last = reply.value;
    const std::string* location = reply.value.Header("Location");
    if (reply.value.status / 100 != 3 || location == nullptr) return visit;
    url = *location;
  }
  return visit;
}

// The version-3 web server with the handler mounted under every path; a handler error becomes a
// 400 whose body is the error's text.
class WebServer {
 public:
  explicit WebServer(platform::http::HandlerFunc handler) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      platform::http::RequestContext c(req, res);
      auto [result, err] = handler_(c);
      if (!err.ok()) {
        res.status = 400;
        res.set_content("error: " + err.text(), "text/plain");
      }
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~WebServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  platform::http::HandlerFunc handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace rclone_fs::client::cloud_disk_store
