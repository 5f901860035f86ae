/*
 * Exercises the token and user-info calls against a local fake HTTP server. The fixture points the
 * base-address environment variable at that server; a test then installs a canned reply, makes the
 * call, and checks both the returned value or error text and the query string the server recorded.
 * Deadlines depend on the current time, so the tests read the clock before and after a call and
 * accept the range between the two readings.
 */
#include "baidupan/auth/auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "tests/support/fake_server.h"
#include "tests/support/ok.h"

namespace baidupan::auth {
namespace {
using testsupport::FakeServer;
using testsupport::ScopedEnv;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A fake Baidu open API and a client pointed at it.
class BaiduAuthTest : public ::testing::Test {
 protected:
  BaiduAuthTest() : base_("VELMORA_BAIDU_OPENAPI_BASE_URL", server_.base()) {}

  void TokenReply(int status, const std::string& body) {
    server_.Get("/oauth/2.0/token", FakeServer::Reply(status, body));
  }
  // Gives the text after the first "?" of the newest request, still percent-encoded, or "" when
  // nothing was sent. A target without "?" comes back whole, because npos + 1 wraps to 0.
  std::string LastQuery() const {
    const auto seen = server_.seen();
    if (seen.empty()) return "";
    const std::string& target = seen.back().target;
    return target.substr(target.find('?') + 1);
  }

  // The order of these members matters: base_ is initialised from server_.base(), so server_ has
  // to be constructed first. Destruction runs in reverse, so the variable is given up before the
  // server goes.
  FakeServer server_;
  ScopedEnv base_;
  const Auth auth_{"cid", "s3cret"};
};

TEST_F(BaiduAuthTest, OAuthUrlIsBuiltWithoutSending) {
  // Keys are expected in alphabetical order and values form-encoded: the space in "st 1" becomes
  // "+", and the comma between the scopes becomes %2C.
  EXPECT_EQ(auth_.OAuthUrl("https://relay.example/velmora/db.php", "st 1"),
            server_.base() +
                "/oauth/2.0/authorize?client_id=cid&confirm_login=1&redirect_uri=https%3A%2F%2F"
                "relay.example%2Fvelmora%2Fdb.php&response_type=code&scope=basic%2Cnetdisk&"
                "state=st+1");
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(BaiduAuthTest, CodeExchangeGivesTokenWithDeadlineFifteenDaysEarly) {
  TokenReply(200, R"({"access_token":"AT","refresh_token":"RT","expires_in":2592000,)"
                  R"("scope":"basic netdisk","session_key":"k"})");
  // 2592000 s (30 days) less the 1296000 s margin leaves 1296000 s, counted from a moment between
  // these two readings.
  const int64_t before = Now();
  auto got = auth_.Token("c/1", "https://relay.example/velmora/db.php");
  const int64_t after = Now();
  ASSERT_OK(got);
  EXPECT_EQ(got.value.AccessToken, "AT");
  EXPECT_EQ(got.value.RefreshToken, "RT");
  EXPECT_GE(got.value.Deadline, before + 1296000);
  EXPECT_LE(got.value.Deadline, after + 1296000);
  // The "/" in the code "c/1" has to arrive as %2F, and the client secret travels in the query
  // string of this request.
  EXPECT_EQ(LastQuery(),
            "client_id=cid&client_secret=s3cret&code=c%2F1&grant_type=authorization_code&"
            "redirect_uri=https%3A%2F%2Frelay.example%2Fvelmora%2Fdb.php");
}

TEST_F(BaiduAuthTest, RefreshWithoutExpiryGivesADeadlineAlreadyPast) {
  TokenReply(200, R"({"access_token":"AT2","refresh_token":"RT2"})");
  // A missing expires_in counts as 0, so only the margin is left: the deadline lies 1296000 s
  // before now.
  const int64_t before = Now();
  auto got = auth_.RefreshToken("old&rt");
  ASSERT_OK(got);
  EXPECT_EQ(got.value.AccessToken, "AT2");
  EXPECT_GE(got.value.Deadline, before - 1296000);
  EXPECT_LE(got.value.Deadline, Now() - 1296000);
  // The "&" inside the token must become %26; sent raw it would end the value at "old" and start
  // another parameter.
  EXPECT_EQ(LastQuery(),
            "client_id=cid&client_secret=s3cret&grant_type=refresh_token&refresh_token=old%26rt");
}

// now + expires_in - 15 days; the largest deadline there is where that sum passes the top.
TEST_F(BaiduAuthTest, DeadlineAtTheExtremesOfTheExpiry) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // With kMax the sum passes the top of int64 and is held at kMax. With kMin it still fits, since
  // the current time is larger than the 15 days taken off. The value -2592000 gives a deadline
  // 3888000 s in the past.
  for (int64_t expires_in : {kMax, kMin, int64_t{2592000}, int64_t{-2592000}}) {
    SCOPED_TRACE(expires_in);
    TokenReply(200, R"({"access_token":"A","refresh_token":"R","expires_in":)" +
                        std::to_string(expires_in) + "}");
    const int64_t before = Now();
    auto got = auth_.RefreshToken("rt");
    const int64_t after = Now();
    ASSERT_TRUE(got.ok()) << got.err.text();
    if (expires_in == kMax) {
      EXPECT_EQ(got.value.Deadline, kMax);
    } else {
      // The margin is taken off the clock reading first, which leaves a positive number. Starting
      // from kMin - 1296000 instead would overflow in the test itself.
      EXPECT_GE(got.value.Deadline, before - 1296000 + expires_in);
      EXPECT_LE(got.value.Deadline, after - 1296000 + expires_in);
    }
  }
}

// Runs each bad reply through both the code exchange and the refresh, which must fail alike and
// differ only in the method name that opens the message for a bad status.
TEST_F(BaiduAuthTest, TokenFailuresComeWithTheEmptyToken) {
  struct Case {
    int status;
    std::string body;
    std::string want_text;  // exact, or a prefix when want_prefix
    bool want_prefix;
  };
  // In the first case the error has an empty text and is still an error, so callers have to test
  // ok() and not the text. The parser's message is matched by prefix only, as its remainder is the
  // library's wording.
  const Case cases[] = {
      {200, R"({"error":"invalid_grant"})", "", false},
      {200, R"({"error":"invalid_grant","error_description":"code used"})", "code used", false},
      {400, "{}", "HttpStatusCode is not equal to 200, resp[{StatusCode:400 Header:map[", true},
      {200, "<html>busy</html>", "[json.exception.parse_error", true},
  };
  for (const auto& c : cases) {
    TokenReply(c.status, c.body);
    for (const bool refresh : {false, true}) {
      auto got = refresh ? auth_.RefreshToken("rt") : auth_.Token("code", "https://r/x");
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.value, Token{}) << c.body;
      std::string want = c.want_text;
      // Only the status error names the method; Baidu's own description and the parser's message
      // are passed on without it.
      if (c.status != 200) want = (refresh ? "RefreshToken " : "Token ") + want;
      if (c.want_prefix) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(got.err.text().rfind(want, 0), 0u) << got.err.text();
      } else {
        EXPECT_EQ(got.err.text(), want);
      }
      if (c.status == 400) {
        // The body is printed as decimal byte values: "{" is 123 and "}" is 125.
        EXPECT_TRUE(got.err.text().ends_with("Body:[123 125]}]")) << got.err.text();
      }
    }
  }
}

