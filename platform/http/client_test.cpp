// The HTTP client against a loopback server: what comes back, and where it stops reading.
#include "platform/http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace platform::http
