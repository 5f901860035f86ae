// The OAuth backends' one-step dialogue.
#include "rclone_fs/engine/oauth_backends.h"

#include <gtest/gtest.h>

#include "rclone_fs/engine/fs.h"
#include "tests/support/scratch.h"

namespace rclone_fs::engine {
namespace {

// Runs the backend's only step with an empty input. The map is taken by reference because pcloud's
// check goes on using it after this returns. A failed step is recorded without stopping the test,
// so the result may be null.
std::shared_ptr<ConfigOut> Step(const std::string& backend, ConfigMap& m) {
  auto out = OAuthBackendConfig(backend)(Context(), "new", m, {});
  EXPECT_TRUE(out.ok()) << out.err.text();
  return out.value;
}

TEST(OAuthBackendsTest, ClientSettingsComeFromTheSettingsAndTheBackend) {
  testsupport::ScopedEnv port("VELMORA_OAUTH_LISTENER_PORT", "41234");
  testsupport::ScopedEnv token("VELMORA_TOKEN_URL_DRIVE", "https://tokens.example/token");
  testsupport::ScopedEnv id("VELMORA_OAUTH_CLIENT_ID_DRIVE", "drive-id");
  ConfigMap m("", {{"scope", "drive,drive.file"}});
  auto out = Step("drive", m);
  ASSERT_TRUE(out && out->OAuth && out->OAuth->OAuth2Config);
  const auto& c = *out->OAuth->OAuth2Config;
  EXPECT_EQ(c.TokenURL, "https://tokens.example/token");
  EXPECT_EQ(c.RedirectURL, "http://127.0.0.1:41234/");
  EXPECT_EQ(c.ClientID, "drive-id");
  // No secret is set in this test, so this holds only while the surrounding environment supplies
  // none.
  EXPECT_EQ(c.ClientSecret, "");
  EXPECT_EQ(c.Scopes, (std::vector<std::string>{"https://www.googleapis.com/auth/drive",
                                                "https://www.googleapis.com/auth/drive.file"}));
  // Of the table's backends only pcloud gets a check; a name outside the table gives an empty
  // function, as the next expectation shows.
  EXPECT_FALSE(out->OAuth->CheckAuth);
  EXPECT_FALSE(OAuthBackendConfig("local"));
}

TEST(OAuthBackendsTest, PcloudTakesItsApiHostFromTheForm) {
  struct Case {
    std::string hostname;
    std::string token_url;  // empty: refused
  } cases[] = {
      {"eapi.pcloud.com", "https://eapi.pcloud.com/oauth2_token"},
      {"", "https://api.pcloud.com/oauth2_token"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/oauth2_token"},
      {"evil.example/steal?x=", ""},
      {"user@evil.example", ""},
      {"h.example\n[other]\ntype = local", ""},  // would write lines of its own into the section
      {"h.example\r\nX-Injected: 1", ""},
      {"h .example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname);
    // A new map for each case, declared before the step so that it outlives the check that refers
    // to it.
    ConfigMap m("", {});
    auto out = Step("pcloud", m);
    // A reference to the very object the check is given, so the token URL it writes can be read
    // here afterwards.
    auto& config = *out->OAuth->OAuth2Config;
    Error err = out->OAuth->CheckAuth(config, {true, "code", {{"hostname", c.hostname}}});
    if (c.token_url.empty()) {
      EXPECT_FALSE(err.ok());
      // A refused host must not be stored: validation comes before the write.
      EXPECT_FALSE(m.Get("hostname"));
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(config.TokenURL, c.token_url);
    EXPECT_EQ(m.Get("hostname"), c.token_url.substr(8, c.token_url.size() - 8 - 13));
  }
}

}  // namespace
}  // namespace rclone_fs::engine
