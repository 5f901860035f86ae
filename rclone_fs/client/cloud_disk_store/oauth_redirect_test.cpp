// The relay redirection of the OAuth backends' configuration dialogue.
#include <gtest/gtest.h>

#include "rclone_fs/client/cloud_disk_store/oauth_test_support.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"
#include "rclone_fs/engine/fs.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// The expected addresses are spelled out here and not taken from RelayTokenFront() and its
// siblings, so a changed path in oauth_relay.cpp makes these tests fail.
const std::string kRelay = "https://relay.test";
const std::string kTokenFront = kRelay + "/auth2/refreshToken";
const std::string kAuthFront = kRelay + "/auth2/getAuthorize";
const std::string kRedirect = kRelay + "/velmora/db.php";

struct Step {
  std::string auth, token, redirect = "http://127.0.0.1:53682/";
  std::vector<std::string> scopes = {"a", "b"};
  engine::CheckAuthFn check;
};

// A backend entry whose dialogue returns OAuth options built from `step`.
std::shared_ptr<engine::RegInfo> Entry(const std::string& name, Step step) {
  auto entry = std::make_shared<engine::RegInfo>(name, "", "", std::vector<engine::Option>{});
  // The lambda owns a copy of `step` and builds new options on each call, so URLs rewritten in one
  // run never reach the next.
  entry->SetConfig([step](const Context&, const std::string&, engine::ConfigMap&,
                          const engine::ConfigIn&) -> Result<std::shared_ptr<engine::ConfigOut>> {
    auto out = std::make_shared<engine::ConfigOut>();
    out->OAuth = std::make_shared<engine::OAuthOptions>();
    out->OAuth->OAuth2Config = std::make_shared<engine::OAuth2Config>();
    out->OAuth->OAuth2Config->AuthURL = step.auth;
    out->OAuth->OAuth2Config->TokenURL = step.token;
    out->OAuth->OAuth2Config->RedirectURL = step.redirect;
    out->OAuth->OAuth2Config->Scopes = step.scopes;
    out->OAuth->CheckAuth = step.check;
    return out;
  });
  return entry;
}

// Config() is read at the time of the call, so a wrapper takes part only if it was installed
// before this runs.
std::shared_ptr<engine::ConfigOut> RunDialogue(const engine::RegInfo& entry) {
  engine::ConfigMap m("", {});
  auto out = entry.Config()(Context(), "new", m, {});
  EXPECT_TRUE(out.ok()) << out.err.text();
  return out.value;
}

class RedirectTest : public ::testing::Test {
 protected:
  // Declared before `store_`, so the variable is set before the store is built and outlives it.
  ScopedEnv relay_{"VELMORA_RELAY_BASE_URL", kRelay};
  CloudDiskStore store_{{}};
};