TEST_F(BaiduAuthTest, TransportFailureNamesNoSecret) {
  testsupport::ClosedPort closed_port;
  // Overrides the fixture's variable for this test. auth_ already exists by now, so the failures
  // below also show that the address is looked up at the call and not kept from construction.
  ScopedEnv base("VELMORA_BAIDU_OPENAPI_BASE_URL", closed_port.base());
  auto got = auth_.Token("code", "https://r/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err.text().rfind("Token Get failed, err:GET http://127.0.0.1:", 0), 0u)
      << got.err.text();
  // The secret is part of the query that was being sent, so an error quoting the full URL would
  // leak it into logs.
  EXPECT_EQ(got.err.text().find("s3cret"), std::string::npos);
  auto refresh = auth_.RefreshToken("rt");
  EXPECT_EQ(refresh.err.text().rfind("RefreshToken Get failed, err:", 0), 0u);
  auto info = auth_.UserInfo("AT");
  EXPECT_EQ(info.err.text().rfind("UserInfo Get failed, err:", 0), 0u);
}

TEST_F(BaiduAuthTest, UserInfoReturnsTheRecordBesideBaidusError) {
  server_.Get("/rest/2.0/passport/users/getInfo", FakeServer::Reply(200, R"({
      "openid":"o","unionid":"u","userid":"42","username":"ann","securemobile":188,
      "portrait":"p","is_bind_mobile":"1","is_realname":"0","errno":0,"extra":{}})"));
  auto ok = auth_.UserInfo("A T");
  ASSERT_OK(ok);
  EXPECT_EQ(ok.value.UserName, "ann");
  EXPECT_EQ(ok.value.SecureMobile, 188);
  EXPECT_EQ(ok.value.IsBindMobile, "1");
  EXPECT_EQ(LastQuery(), "access_token=A+T&get_unionid=1");

  server_.Get("/rest/2.0/passport/users/getInfo",
              FakeServer::Reply(200, R"({"errno":-6,"errmsg":"Invalid Bduss","userid":"42"})"));
  // A non-zero errno under status 200 yields both: the error takes its text from errmsg, and the
  // record keeps the fields that were decoded.
  auto bad = auth_.UserInfo("AT");
  EXPECT_EQ(bad.err.text(), "Invalid Bduss");
  EXPECT_EQ(bad.value.UserID, "42");
  EXPECT_EQ(bad.value.ErrorCode, -6);

  server_.Get("/rest/2.0/passport/users/getInfo", FakeServer::Reply(403, R"({"userid":"42"})"));
  auto denied = auth_.UserInfo("AT");
  EXPECT_EQ(denied.err.text().rfind("UserInfo HttpStatusCode is not equal to 200, resp[", 0), 0u);
  // With a status other than 200 the body is not decoded into the record, so the userid it
  // contains must not show up.
  EXPECT_EQ(denied.value.UserID, "");
}

}  // namespace
}  // namespace baidupan::auth
