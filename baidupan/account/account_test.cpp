/*
 * Runs Account::Quota against a local fake server, or a closed port for the transport failure. The
 * base URL setting is redirected through an environment variable for the length of each test. The
 * tests check both what the server received and what the caller gets back, including the record
 * that comes along with an error.
 */
#include "baidupan/account/account.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "baidupan/log/log.h"
#include "tests/support/fake_server.h"
#include "tests/support/ok.h"

namespace baidupan::account {
namespace {
using testsupport::FakeServer;
using testsupport::ScopedEnv;

// The server is declared before the variable because members are initialised in declaration order
// and base_ needs the server's address. Destruction runs in reverse, so the variable's guard goes
// first.
class QuotaTest : public ::testing::Test {
 protected:
  QuotaTest() : base_("VELMORA_BAIDU_PAN_API_BASE_URL", server_.base()) {}
  void Reply(int status, const std::string& body) {
    server_.Get("/api/quota", FakeServer::Reply(status, body));
  }

  FakeServer server_;
  ScopedEnv base_;
};

TEST_F(QuotaTest, ReadsTheQuota) {
  Reply(200, R"({"errno":0,"total":1000,"used":400,"free":600,"expire":false,"request_id":9})");
  auto got = Account("A T&").Quota();
  ASSERT_OK(got);
  EXPECT_EQ(got.value.Total - got.value.Used, 600);
  EXPECT_EQ(got.value.Free, 600);
  EXPECT_FALSE(got.value.Expire);
  EXPECT_EQ(got.value.RequestID, 9u);
  const auto seen = server_.seen().back();
  EXPECT_EQ(seen.method, "GET");
  // Form encoding turns the space into "+" and "&" into "%26"; a raw "&" would end the
  // access_token pair early.
  EXPECT_EQ(seen.target, "/api/quota?access_token=A+T%26&checkexpire=1&checkfree=1");
  EXPECT_EQ(seen.params.find("access_token")->second, "A T&");
}

TEST_F(QuotaTest, AnEmptyTokenStillSendsItsPair) {
  Reply(200, R"({"errno":0})");
  ASSERT_OK(Account("").Quota());
  EXPECT_EQ(server_.seen().back().target, "/api/quota?access_token=&checkexpire=1&checkfree=1");
}

TEST_F(QuotaTest, BaiduErrorKeepsTheRecord) {
  // An empty "errmsg" still gives an error, since "errno" alone decides, and the decoded total of
  // 5 stays readable next to it.
  Reply(200, R"({"errno":-6,"errmsg":"","total":5})");
  auto got = Account("t").Quota();
  EXPECT_EQ(got.err.text(), "error_code:-6, error_msg:");
  EXPECT_EQ(got.value.ErrorCode, -6);
  EXPECT_EQ(got.value.Total, 5);
}

TEST_F(QuotaTest, BadStatusOrBodyFails) {
  Reply(503, "busy");
  auto unavailable = Account("t").Quota();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(unavailable.err.text().rfind("Quota HttpStatusCode is not equal to 200, respBody[{"
                                         "StatusCode:503 Header:map[",
                                         0),
            0u)
      << unavailable.err.text();
  // The body is printed as decimal byte values: 98 117 115 121 is "busy".
  EXPECT_TRUE(unavailable.err.text().ends_with("Body:[98 117 115 121]}]"));
  EXPECT_EQ(unavailable.value.Total, 0);

  // The second Reply on the same path takes the place of the 503 for the next request.
  Reply(200, R"({"total":7,"used":"many"})");
  auto mistyped = Account("t").Quota();
  EXPECT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.value.Total, 7);  // what the decoder filled in comes along
}

// Uses no fixture because the request must reach a port where nobody listens.
TEST(QuotaTransportTest, FailureIsLoggedOnceWithoutTheToken) {
  testsupport::ScratchDir scratch;
  testsupport::ClosedPort closed_port;
  ScopedEnv base("VELMORA_BAIDU_PAN_API_BASE_URL", closed_port.base());
  // The logger is global to the process, so the test sets it here and resets it at the end;
  // otherwise later tests would log to this scratch directory.
  log::Logger = log::NewLogger(scratch.path());

  auto got = Account("secret-token").Quota();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err.text().rfind("GET http://127.0.0.1:", 0), 0u) << got.err.text();
  EXPECT_EQ(got.value.Total, 0);

  const std::string text = testsupport::ReadFile(scratch / "baiduPan-log");
  // One newline in the log means exactly one line was written for the failed request.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(" level=info msg=\"httpclient.Get fail, err: " + got.err.text() + "\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  log::Logger.reset();
}

}  // namespace
}  // namespace baidupan::account