TEST_F(RedirectTest, ClientSettingsGoBehindTheRelayWithOneFrontEach) {
  struct Case {
    const char* what;
    std::string backend;
    Step step;
    // How often the callback is installed on the same entry. With 2, the second call finds the
    // mark and returns before it touches the config function.
    int wraps;
    std::string auth, token;
    std::vector<std::string> scopes;
  } cases[] = {
      {"plain URLs",
       "box",
       {"https://p/authorize", "https://p/token"},
       1,
       kAuthFront + "?org_auth_url=https://p/authorize",
       kTokenFront + "?org_token_url=https://p/token",
       {"a", "b"}},
      {"fronts already at the start",
       "yandex",
       {kAuthFront + "?org_auth_url=https://p/a", kTokenFront + "?org_token_url=https://p/t"},
       1,
       kAuthFront + "?org_auth_url=https://p/a",
       kTokenFront + "?org_token_url=https://p/t",
       {"a", "b"}},
      {"fronts inside the URL",
       "drive",
       {"https://x/?u=" + kAuthFront, "https://x/?u=" + kTokenFront},
       1,
       "https://x/?u=" + kAuthFront,
       "https://x/?u=" + kTokenFront,
       {"a", "b"}},
      {"redirect already the target",
       "pcloud",
       {"https://p/a", "https://p/t", kRedirect},
       1,
       kAuthFront + "?org_auth_url=https://p/a",
       kTokenFront + "?org_token_url=https://p/t",
       {"a", "b"}},
      {"a second installation adds no wrapper",
       "onedrive",
       {"https://p/a", "https://p/t"},
       2,
       kAuthFront + "?org_auth_url=https://p/a",
       kTokenFront + "?org_token_url=https://p/t",
       {"a", "b"}},
      {"dropbox asks for no scopes",
       "dropbox",
       {"https://p/a", "https://p/t"},
       2,
       kAuthFront + "?org_auth_url=https://p/a",
       kTokenFront + "?org_token_url=https://p/t",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own entry: the mark stays on it, so a shared one would ignore the later
    // installations.
    auto entry = Entry(c.backend, c.step);
    for (int i = 0; i < c.wraps; ++i) OAuthTestAccess::setRegInfoConfigCallback(store_, entry);
    auto out = RunDialogue(*entry);
    ASSERT_TRUE(out && out->OAuth && out->OAuth->OAuth2Config);
    const auto& config = *out->OAuth->OAuth2Config;
    EXPECT_EQ(config.AuthURL, c.auth);
    EXPECT_EQ(config.TokenURL, c.token);
    // The redirect is overwritten without a test, so the loopback default and a value equal to
    // kRedirect end the same.
    EXPECT_EQ(config.RedirectURL, kRedirect);
    EXPECT_EQ(config.Scopes, c.scopes);
  }
}

TEST_F(RedirectTest, StepsWithoutOAuthOptionsAndFailuresPassThrough) {
  auto question = std::make_shared<engine::ConfigOut>();
  question->State = "ask";
  question->Option = engine::Option{"config_type"};
  auto entry = std::make_shared<engine::RegInfo>("dropbox", "", "", std::vector<engine::Option>{});
  Error failure = Error::New("step failed");
  bool fail = false;
  // The captures are references, and the wrapper keeps a copy of this function that refers to the
  // same locals. Setting `fail` later therefore changes what the installed wrapper sees.
  entry->SetConfig([&](const Context&, const std::string&, engine::ConfigMap&,
                       const engine::ConfigIn&) -> Result<std::shared_ptr<engine::ConfigOut>> {
    if (fail) return failure;
    return question;
  });
  OAuthTestAccess::setRegInfoConfigCallback(store_, entry);
  auto out = RunDialogue(*entry);
  // This compares pointers: a step without OAuth options must come back as the very same object,
  // even for dropbox, whose scopes are otherwise cleared.
  EXPECT_EQ(out, question);
  EXPECT_EQ(out->State, "ask");
  fail = true;
  // Called directly, because RunDialogue expects success and would record the wanted error as a
  // test failure.
  engine::ConfigMap m("", {});
  EXPECT_EQ(entry->Config()(Context(), "new", m, {}).err, failure);
}

TEST_F(RedirectTest, TheCheckPutsAReplacedTokenUrlBehindTheFrontAgain) {
  Step step{"https://p/a", "https://p/t"};
  bool refuse = false;
  step.check = [&refuse](engine::OAuth2Config& config, const engine::AuthResult& auth) -> Error {
    if (refuse) return Error::New("refused");
    config.TokenURL = "https://" + auth.Form.at("hostname") + "/oauth2_token";
    config.RedirectURL = "http://elsewhere/";
    return {};
  };
  auto entry = Entry("pcloud", step);
  OAuthTestAccess::setRegInfoConfigCallback(store_, entry);
  OAuthTestAccess::setRegInfoConfigCallback(store_, entry);
  auto out = RunDialogue(*entry);
  engine::AuthResult auth{true, "c", {{"hostname", "eapi.example"}}};
  // A reference into `out`, already rewritten by the dialogue. The check below changes this same
  // object, so `out` has to stay alive.
  auto& config = *out->OAuth->OAuth2Config;
  ASSERT_OK(out->OAuth->CheckAuth(config, auth));
  EXPECT_EQ(config.TokenURL, kTokenFront + "?org_token_url=https://eapi.example/oauth2_token");
  EXPECT_EQ(config.RedirectURL, kRedirect);

  refuse = true;
  // A URL without the front makes a rewrite visible: had the wrapper gone on after the refusal,
  // the front would show up here.
  config.TokenURL = "https://p/t2";
  EXPECT_EQ(out->OAuth->CheckAuth(config, auth).text(), "refused");
  EXPECT_EQ(config.TokenURL, "https://p/t2");  // nothing rewritten after a refusal
}

TEST_F(StoreFixture, RedirectingATypeWithoutBackendFails) {
  Error err = OAuthTestAccess::setRcloneRegConfig(*store_, "nosuch");
  // The prefix names box whatever type was asked for; the type itself appears only in the wrapped
  // lookup error.
  EXPECT_EQ(err.text(), "Failed to find box: didn't find backend called \"nosuch\"");
  ASSERT_OK(OAuthTestAccess::setRcloneRegConfig(*store_, "dropbox"));
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
