// The authorisation callback handler: its forwarding to the local listener.
#include <gtest/gtest.h>

#include "rclone_fs/client/cloud_disk_store/oauth_test_support.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    listener_.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 307;
      // Exactly as sent: an escaped "&" must reach the browser escaped.
      res.set_header("Location",
                     "https://relay.test/auth2/getAuthorize?org_auth_url=https://p/a"
                     "&state=" +
                         httplib::detail::encode_query_param(req.get_param_value("state")));
      res.set_header("X-Listener", "yes");
    });
  }

  FakeServer listener_;
  ScopedEnv port_{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(listener_.port())};
  CloudDiskStore store_{{}};
  WebServer web_{store_.GetAuthHandel()};
};

TEST_F(HandlerTest, ForwardsToTheListenersAuthWithTheStateAlone) {
  struct Case {
    const char* what;
    std::string target;  // at the web server
    std::string state;   // as the listener must see it
  } cases[] = {
      {"plain", "/oauth/callback?state=abc", "abc"},
      {"reserved characters", "/x?state=a%26b%23c%2Bd", "a&b#c+d"},
      {"other paths and keys", "/some/where/else?x=1&state=s1&code=zzz", "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = listener_.seen().size();
    auto reply = RawGet(web_.base() + c.target);
    ASSERT_OK(reply.err);
    EXPECT_EQ(reply.value.status, 307);
    ASSERT_NE(reply.value.Header("X-Listener"), nullptr);
    const std::string* location = reply.value.Header("Location");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(*location, "https://relay.test/auth2/getAuthorize?org_auth_url=https://p/a&state=" +
                             httplib::detail::encode_query_param(c.state));
    auto seen = listener_.seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().path, "/auth");
    EXPECT_EQ(seen.back().params.size(), 1u);
    EXPECT_EQ(seen.back().params.find("state")->second, c.state);
    EXPECT_EQ(seen.back().headers.find("Host")->second,
              "127.0.0.1:" + std::to_string(listener_.port()));
  }
}

TEST_F(HandlerTest, MethodBodyAndHeadersGoOnAsTheyCame) {
  listener_.Post("/auth", FakeServer::Reply(403, "refused here"));
  httplib::Client client(web_.base());
  auto reply = client.Post("/cb?state=s2&x=1", {{"X-From-Browser", "b"}}, "a=1&b=2",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);  // the listener's answer, whatever it is
  EXPECT_EQ(reply->body, "refused here");
  auto seen = listener_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/auth?state=s2");
  EXPECT_EQ(seen[0].body, "a=1&b=2");
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("X-From-Browser"), "b");
  EXPECT_EQ(header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HandlerTest, AMissingOrEmptyStateReachesNoListener) {
  for (const char* target : {"/cb", "/cb?state=", "/cb?other=1"}) {
    SCOPED_TRACE(target);
    auto reply = RawGet(web_.base() + target);
    ASSERT_OK(reply.err);
    EXPECT_EQ(reply.value.body, "error: state is empty");
  }
  EXPECT_TRUE(listener_.seen().empty());
}

TEST(HandlerDownTest, NoListenerGives502AndNoError) {
  testsupport::ClosedPort closed;
  ScopedEnv port{"VELMORA_OAUTH_LISTENER_PORT", closed.base().substr(17)};
  CloudDiskStore store{{}};
  auto handler = store.GetAuthHandel();
  httplib::Request req;
  req.method = "GET";
  req.params.emplace("state", "abc");
  httplib::Response res;
  platform::http::RequestContext c(req, res);
  auto [result, err] = handler(c);
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(res.status, 502);
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
