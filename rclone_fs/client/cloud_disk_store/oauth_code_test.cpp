// The state capture from the standard log and the code hand-over from the relay to the listener.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "platform/stdlog/log_sink.h"
#include "rclone_fs/client/cloud_disk_store/oauth_capture.h"
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/oauth_test_support.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"
#include "rclone_fs/engine/oauth_flow.h"
#include "tests/support/waits.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

using namespace std::chrono_literals;
namespace stdlog = platform::stdlog;

using stdlog::LogSink;

class StateSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { OAuthTiming().poll = 20ms; }

  std::future<Result<std::string>> Search(const Context& ctx) {
    return std::async(std::launch::async,
                      [this, ctx] { return OAuthTestAccess::getOauthState(store_, ctx); });
  }
  // Waits until the search's capture is in place (a line written now reaches it).
  void WaitForCapture(LogSink& sink) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
      const std::string probe = "probe-" + std::to_string(i) + "\n";
      stdlog::Print(probe);
      if (sink.text().find(probe) == std::string::npos) return;
      std::this_thread::sleep_for(2ms);
    }
    FAIL() << "the capture never began";
  }

  LogSink sink_;
  CloudDiskStore store_{{}};
};

TEST_F(StateSearchTest, TheLinkLineBeforeThePromptGivesTheState) {
  auto [ctx, cancel] = Context::WithTimeout(Context(), 10s);
  auto search = Search(ctx);
  WaitForCapture(sink_);
  stdlog::Print("a state=notalink line");
  stdlog::Print("http://127.0.0.1:1/ without the marker");
  stdlog::Print("go to the following link: http://127.0.0.1:5/auth?state=ab&c d#+ ");
  EXPECT_EQ(search.wait_for(100ms), std::future_status::timeout);  // no prompt yet
  stdlog::Print(engine::kOAuthPrompt);
  auto state = testsupport::Await(search, 5s, "the state search");
  ASSERT_OK(state.err);
  EXPECT_EQ(state.value, "ab&c d#+ ");  // the rest of the line, trailing characters included
  stdlog::Print("after the capture");
  EXPECT_NE(sink_.text().find("after the capture"), std::string::npos);
  EXPECT_EQ(sink_.text().find("state="), std::string::npos);  // captured lines are not passed on
}

TEST_F(StateSearchTest, APromptWithoutLinkIsConsumedAndTheSearchEndsWithItsContext) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto search = Search(ctx);
  WaitForCapture(sink_);
  stdlog::Print(engine::kOAuthPrompt);
  std::this_thread::sleep_for(500ms);  // many looks: the prompt has been read and consumed
  stdlog::Print("http://127.0.0.1:5/auth?state=late");
  EXPECT_EQ(search.wait_for(200ms), std::future_status::timeout);  // still searching
  cancel();
  auto state = testsupport::Await(search, 5s, "the state search");
  EXPECT_EQ(state.err.text(), "cancel get oauth state: context canceled");
  stdlog::Print("back on the previous output");
  EXPECT_NE(sink_.text().find("back on the previous output"), std::string::npos);
}

TEST(LogCaptureTest, OverlappingCapturesEachGetTheirLinesAndTheOutputComesBack) {
  LogSink sink;
  auto first = LogCapture::Start();
  ASSERT_OK(first.err);
  stdlog::Print("one");
  auto second = LogCapture::Start();
  ASSERT_OK(second.err);
  stdlog::Print("two");
  first.value.reset();  // the first ends while the second lives on
  stdlog::Print("three");
  auto wait_for = [](LogCapture& c, const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (c.Unread().find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    return c.Unread();
  };
  std::string seen = wait_for(*second.value, "three");
  EXPECT_EQ(seen.find("one"), std::string::npos);
  EXPECT_NE(seen.find("two"), std::string::npos);
  EXPECT_NE(seen.find("three"), std::string::npos);
  auto line = second.value->TakeLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->substr(line->size() - 3), "two");
  second.value.reset();
  stdlog::Print("four");
  EXPECT_EQ(sink.text().find("one"), std::string::npos);
  EXPECT_NE(sink.text().find("four"), std::string::npos);
}

