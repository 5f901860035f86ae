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

#include "platform/http/exchange.h"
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

// What reached a listener that never accepts: the bytes of every connection waiting in its queue.
std::string Received(const testsupport::SilentListener& listener) {
  std::string all;
  pollfd waiting{listener.fd(), POLLIN, 0};
  while (::poll(&waiting, 1, 0) == 1) {
    const int peer = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) break;
    char buf[4096];
    pollfd readable{peer, POLLIN, 0};
    for (ssize_t n; ::poll(&readable, 1, 100) == 1 && (n = ::recv(peer, buf, sizeof buf, 0)) > 0;) {
      all.append(buf, static_cast<size_t>(n));
    }
    ::close(peer);
    all += "\n--\n";
  }
  return all;
}

// A blank or a control character in the URL, a control character in a header or the content
// type, a method or a header name that is no token would split or end a word or a line of the
// request (a line break in the target adds a header of the caller's choosing): the request is
// refused before anything is sent.
TEST(ClientRequestTest, BlanksAndControlsInTheRequestAreRefusedUnsent) {
  testsupport::SilentListener peer;
  const std::string base = peer.base();
  struct Case {
    const char* what;
    Request req;
    std::string error;
  } cases[] = {
      {"line break in the path", {.url = base + "/a\r\nX-Injected: 1"}, "malformed URL"},
      {"line feed in the query", {.url = base + "/a?x=1\nX-Injected: 1"}, "malformed URL"},
      {"blank in the path", {.url = base + "/a HTTP/1.0\r\nX-Injected: 1"}, "malformed URL"},
      {"a blank alone", {.url = base + "/a b"}, "malformed URL"},
      {"tab", {.url = base + "/a\tb"}, "malformed URL"},
      {"DEL", {.url = base + "/a\x7f"}, "malformed URL"},
      {"NUL", {.url = base + std::string("/a\0b", 4)}, "malformed URL"},
      {"line break in the host", {.url = "http://127.0.0.1\r\nX-Injected: 1/"}, "malformed URL"},
      {"line break in a header",
       {.url = base + "/a", .headers = {{"Accept", "*/*\r\nX-Injected: 1"}}},
       "invalid request"},
      {"another control in a header",
       {.url = base + "/a", .headers = {{"Accept", "*/*\x01"}}},
       "invalid request"},
      {"a blank in the method", {.method = "GET /b", .url = base + "/a"}, "invalid request"},
      {"NUL in the method", {.method = std::string("GE\0T", 4), .url = base + "/a"},
       "invalid request"},
      {"an empty method", {.method = "", .url = base + "/a"}, "invalid request"},
      {"an empty header name", {.url = base + "/a", .headers = {{"", "1"}}}, "invalid request"},
      {"a colon in a header name",
       {.url = base + "/a", .headers = {{"X-A: 1\r\nX-B", "1"}}},
       "invalid request"},
      {"NUL in a header name",
       {.url = base + "/a", .headers = {{std::string("X-A\0", 4), "1"}}},
       "invalid request"},
      {"line break in the content type",
       {.method = "POST", .url = base + "/a", .content_type = "text/plain\r\nX-Injected: 1"},
       "invalid request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Do(context::Context(), c.req, std::chrono::milliseconds(300));
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.err.text().starts_with(c.error)) << reply.err.text();
  }
  EXPECT_EQ(Received(peer), "") << "requests reached the server";
  // A URL as it should be still goes out.
  auto sent =
      Do(context::Context(), {.url = base + "/a%20b?x=%0D%0A"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(sent.ok());  // the peer never answers
  EXPECT_TRUE(Received(peer).starts_with("GET /a%20b?x=%0D%0A HTTP/1.1\r\n"));
}

// Why a connection failed is found within what is left of the call's time, however slow the name
// lookup behind that diagnosis: past it, the call only says that it could not connect.
TEST(ClientFailureTest, TheDiagnosisOfAFailedConnectionKeepsTheDeadline) {
  struct SlowLookup {
    SlowLookup() {
      SetNameLookupForTesting(
          [](const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            return ::getaddrinfo(host, service, hints, found);
          });
    }
    ~SlowLookup() { SetNameLookupForTesting({}); }
  } slow_lookup;
  testsupport::ClosedPort closed;
  const auto start = context::Clock::now();
  auto reply =
      Do(context::Context(), {.url = closed.base() + "/x"}, std::chrono::milliseconds(500));
  const auto took = context::Clock::now() - start;
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.err.text(), "GET " + closed.base() + "/x: could not connect");
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// The caller's own deadline ends the exchange before its context has ended: here the context ends
// through a parent that runs a slow callback first. The failure is still the context's, once it
// has ended, and not a time-out of the exchange: a caller that polls a peer (the relay, for a
// code) tells its own end from the peer's failure by it.
TEST(ClientFailureTest, TheCallersDeadlineReadsAsItsContextsEnd) {
  testsupport::SilentListener silent;
  auto [parent, cancel_parent] =
      context::Context::WithTimeout(context::Context(), std::chrono::milliseconds(300));
  // One registered before the child's link and one after: whichever order the callbacks run in,
  // one of them holds up the child's end.
  const auto busy = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  auto first = parent.OnDone(busy);
  auto [ctx, cancel] = context::Context::WithCancel(parent);
  auto second = parent.OnDone(busy);
  auto reply = Do(ctx, {.url = silent.base() + "/poll"}, std::chrono::seconds(30));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.err, context::DeadlineExceeded()) << reply.err.text();
  EXPECT_TRUE(ctx.Done());
}

}  // namespace
}  // namespace platform::http
