// The engine's interactive creation of OAuth remotes with the real rclone, a provider faked on
// loopback, and the code handed to the listener as the provider's redirect would.
#include "rclone_fs/engine/oauth_create.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/stdlog/log_sink.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/oauth_flow.h"
#include "rclone_fs/engine/rc_transport.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/fake_server.h"
#include "tests/support/ports.h"
#include "tests/support/waits.h"

namespace rclone_fs::engine {
namespace {

using testsupport::FakeServer;
using testsupport::ScopedEnv;

// Drives CreateRemoteInteractive end to end against a token endpoint faked on loopback. The
// environment variables set by the members send each backend's token request to that endpoint and
// give the flow a reserved listener port. CreateAuthorised runs the creation on a second thread,
// learns the flow's state from the captured log, and sends the code to the listener over HTTP.
// Tests then compare the returned error and the stored config section.
class InteractiveCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetConfigPath(dir_ / "rclone.conf").ok());
    provider_.Post("/token", FakeServer::Reply(200, R"({"access_token":"at-1","token_type":"bearer",
        "refresh_token":"rt-1","expires_in":3600})"));
  }

  // Creates the remote while a user authorises: the code reaches the listener.
  Error CreateAuthorised(const std::string& name, const std::string& type,
                         const Parameters& params = {}) {
    // One test calls this several times on one fixture. A prompt left from the previous flow would
    // yield its dead state, which the new listener answers with 400.
    sink_.clear();
    // Bounded: without the code the creation ends by itself.
    auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::seconds(30));
    // The reference captures stay valid because a future from std::async blocks in its destructor
    // until the task has ended.
    auto created = std::async(std::launch::async, [&, ctx = ctx] {
      return CreateRemoteInteractive(ctx, name, type, params);
    });
    std::string state;
    // Shorter than the 30 s of the context, so a missing prompt is reported below before the
    // creation times out.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string log = sink_.text();
      // The flow prints the prompt after the link line, so once the prompt shows, the link line is
      // complete.
      if (log.find(kOAuthPrompt) == std::string::npos) continue;
      // Skips the six characters of "state=", so for "/auth?state=ab12" `at` points to the "a".
      size_t at = log.find("state=") + 6;
      state = log.substr(at, log.find('\n', at) - at);
    }
    EXPECT_FALSE(state.empty());
    RcTransportOptions o;
    o.port = port_;
    o.io_timeout = std::chrono::seconds(10);
    RcTransport listener(o);
    RcRequest code;
    code.target = "/?code=c&state=" + state;
    // Checks only that a reply came: a 400 is a reply too. A wrong state shows later, as a
    // creation that fails.
    EXPECT_TRUE(listener.Send(Context(), code).ok());
    return testsupport::Await(created, std::chrono::seconds(25), "the creation of " + name);
  }

  testing::ScratchDir dir_;
  // Declaration order matters from here on: port_ reads reserved_, port_env_ reads port_, and
  // token_urls_ reads the address of provider_.
  testsupport::ReservedLoopbackPort reserved_;
  int port_ = reserved_.port();
  ScopedEnv port_env_{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(port_)};
  FakeServer provider_;
  // "BOX", for example, sets VELMORA_TOKEN_URL_BOX to the provider's "/token".
  std::vector<std::unique_ptr<ScopedEnv>> token_urls_ = [this] {
    std::vector<std::unique_ptr<ScopedEnv>> v;
    for (const char* t : {"BOX", "DROPBOX", "DRIVE", "YANDEX", "PCLOUD"}) {
      v.push_back(std::make_unique<ScopedEnv>(std::string("VELMORA_TOKEN_URL_") + t,
                                              provider_.base() + "/token"));
    }
    return v;
  }();
  platform::stdlog::LogSink sink_;
};

// Four creations run in turn on one port, so each flow must free it for the next.
TEST_F(InteractiveCreateTest, TheBackendsThatFinishWithAToken) {
  ScopedEnv id{"VELMORA_OAUTH_CLIENT_ID_BOX", "box-client"};
  ScopedEnv secret{"VELMORA_OAUTH_CLIENT_SECRET_BOX", "box-secret"};
  struct Case {
    std::string type;
    Parameters params;
    std::map<std::string, std::string> want;  // besides type and token
  } cases[] = {
      {"box", {}, {{"client_id", "box-client"}, {"client_secret", "box-secret"}}},
      {"dropbox", {}, {}},
      {"drive", {{"scope", "drive"}}, {{"scope", "drive"}, {"team_drive", ""}}},
      {"yandex", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Error err = CreateAuthorised("r-" + c.type, c.type, c.params);
    ASSERT_TRUE(err.ok()) << err.text();
    auto section = ConfigGetSection("r-" + c.type);
    ASSERT_TRUE(section.ok());
    auto want = c.want;
    want["type"] = c.type;
    // The expiry depends on the clock, so the stored token is taken as it is here and its content
    // is checked separately below.
    want["token"] = section.value["token"];
    // Comparing the whole section also shows that the "config_..." answers added by
    // RunConfigDialogue are not stored.
    EXPECT_EQ(section.value, want);
    EXPECT_NE(want["token"].find("\"access_token\":\"at-1\""), std::string::npos) << want["token"];
  }
  // Box is the first case, so the first request seen is its exchange.
  std::string body = provider_.seen().front().body;
  EXPECT_NE(body.find("client_id=box-client&client_secret=box-secret"), std::string::npos) << body;
  EXPECT_EQ(sink_.text().find("at-1"), std::string::npos);  // no token in the log
}

// Exchange fails, so RunConfigDialogue returns its error and CreateRemote is never reached.
TEST_F(InteractiveCreateTest, ARefusedExchangeCreatesNothing) {
  provider_.Post("/token", FakeServer::Reply(401, R"({"error":"invalid_client"})"));
  Error err = CreateAuthorised("refused", "dropbox");
  EXPECT_EQ(err.text(), "failed to get token: HTTP status 401");
  EXPECT_EQ(ConfigGetSection("refused").value.size(), 0u);
}

TEST_F(InteractiveCreateTest, TextsThatCouldRewriteTheFileFailBeforeTheFlowStarts) {
  // "hidden" marks text that the error must not repeat. The key with the NUL needs its explicit
  // length of 8, since a plain C string would end after "k".
  struct Case {
    const char* what;
    std::string name;
    Parameters params;
    std::string refusal;  // what the error names
  } cases[] = {
      {"a line feed in the name", "r\n[rootfs]", {}, "name"},
      {"a carriage return in a value", "r-cr", {{"scope", "drive\rhidden"}}, "\"scope\""},
      {"a NUL in a key", "r-nul", {{std::string("k\0hidden", 8), "v"}}, "a key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.clear();
    // Bounded: a flow that did start waits for a code that never comes.
    auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::seconds(3));
    Error err = CreateRemoteInteractive(ctx, c.name, "dropbox", c.params);
    EXPECT_NE(err.text().find(c.refusal), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("hidden"), std::string::npos) << err.text();
    // No prompt means that CheckConfigText refused the text before RunOAuthFlow could announce a
    // link.
    EXPECT_EQ(sink_.text().find(kOAuthPrompt), std::string::npos) << sink_.text();
  }
  EXPECT_EQ(ConfigListSections().value, std::vector<std::string>{});
}

}  // namespace
}  // namespace rclone_fs::engine
