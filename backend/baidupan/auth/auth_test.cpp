/*
 * Tests the wait for a link code and the token exchange against one local server that plays both
 * the relay and Baidu. Environment variables point the code at that server, and a shortened second
 * makes long time-outs pass quickly. The cases cover answers that end the wait, answers that are
 * polled again, time-outs, interrupts and a failed exchange.
 */
#include "backend/baidupan/auth/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/fake_server.h"
#include "tests/support/ok.h"

namespace backend::baidupan::auth {
namespace {
using testsupport::FakeServer;
using testsupport::ScopedEnv;
using BaiduToken = ::baidupan::auth::Token;
using Clock = std::chrono::steady_clock;

// With it, a time-out of 120 seconds lasts 1.2 real seconds.
constexpr auto kSecond = std::chrono::milliseconds(10);  // one second of the waits, in tests

// One fake peer plays both the relay and Baidu's token endpoint.
class LinkCodeTest : public ::testing::Test {
 protected:
  // By default the relay answers with an empty body, which means "poll again", while the token
  // endpoint always succeeds; tests override whichever they need.
  LinkCodeTest()
      : relay_env_("VELMORA_RELAY_BASE_URL", server_.base()),
        baidu_env_("VELMORA_BAIDU_OPENAPI_BASE_URL", server_.base()),
        probe_env_("VELMORA_IP_PROBE_ADDRESS", "127.0.0.1:9") {
    SetSecondForTesting(kSecond);
    RelayAnswers(200, "");
    server_.Get("/oauth/2.0/token",
                FakeServer::Reply(200, R"({"access_token":"AT","refresh_token":"RT",)"
                                       R"("expires_in":2592000})"));
  }
  // The length of a second is process-wide, so it is put back for later tests.
  ~LinkCodeTest() override { SetSecondForTesting(std::chrono::seconds(1)); }

  void RelayAnswers(int status, std::string body, std::string type = "application/json") {
    server_.Post("/sync/db.php", FakeServer::Reply(status, std::move(body), std::move(type)));
  }
  size_t Polls() const { return server_.Count("/sync/db.php"); }
  size_t Exchanges() const { return server_.Count("/oauth/2.0/token"); }

