// The engine's authorisation-code flow: its listener, its log lines and the code exchange.
#include "rclone_fs/engine/oauth_flow.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/stdlog/log_sink.h"
#include "rclone_fs/engine/rc_transport.h"
#include "tests/support/fake_server.h"
#include "tests/support/ports.h"
#include "tests/support/raw_client.h"
#include "tests/support/waits.h"

namespace rclone_fs::engine {
namespace {

using namespace std::chrono_literals;
using testsupport::Await;
using testsupport::FakeServer;
using testsupport::RawClient;
using testsupport::ScopedEnv;
using Clock = std::chrono::steady_clock;

// Runs RunOAuthFlow on a second thread while the test plays the browser. The flow takes its port
// from the environment and its client settings from options_, and a fake provider answers the
// token request. WaitForLink reads the state from the captured log, and Get sends requests to the
// listener. Most tests follow that order, then read the flow's result and check that the port no
// longer answers.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_.Get("/authorize", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location",
                     req.get_param_value("redirect_uri") +
                         "?code=the-code&hostname=h.example&state=" + req.get_param_value("state"));
    });
    provider_.Post("/token", FakeServer::Reply(200, R"({"access_token":"at","token_type":"bearer",
        "refresh_token":"rt","expires_in":3600})"));
    // No client ID or secret is set by default, so the flow leaves both out of its requests unless
    // a test adds them.
    options_.OAuth2Config = std::make_shared<OAuth2Config>();
    options_.OAuth2Config->AuthURL = provider_.base() + "/authorize";
    options_.OAuth2Config->TokenURL = provider_.base() + "/token";
    options_.OAuth2Config->RedirectURL = Listener() + "/";
    options_.OAuth2Config->Scopes = {"s1", "s2"};
  }

  std::string Listener() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A flow on its own thread; it ends by itself within 10 s, whatever the test does.
  std::future<Result<std::string>> Start(const Context& ctx,
                                         std::chrono::milliseconds limit = 10s) {
    // The limit bounds the flow even under a context that never ends, so the future's blocking
    // destructor cannot hang a test.
    auto [bounded, cancel] = Context::WithTimeout(ctx, limit);
    cancels_.push_back(cancel);
    return std::async(std::launch::async,
                      [this, bounded = bounded] { return RunOAuthFlow(bounded, options_); });
  }
  static Result<std::string> Outcome(std::future<Result<std::string>>& flow) {
    return Await(flow, 8s, "the flow");
  }
  // The state of the link line, once the prompt followed it.
  std::string WaitForLink() {
    const auto give_up = Clock::now() + 10s;
    while (Clock::now() < give_up) {
      {
        const std::string log = sink_.text();
        size_t prompt = log.find(kOAuthPrompt);
        if (prompt != std::string::npos) {
          // Only the text before the prompt is searched, so a link printed after the prompt fails
          // the test.
          std::string before = log.substr(0, prompt);
          size_t link = before.find(Listener() + "/auth?state=");
          EXPECT_NE(link, std::string::npos) << log;
          if (link == std::string::npos) return "";
          // 12 is the length of "/auth?state=". The state runs from there to the end of the line.
          size_t at = link + Listener().size() + 12;
          return before.substr(at, before.find('\n', at) - at);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    // A fatal assertion needs a void function, so the failure is recorded and the caller goes on
    // with an empty state.
    ADD_FAILURE() << "no link line";
    return "";
  }
  // Any HTTP status counts as a result, 400 and 307 included. An error means that no listener
  // answered, which the tests use as proof that the port is free.
  Result<RcReply> Get(const std::string& target) {
    RcTransportOptions o;
    o.port = port_;
    o.io_timeout = 10s;  // a listener that never answers fails the test
    RcTransport t(o);
    RcRequest r;
    r.target = target;
    return t.Send(Context(), r);
  }

  testsupport::ReservedLoopbackPort reserved_;
  // Initialised from reserved_ and read by port_env_, so these three members must keep their
  // order.
  int port_ = reserved_.port();
  ScopedEnv port_env_{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(port_)};
  FakeServer provider_;
  // Shared with the flow's thread, which reads CheckAuth only after a code has arrived. A test may
  // therefore set it while the flow waits, as long as it does so before sending the code.
  OAuthOptions options_;
  platform::stdlog::LogSink sink_;
  std::vector<platform::context::CancelFunc> cancels_;
};

TEST_F(FlowTest, TheBrowserIsSentToTheProviderAndTheCodeIsExchanged) {
  // The spaces show the form encoding: "my client" must arrive as "my+client" in both the link and
  // the exchange.
  options_.OAuth2Config->ClientID = "my client";
  options_.OAuth2Config->ClientSecret = "my secret";
  std::map<std::string, std::string> checked;
  // Runs on the flow's thread, so `checked` is read only after the flow's result is in. The
  // changed URL shows that the exchange uses the settings as the check left them.
  options_.CheckAuth = [&](OAuth2Config& config, const AuthResult& auth) {
    checked = auth.Form;
    config.TokenURL += "?checked=1";
    return Error();
  };
  auto flow = Start(Context());
  std::string state = WaitForLink();
  // 16 random bytes give 32 hex digits. The assertion also stops the test when WaitForLink
  // returned an empty state.
  ASSERT_EQ(state.size(), 32u);

  auto wrong = Get("/auth?state=other");
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(wrong.value.status, 400);
  auto auth = Get("/auth?state=" + state);
  ASSERT_TRUE(auth.ok());
  ASSERT_EQ(auth.value.status, 307);
  // Pins the parameter order of AuthCodeUrl. The scopes "s1" and "s2" are joined by a space, which
  // is encoded as "+".
  EXPECT_EQ(*auth.value.Header("Location"),
            provider_.base() +
                "/authorize?client_id=my+client&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(port_) + "%2F&response_type=code&scope=s1+s2&state=" + state);
  // Only a request with the flow's state counts: the others are refused and the flow waits on.
  for (const char* stray : {"/?code=x&state=other", "/", "/?state=other", "/?code=x"}) {
    auto reply = Get(stray);
    ASSERT_TRUE(reply.ok()) << stray;
    EXPECT_EQ(reply.value.status, 400) << stray;
  }
  // What the provider's redirect would bring.
  auto done = Get("/?code=the-code&hostname=h.example&state=" + state);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done.value.status, 200);

  auto token = Outcome(flow);
  ASSERT_TRUE(token.ok()) << token.err.text();
  EXPECT_EQ(checked["hostname"], "h.example");
  auto json = nlohmann::json::parse(token.value);
  EXPECT_EQ(json["access_token"], "at");
  EXPECT_EQ(json["refresh_token"], "rt");
  // The provider's own spelling is kept; "Bearer" is only the default for a reply without a type.
  EXPECT_EQ(json["token_type"], "bearer");
  // The value depends on the clock, so only its presence is checked.
  EXPECT_TRUE(json.contains("expiry"));
  // The redirect was read but not followed, so the exchange is the last request the provider saw.
  auto exchange = provider_.seen().back();
  EXPECT_EQ(exchange.target, "/token?checked=1");
  EXPECT_EQ(exchange.body,
            "grant_type=authorization_code&code=the-code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(port_) + "%2F&client_id=my+client&client_secret=my+secret");
  EXPECT_EQ(sink_.text().find("the-code"), std::string::npos);  // no code in the log
}

// Each case ends the flow at a later stage: in the listener's answer, in the check, then in the
// exchange.
TEST_F(FlowTest, EndingsAndFailures) {
  struct Case {
    const char* what;
    std::function<void(const std::string& state)> act;
    std::string want;
  } cases[] = {
      {"a request with the state and no code (cancel)",
       [this](const std::string& state) { (void)Get("/?state=" + state); },
       "no code returned by the authorisation"},
      {"a refusing check",
       [this](const std::string& state) {
         // Set before the code is sent, because the flow reads CheckAuth as soon as the code has
         // arrived.
         options_.CheckAuth = [](OAuth2Config&, const AuthResult&) {
           return Error::New("check refused");
         };
         (void)Get("/?code=c&state=" + state);
       },
       "check refused"},
      {"a refused exchange",
       [this](const std::string& state) {
         // The reply holds a marker, and the exact error text expected shows that the body is not
         // quoted. It stays registered for the rest of the test, so a case that needs a good token
         // must come before this one.
         provider_.Post("/token", FakeServer::Reply(400, R"({"error":"the-secret-echo"})"));
         (void)Get("/?code=c&state=" + state);
       },
       "failed to get token: HTTP status 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, WaitForLink would find the previous case's prompt and return a state that no
    // longer counts.
    sink_.clear();
    // Removes the check set by the refusing case, which would otherwise end the next flow before
    // its exchange.
    options_.CheckAuth = nullptr;
    auto flow = Start(Context());
    std::string state = WaitForLink();
    c.act(state);
    auto token = Outcome(flow);
    EXPECT_EQ(token.err.text(), c.want);
    // The port is free again at once.
    auto after = Get("/");
    // The listener stops before RunOAuthFlow returns, so no wait is needed here.
    EXPECT_FALSE(after.ok());
  }
}

TEST_F(FlowTest, TheContextEndsAWaitingFlowAndABusyPortRefusesASecond) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto first = Start(ctx);
  WaitForLink();
  // The mark is set before the link is printed, so it is in place once WaitForLink returns.
  EXPECT_EQ(OwnListenerPort(), port_);
  // 200 ms is shorter than the 3 s for which StartListener retries a busy port, so the second flow
  // ends with its context's error and not with "is in use".
  auto [short_ctx, short_cancel] = Context::WithTimeout(Context(), 200ms);
  auto second = RunOAuthFlow(short_ctx, options_);
  EXPECT_EQ(second.err.text(), "context deadline exceeded");
  const std::string log = sink_.text();  // the second never served: one link line only
  // The first and the last match are the same, so there is exactly one link.
  EXPECT_EQ(log.find("state="), log.rfind("state=")) << log;
  cancel();
  EXPECT_EQ(Outcome(first).err.text(), "context canceled");
  EXPECT_FALSE(Get("/").ok());
  EXPECT_EQ(OwnListenerPort(), std::nullopt);
}

// A flow whose context ended before it served stays silent: the next flow's state search may be
// reading the log already, and would take the dead flow's link.
TEST_F(FlowTest, AFlowWhoseContextHasEndedPrintsNoLink) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  // The listener still binds, as the port is free. The flow then sees the ended context and
  // returns before it prints.
  EXPECT_EQ(RunOAuthFlow(ctx, options_).err, platform::context::Canceled());
  EXPECT_EQ(sink_.text(), "");
  EXPECT_FALSE(Get("/").ok());  // the port is free
}

// Stopping the listener must not wait for clients that never finish their requests.
TEST_F(FlowTest, TheFlowEndsOnTimeWhileClientsHoldItsConnections) {
  auto flow = Start(Context(), 1500ms);
  const auto start = Clock::now();
  WaitForLink();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawClient>(port_));
    // The request line has no end, so the listener can neither answer it nor take a state from it.
    slow.back()->Send("GET /auth?state=");  // and never more
  }
  EXPECT_EQ(Outcome(flow).err.text(), "context deadline exceeded");
  // The flow's limit is 1.5 s, which leaves as much again for stopping the listener with 20
  // unfinished requests.
  EXPECT_LT(Clock::now() - start, 3s);
  for (auto& c : slow) {
    bool closed = false;
    c->ReadToEnd(1s, &closed);
    EXPECT_TRUE(closed) << "a connection outlived the flow";
  }
  EXPECT_FALSE(Get("/").ok());  // the port is free
}

}  // namespace
}  // namespace rclone_fs::engine
