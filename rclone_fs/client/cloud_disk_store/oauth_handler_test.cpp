// The authorisation callback handler: its forwarding to the local listener.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rclone_fs/client/cloud_disk_store/oauth_test_support.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"
#include "rclone_fs/engine/oauth_flow.h"
#include "tests/support/raw_client.h"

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
      res.set_header("Set-Cookie", "session=listener");
      res.set_header("Content-Security-Policy", "script-src *");
      res.set_content("<script>steal()</script>", "text/html");
    });
  }

  FakeServer listener_;
  engine::OwnListenerMark own_{listener_.port()};  // stands in for a running flow's listener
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

// Of the listener's reply only what the flow needs reaches the browser under the service's origin.
TEST_F(HandlerTest, OnlyStatusLocationAndPageComeBack) {
  auto reply = RawGet(web_.base() + "/cb?state=abc");
  ASSERT_OK(reply.err);
  EXPECT_EQ(reply.value.status, 307);
  EXPECT_NE(reply.value.Header("Location"), nullptr);
  ASSERT_NE(reply.value.Header("Content-Type"), nullptr);
  EXPECT_EQ(*reply.value.Header("Content-Type"), "text/html");
  EXPECT_EQ(reply.value.body, "<script>steal()</script>");
  for (const char* name : {"X-Listener", "Set-Cookie", "Content-Security-Policy"}) {
    EXPECT_EQ(reply.value.Header(name), nullptr) << name;
  }
}

// Of the browser's headers only those that serve a page go on; whatever else it holds for the
// service (credentials under any name, a front proxy's notes on the user) stays with the service.
TEST_F(HandlerTest, MethodBodyAndOnlyThePageHeadersGoOn) {
  listener_.Post("/auth", FakeServer::Reply(403, "refused here"));
  httplib::Client client(web_.base());
  const std::map<std::string, std::string> forwarded = {
      {"Accept", "text/html"}, {"Accept-Language", "de"}, {"User-Agent", "browser/1"}};
  const char* kept[] = {
      "Cookie",        "Authorization", "Proxy-Authorization", "X-Auth-Token", "X-CSRF-Token",
      "X-Api-Key",     "DPoP",          "X-Jwt-Assertion",     "Remote-User",  "X-Forwarded-For",
      "X-From-Browser"};
  httplib::Headers headers(forwarded.begin(), forwarded.end());
  for (const char* name : kept) headers.emplace(name, "secret");
  auto reply =
      client.Post("/cb?state=s2&x=1", headers, "a=1&b=2", "application/x-www-form-urlencoded");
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
  for (const auto& [name, value] : forwarded) EXPECT_EQ(header(name.c_str()), value) << name;
  EXPECT_EQ(header("Content-Type"), "application/x-www-form-urlencoded");
  for (const char* name : kept) EXPECT_EQ(header(name), "(none)") << name;
  std::set<std::string> names;  // but the listening server's own notes on the peer
  for (const auto& [name, value] : seen[0].headers) {
    if (name.find('_') == std::string::npos) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Accept-Language", "Content-Length",
                                          "Content-Type", "Host", "User-Agent"}));
}

// A control character in a value would reach the listener as a field it refuses: such a page
// header is left behind, and a body whose type holds one is refused here.
TEST_F(HandlerTest, ValuesWithControlCharactersGoNoFurther) {
  listener_.Post("/auth", FakeServer::Reply(200, "ok"));
  auto send = [&](const std::string& request) {
    testsupport::RawClient client(web_.port());
    client.Send(request);
    return client.ReadToEnd(std::chrono::seconds(10));
  };
  std::string reply = send(
      "GET /cb?state=s3 HTTP/1.1\r\nHost: h\r\nAccept: text/html\r\nUser-Agent: a\x01"
      "b\r\nAccept-Language: de\x7f\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 307 ", 0), 0u) << reply;
  auto seen = listener_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("Accept"), 1u);
  EXPECT_EQ(seen[0].headers.count("User-Agent"), 0u);
  EXPECT_EQ(seen[0].headers.count("Accept-Language"), 0u);

  reply = send(
      "POST /cb?state=s4 HTTP/1.1\r\nHost: h\r\nContent-Type: application/"
      "x-www-form-urlencoded\x01\r\nContent-Length: 3\r\nConnection: close\r\n\r\na=1");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
  EXPECT_EQ(listener_.seen().size(), 1u);
}

// Without a flow of this process, whoever serves the listener's port is a stranger: it gets
// nothing, and the browser a 502.
TEST(HandlerDownTest, AStrangerOnTheListenerPortGetsNothing) {
  FakeServer stranger;
  ScopedEnv port{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(stranger.port())};
  CloudDiskStore store{{}};
  WebServer web{store.GetAuthHandel()};
  auto reply = RawGet(web.base() + "/cb?state=abc");
  ASSERT_OK(reply.err);
  EXPECT_EQ(reply.value.status, 502);
  EXPECT_TRUE(stranger.seen().empty());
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