  // Must stay ahead of the environment overrides: members are initialised in the order of
  // declaration, and two of them call server_.base().
  FakeServer server_;
  ScopedEnv relay_env_;
  ScopedEnv baidu_env_;
  ScopedEnv probe_env_;
  const ::baidupan::auth::Auth baidu_{"cid", "secret"};
};

TEST_F(LinkCodeTest, OneAnswerEndsTheWait) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string error;  // exact text, or a prefix ending in "parse_error"
  };
  // Only an action of exactly "0" means failure, so "00" and a missing action both give the code.
  // The 500 page fails as JSON, not because of its status.
  const Case cases[] = {
      {200, R"({"action":"1","type":"baidu","code":"abc"})", "abc", ""},
      {200, R"({"code":"no-action"})", "no-action", ""},
      {200, R"({"action":"00","code":"double-zero"})", "double-zero", ""},
      {200, R"({"action":"1"})", "", ""},
      {200, R"({"action":"0","code":"x"})", "", "fail to link"},
      {500, "<html><body>Internal Server Error</body></html>", "", "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    // The server's count runs on through all the cases, so each one compares against its own
    // starting point.
    const size_t polls_before = Polls();
    RelayAnswers(c.status, c.body, c.status == 200 ? "application/json" : "text/html");
    Auth link(baidu_);
    auto got = link.GetCode(120);
    EXPECT_EQ(Polls() - polls_before, 1u) << c.body;
    if (c.error.empty()) {
      ASSERT_OK(got) << c.body;
      EXPECT_EQ(got.value, c.code);
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      // rfind with position 0 matches only at the start, so the parser's long message needs just
      // its prefix here.
      EXPECT_EQ(got.err.text().rfind(c.error, 0), 0u) << got.err.text();
    }
  }
  const auto poll = server_.seen().back();
  EXPECT_EQ(poll.body, "localhost=127.0.0.1&tab=readinfo");
  EXPECT_EQ(poll.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  // GetCode on its own never contacts the token endpoint.
  EXPECT_EQ(Exchanges(), 0u);
}

TEST_F(LinkCodeTest, EmptyAnswersArePolledAgain) {
  std::atomic<int> polls{0};
  server_.Post("/sync/db.php", [&](const httplib::Request&, httplib::Response& res) {
    // The first two polls leave the body empty, so the wait must go on until the third.
    if (++polls >= 3) res.set_content(R"({"action":"1","code":"third"})", "application/json");
  });
  auto got = Auth(baidu_).GetCode(120);
  ASSERT_OK(got);
  EXPECT_EQ(got.value, "third");
  EXPECT_EQ(polls.load(), 3);
}

TEST_F(LinkCodeTest, TokenExchangesTheCodeAndATimeoutKeepsTheLastToken) {
  RelayAnswers(200, R"({"action":"1","code":"c/1"})");
  Auth link(baidu_);
  auto first = link.Token(120);
  ASSERT_OK(first);
  EXPECT_EQ(first.value.AccessToken, "AT");
  EXPECT_EQ(link.LastToken(), first.value);
  const auto exchange = server_.seen().back();
  EXPECT_EQ(exchange.params.find("code")->second, "c/1");
  EXPECT_EQ(exchange.params.find("redirect_uri")->second, server_.base() + "/velmora/db.php");

  // The same Auth is used again, so that a token from the first round exists and could be lost.
  RelayAnswers(200, "");  // nobody authorises any more
  const auto start = Clock::now();
  auto second = link.Token(120);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.err.text(), "get code timeout");
  EXPECT_EQ(second.value, BaiduToken{});
  // 120 shortened seconds are 1.2 s. The upper bound adds 3 real seconds for slow machines while
  // still catching a wait that ignores the deadline.
  EXPECT_GE(waited, 120 * kSecond);
  EXPECT_LT(waited, 120 * kSecond + std::chrono::seconds(3));
  // One poll belongs to the first Token call, so more than two means that the second call polled
  // repeatedly.
  EXPECT_GT(Polls(), 2u);
  EXPECT_EQ(Exchanges(), 1u);
  // The time-out ended GetCode before any exchange, so the stored token was not touched.
  EXPECT_EQ(link.LastToken(), first.value);
}

TEST_F(LinkCodeTest, AFailedExchangeEmptiesTheLastToken) {
  RelayAnswers(200, R"({"action":"1","code":"c"})");
  Auth link(baidu_);
  // Stores a real token first; without it, the empty one expected at the end would prove nothing.
  ASSERT_OK(link.Token(120));
  server_.Get("/oauth/2.0/token", FakeServer::Reply(400, R"({"error":"invalid_grant"})"));
  auto failed = link.Token(120);
  EXPECT_EQ(failed.err.text().rfind("Token HttpStatusCode is not equal to 200, resp[", 0), 0u)
      << failed.err.text();
  // Here the exchange did run, and its empty result replaces the earlier token, unlike after a
  // time-out.
  EXPECT_EQ(link.LastToken(), BaiduToken{});
}

TEST_F(LinkCodeTest, AnUnreachableRelayIsPolledUntilTheTimeout) {
  testsupport::ClosedPort closed_port;
  // Overrides the fixture's relay address for this test only, with a port where nothing listens.
  ScopedEnv relay("VELMORA_RELAY_BASE_URL", closed_port.base());
  const auto start = Clock::now();
  auto got = Auth(baidu_).Token(50);
  EXPECT_GE(Clock::now() - start, 50 * kSecond);  // polled on, not given up at the first refusal
  EXPECT_EQ(got.err.text(), "get code timeout");
  EXPECT_EQ(Exchanges(), 0u);
}

TEST_F(LinkCodeTest, InterruptEndsTheWait) {
  // A usable answer is waiting, so any poll made in spite of the interrupt would return the code
  // "never".
  RelayAnswers(200, R"({"action":"1","code":"never"})");
  Auth before(baidu_);
  // Set before the wait begins: the flag is remembered, and the first pass ends without a poll.
  before.Interrupt();
  auto got = before.GetCode(120);
  EXPECT_TRUE(got.err == InterruptError());
  EXPECT_EQ(got.err.text(), "InterruptError");
  EXPECT_EQ(Polls(), 0u);

  RelayAnswers(200, "");
  Auth during(baidu_);
  // Interrupts after about 50 ms, while the other thread is polling or pausing.
  std::thread stopper([&] {
    std::this_thread::sleep_for(5 * kSecond);
    during.Interrupt();
  });
  // At 10 ms a second this would last 1000 s, so coming back early can only be due to the
  // interrupt.
  auto stopped = during.GetCode(100000);  // would wait far longer than the test
  stopper.join();
  EXPECT_TRUE(stopped.err == InterruptError());
}

TEST_F(LinkCodeTest, NoLocalAddressMeansNoPoll) {
  // Replaces the fixture's probe address with one that makes the lookup of the local address fail;
  // GetCode needs that address for its form and returns before the first poll.
  ScopedEnv probe("VELMORA_IP_PROBE_ADDRESS", "255.255.255.255:53");
  auto got = Auth(baidu_).Token(120);
  EXPECT_EQ(got.err.text(), "IP Acquisition fail");
  EXPECT_EQ(Polls(), 0u);
}

}  // namespace
}  // namespace backend::baidupan::auth
