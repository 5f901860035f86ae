// The HTTP client against a loopback server: what comes back, and where it stops reading.
#include "platform/http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "tests/support/fake_server.h"
#include "tests/support/ports.h"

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

// A transport failure says what happened, and no exchange outlives its limit: not even one with a
// peer that keeps it alive with a byte now and then.
TEST(ClientFailureTest, FailuresSayWhyAndEndWithinTheirLimit) {
  using std::chrono::milliseconds;
  testsupport::ClosedPort closed;
  testsupport::SilentListener silent;
  testsupport::FakeServer trickling;
  trickling.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // 60 bytes over 6 s: without a limit on the whole exchange the call lasts that long.
    res.set_chunked_content_provider("text/plain",
                                     [sent = 0](size_t, httplib::DataSink& sink) mutable {
                                       std::this_thread::sleep_for(milliseconds(100));
                                       if (++sent > 60) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write("x", 1);
                                     });
  });
  auto [short_ctx, cancel] = context::Context::WithTimeout(context::Context(), milliseconds(500));
  struct Case {
    const char* what;
    std::string url;
    context::Context ctx;
    milliseconds limit;
    std::string error;  // after "GET <url>: "; or the whole text when it starts with "context"
  } cases[] = {
      {"refused", closed.base() + "/x", context::Context(), milliseconds(2000),
       "connection refused"},
      {"silent", silent.base() + "/x", context::Context(), milliseconds(300),
       "timed out after 300 ms"},
      {"trickling", trickling.base() + "/slow", context::Context(), milliseconds(1000),
       "timed out after 1000 ms"},
      {"trickling past the caller's deadline", trickling.base() + "/slow", short_ctx,
       milliseconds(30000), "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request req;
    req.url = c.url + "?code=secret";
    const auto start = context::Clock::now();
    auto reply = Do(c.ctx, req, c.limit);
    const auto took = context::Clock::now() - start;
    ASSERT_FALSE(reply.ok()) << "status " << reply.value.status;
    const std::string want =
        c.error.starts_with("context") ? c.error : "GET " + c.url + ": " + c.error;
    EXPECT_EQ(reply.err.text(), want);
    EXPECT_LT(took, std::min(c.limit, milliseconds(500)) + milliseconds(1500));
  }
}

}  // namespace
}  // namespace platform::http
