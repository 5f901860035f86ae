// The HTTP client against a loopback server: what comes back, and where it stops reading.
#include "platform/http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <tuple>

#include "tests/support/fake_server.h"
#include "tests/support/ports.h"
#include "tests/support/scratch.h"
#include "tests/support/test_ca.h"

namespace platform::http {
namespace {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/size", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The socket listens from the bind on, so requests queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  Result<Reply> GetSize(size_t n) {
    Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port_) + "/size?n=" + std::to_string(n);
    return Do(context::Context(), req);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ClientTest, ReplyBodiesAreCapped) {
  auto at_cap = GetSize(kMaxReplyBody);
  ASSERT_TRUE(at_cap.ok()) << at_cap.err.text();
  EXPECT_EQ(at_cap.value.status, 200);
  EXPECT_EQ(at_cap.value.body.size(), kMaxReplyBody);

  auto past_cap = GetSize(kMaxReplyBody + 1);
  ASSERT_FALSE(past_cap.ok());
  EXPECT_EQ(past_cap.err.text(), "GET http://127.0.0.1:" + std::to_string(port_) +
                                     "/size: reply body larger than 16777216 bytes");
}

// A peer that takes one connection and answers the client's hello with the header of a large TLS
// handshake record, then one byte of it every 100 ms for at most 6 s: each byte renews the
// library's wait, so only a limit on the whole exchange ends the handshake.
class TricklingHandshake {
 public:
  TricklingHandshake() : thread_([this](std::stop_token stop) { Serve(stop); }) {}
  std::string base() const { return "https://127.0.0.1:" + std::to_string(listener_.port()); }

 private:
  void Serve(std::stop_token stop) {
    pollfd ready{listener_.fd(), POLLIN, 0};
    while (!stop.stop_requested() && ::poll(&ready, 1, 50) == 0) {
    }
    if (stop.stop_requested()) return;
    const int peer = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    const char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};  // handshake, TLS 1.2, 16384 bytes
    bool sending = ::send(peer, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
    for (int i = 0; sending && i < 60 && !stop.stop_requested(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sending = ::send(peer, "", 1, MSG_NOSIGNAL) == 1;
    }
    ::close(peer);
  }

  testsupport::SilentListener listener_;
  std::jthread thread_;
};

// 60 bytes over 6 s: without a limit on the whole exchange the call lasts that long.
void TrickleBody(testsupport::FakeServer& server) {
  server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [sent = 0](size_t, httplib::DataSink& sink) mutable {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       if (++sent > 60) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write("x", 1);
                                     });
  });
}

// A transport failure says what happened, and no exchange outlives its limit: not even one with a
// peer that keeps it alive with a byte now and then, in the reply or in the TLS handshake. A TLS
// exchange stopped midway leaves the process running.
TEST(ClientFailureTest, FailuresSayWhyAndEndWithinTheirLimit) {
  using std::chrono::milliseconds;
  testsupport::ScratchDir dir;
  testsupport::TestCa ca;
  ca.WriteCertificate(dir / "ca.pem");
  ca.Issue("127.0.0.1", "IP:127.0.0.1", dir / "server.pem", dir / "server-key.pem");
  testsupport::ScopedEnv trust("SSL_CERT_FILE", dir / "ca.pem");

  testsupport::ClosedPort closed;
  testsupport::SilentListener silent;
  testsupport::FakeServer trickling;
  testsupport::FakeServer trickling_tls(dir / "server.pem", dir / "server-key.pem");
  TrickleBody(trickling);
  TrickleBody(trickling_tls);
  TricklingHandshake handshake;
  // The library's server ignores SIGPIPE for the whole process: back to the default here, so that
  // a client relying on that dies as it would in a program without a server.
  struct DefaultBrokenPipes {
    DefaultBrokenPipes() : before(::signal(SIGPIPE, SIG_DFL)) {}
    ~DefaultBrokenPipes() { ::signal(SIGPIPE, before); }
    sighandler_t before;
  } default_broken_pipes;
  struct Case {
    const char* what;
    std::string url;
    milliseconds context_limit;  // 0: none
    milliseconds limit;
    std::string error;  // after "GET <url>: "; or the whole text when it starts with "context"
  } cases[] = {
      {"refused", closed.base() + "/x", milliseconds(0), milliseconds(2000), "connection refused"},
      {"silent", silent.base() + "/x", milliseconds(0), milliseconds(300),
       "timed out after 300 ms"},
      {"trickling", trickling.base() + "/slow", milliseconds(0), milliseconds(1000),
       "timed out after 1000 ms"},
      {"trickling past the caller's deadline", trickling.base() + "/slow", milliseconds(500),
       milliseconds(30000), "context deadline exceeded"},
      {"trickling over TLS", trickling_tls.base() + "/slow", milliseconds(0), milliseconds(1000),
       "timed out after 1000 ms"},
      {"trickling over TLS past the caller's deadline", trickling_tls.base() + "/slow",
       milliseconds(500), milliseconds(30000), "context deadline exceeded"},
      {"trickling TLS handshake", handshake.base() + "/x", milliseconds(0), milliseconds(1000),
       "timed out after 1000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context::Context ctx;
    context::CancelFunc cancel;
    if (c.context_limit.count() > 0) {
      std::tie(ctx, cancel) = context::Context::WithTimeout(context::Context(), c.context_limit);
    }
    Request req;
    req.url = c.url + "?code=secret";
    const auto start = context::Clock::now();
    auto reply = Do(ctx, req, c.limit);
    const auto took = context::Clock::now() - start;
    ASSERT_FALSE(reply.ok()) << "status " << reply.value.status;
    const std::string want =
        c.error.starts_with("context") ? c.error : "GET " + c.url + ": " + c.error;
    EXPECT_EQ(reply.err.text(), want);
    const milliseconds limit = c.context_limit.count() > 0 ? c.context_limit : c.limit;
    EXPECT_LT(took, std::min(limit, milliseconds(500)) + milliseconds(1500));
  }
}

}  // namespace
}  // namespace platform::http