TEST(LogCaptureTest, AfterTwoCapturesInARowTheLogWritesToItsOwnOutputAgain) {
  LogSink sink;
  for (int i = 0; i < 2; ++i) {
    auto capture = LogCapture::Start();
    ASSERT_OK(capture.err);
    stdlog::Print("captured");
  }
  // On a thread of its own: a log left writing into itself would hold the writer for good.
  auto written = std::make_shared<std::promise<void>>();
  std::thread([written] {
    stdlog::Print("after the captures");
    written->set_value();
  }).detach();
  ASSERT_EQ(written->get_future().wait_for(5s), std::future_status::ready)
      << "a line written after the captures never came back from the log";
  EXPECT_NE(sink.text().find("after the captures"), std::string::npos);
  EXPECT_EQ(sink.text().find("captured"), std::string::npos);
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OAuthTiming().poll = 20ms;
    own_.emplace(listener_.port());  // stands in for a running flow's listener
    listener_.Post("/", FakeServer::Reply(200, "ok"));
    listener_.Get("/", FakeServer::Reply(400, "no code"));
    // A relay whose code arrives at the fourth query, with its own copy of the state.
    relay_.Get("/auth2/getCode", [this](const httplib::Request&, httplib::Response& res) {
      if (++queries_ < 4) {
        static const char* const kNotYet[] = {"null", R"({"code":"c1"})", R"({"state":"s"})"};
        res.set_content(kNotYet[queries_ - 1], "text/plain");
        return;
      }
      res.status = 500;  // the status is not judged
      res.set_content(R"({"code":"the-code","state":"relay-copy","hostname":"h.example"})",
                      "application/json");
    });
  }

  FakeServer relay_, listener_;
  std::optional<engine::OwnListenerMark> own_;
  std::atomic<int> queries_{0};
  ScopedEnv relay_env_{"VELMORA_RELAY_BASE_URL", relay_.base()};
  // The configured port: without a flow of this process, whoever serves it is a stranger.
  ScopedEnv port_env_{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(listener_.port())};
  CloudDiskStore store_{{}};
};

TEST_F(HandOverTest, TheCodeReachesTheListenerWithTheEnginesState) {
  auto [ctx, cancel] = Context::WithTimeout(Context(), 10s);
  ASSERT_OK(OAuthTestAccess::getCodeForward(store_, ctx, "st&te=1"));
  EXPECT_EQ(queries_, 4);
  auto seen = relay_.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].target, "/auth2/getCode?state=st%26te%3D1");
  auto posted = listener_.seen();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "code=the-code&state=st%26te%3D1&hostname=h.example");
}

TEST_F(HandOverTest, Failures) {
  testsupport::ClosedPort closed;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string want_prefix;
  } cases[] = {
      {"relay body not JSON",
       [&] { relay_.Get("/auth2/getCode", FakeServer::Reply(502, "<html>bad gateway</html>")); },
       "Failed to get oauth result: Failed to get oauth code: Failed to unmarshal oauth code: "},
      {"relay field that is not a text",
       [&] {
         relay_.Get("/auth2/getCode",
                    FakeServer::Reply(200, R"({"code":12345,"state":"s","hostname":""})"));
       },
       "Failed to get oauth result: Failed to get oauth code: Failed to unmarshal oauth code: "},
      {"relay unreachable", [&] { setenv("VELMORA_RELAY_BASE_URL", closed.base().c_str(), 1); },
       "Failed to get oauth result: Failed to get oauth code: Failed to get oauth code: GET " +
           closed.base() + "/auth2/getCode: "},
      {"listener unreachable", [&] { own_.emplace(closed.port()); },
       "Failed to post oauth result: POST " + closed.base() + "/: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    setenv("VELMORA_RELAY_BASE_URL", relay_.base().c_str(), 1);
    setenv("VELMORA_OAUTH_LISTENER_PORT", std::to_string(listener_.port()).c_str(), 1);
    queries_ = 3;  // the code is there at the next query
    c.arrange();
    auto [ctx, cancel] = Context::WithTimeout(Context(), 30s);
    Error err = OAuthTestAccess::getCodeForward(store_, ctx, "s");
    EXPECT_EQ(err.text().rfind(c.want_prefix, 0), 0u) << err.text();
    EXPECT_EQ(err.text().find("the-code"), std::string::npos) << err.text();
  }
  EXPECT_TRUE(listener_.seen().empty());
}

// Once no flow of this process serves the listener's port, any local user may: neither the code
// nor the end of a flow goes there. This process's own listener hears both.
TEST_F(HandOverTest, OnlyThisProcesssOwnListenerIsSentAnything) {
  own_.reset();
  queries_ = 3;  // the code is there at the next query
  auto [ctx, cancel] = Context::WithTimeout(Context(), 10s);
  EXPECT_EQ(OAuthTestAccess::getCodeForward(store_, ctx, "s").text(),
            "Failed to post oauth result: no authorisation listener of this process is running");
  OAuthTestAccess::cancel(store_, "s");
  EXPECT_TRUE(listener_.seen().empty());

  own_.emplace(listener_.port());
  queries_ = 3;
  ASSERT_OK(OAuthTestAccess::getCodeForward(store_, ctx, "s"));
  OAuthTestAccess::cancel(store_, "s&1");
  auto seen = listener_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].body, "POST code=the-code&state=s&hostname=h.example");
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "GET /?state=s%261");
}

TEST_F(HandOverTest, PollingEndsWithTheContext) {
  relay_.Get("/auth2/getCode", FakeServer::Reply(200, R"({"code":"","state":""})"));
  auto [ctx, cancel] = Context::WithTimeout(Context(), 1s);
  Error err = OAuthTestAccess::getCodeForward(store_, ctx, "s");
  EXPECT_EQ(err.text(),
            "Failed to get oauth result: cancel get oauth code: context deadline exceeded");
  EXPECT_GE(relay_.Count("/auth2/getCode"), 2u);  // polled again, not given up
  EXPECT_TRUE(listener_.seen().empty());
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
