// The settings: each default as the README gives it, and which values of its variable are taken.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/scratch.h"

namespace platform::settings {
namespace {

using testsupport::ScopedEnv;

// A numeric setting and its default; durations in milliseconds, so that they share one table
// with the port.
struct NumericSetting {
  // Name of the environment variable the row sets.
  const char* variable;
  // Called again for every value tried, so a row holds the way to read its setting and not a
  // result read once. The lambdas bring durations and the port to one type.
  std::function<long long()> read;
  long long fallback;
};

// The order and number of rows matter: AUsableNumberIsTaken unpacks this array by position. A new
// row needs a new name there, and swapped rows would pair its cases with the wrong setting.
const NumericSetting kNumericSettings[] = {
    {"VELMORA_ENGINE_CALL_TIMEOUT_MS", [] { return EngineCallTimeout().count(); }, 60000},
    {"VELMORA_ENGINE_IDLE_TIMEOUT_MS", [] { return EngineIdleTimeout().count(); }, 300000},
    {"VELMORA_OAUTH_LISTENER_PORT", [] { return static_cast<long long>(OAuthListenerPort()); },
     53682},
};

// Tries every unusable value on every row. A bad value must fall back to the default and not be
// cut, clamped or read in part: "12abc" must not give 12.
TEST(SettingsTest, NumbersOutsideTheirRangeGiveTheDefault) {
  const std::optional<std::string> unusable[] = {
      std::nullopt,            // unset
      "",                      // empty
      "soon",                  // not a number
      "12abc",                 // a number followed by more
      "0",                     // zero
      "-5",                    // negative
      "99999999999999999999",  // past the largest 64-bit number
  };
  for (const auto& setting : kNumericSettings) {
    for (const auto& value : unusable) {
      // Made inside the inner loop, so that each read sees one value and the guard ends before the
      // next value is put in place.
      ScopedEnv env(setting.variable, value);
      EXPECT_EQ(setting.read(), setting.fallback)
          << setting.variable << "=" << value.value_or("(unset)");
    }
  }
  // A port past 65535 is no port.
  for (const char* value : {"65536", "70000"}) {
    // 65536 is the first number that 16 bits cannot hold. Cut to 16 bits it would give 0, and
    // 70000 would give 4464, so both show that the range is checked before the number is narrowed.
    ScopedEnv env("VELMORA_OAUTH_LISTENER_PORT", value);
    EXPECT_EQ(OAuthListenerPort(), 53682) << value;
  }
}

// Holds the accepted side of the limits: 1 is the smallest usable number, 65535 the largest port,
// and 86400000 ms shows that an idle time of a whole day is still in range.
TEST(SettingsTest, AUsableNumberIsTaken) {
  // A structured binding needs exactly one name for each element of the array, and takes them in
  // the order of the rows.
  const auto& [call, idle, port] = kNumericSettings;
  const struct {
    const NumericSetting& setting;
    const char* value;
    long long want;
  } cases[] = {
      {call, "1500", 1500}, {call, "1", 1}, {idle, "86400000", 86400000},
      {port, "8080", 8080}, {port, "1", 1}, {port, "65535", 65535},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.setting.variable, c.value);
    EXPECT_EQ(c.setting.read(), c.want) << c.setting.variable << "=" << c.value;
  }
}

// Reads each setting twice in one test, first unset and then set, so a getter that kept its first
// result would fail. "/set/by/test" is neither a URL nor a host with a port, yet must come back
// unchanged: these getters do not check the form of their text.
TEST(SettingsTest, TextDefaultsAndOverrides) {
  const struct {
    const char* variable;
    std::function<std::string()> read;
    std::string fallback;
  } cases[] = {
      {"VELMORA_DEVICE_KEY_FILE", DeviceKeyFile, "/etc/base/rsa_private.pem"},
      {"VELMORA_RELAY_BASE_URL", RelayBaseUrl, "https://relay.velmora.invalid"},
      {"VELMORA_BAIDU_OPENAPI_BASE_URL", BaiduOpenApiBaseUrl, "https://openapi.baidu.com"},
      {"VELMORA_BAIDU_PAN_API_BASE_URL", BaiduPanApiBaseUrl, "https://pan.baidu.com"},
      {"VELMORA_IP_PROBE_ADDRESS", IpProbeAddress, "8.8.8.8:53"},
      {"VELMORA_BAIDU_CLIENT_ID", BaiduClientId, ""},
      {"VELMORA_BAIDU_CLIENT_SECRET", BaiduClientSecret, ""},
      {"VELMORA_RCLONE", RcloneProgram, "rclone"},
      {"VELMORA_OAUTH_CLIENT_ID_DROPBOX", [] { return OAuthClientId("dropbox"); }, ""},
      {"VELMORA_OAUTH_CLIENT_SECRET_DROPBOX", [] { return OAuthClientSecret("dropbox"); }, ""},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends this guard before the next one takes the same variable.
      ScopedEnv unset(c.variable, std::nullopt);
      EXPECT_EQ(c.read(), c.fallback) << c.variable;
    }
    ScopedEnv set(c.variable, "/set/by/test");
    EXPECT_EQ(c.read(), "/set/by/test") << c.variable;
  }
}

// The relay's address is made of its base, a fixed path and the provider's own token address, so
// an override of the latter must show up in both.
TEST(SettingsTest, ProviderTokenEndpoints) {
  // Stays set for the whole test, so that the expected relay addresses do not depend on the
  // default base.
  ScopedEnv relay("VELMORA_RELAY_BASE_URL", "https://relay.test");
  const struct {
    const char* type;
    const char* variable;
    const char* fallback;
  } cases[] = {
      {"box", "VELMORA_TOKEN_URL_BOX", "https://api.box.com/api/oauth2/token"},
      {"dropbox", "VELMORA_TOKEN_URL_DROPBOX", "https://api.dropbox.com/1/oauth2/token"},
      {"onedrive", "VELMORA_TOKEN_URL_ONEDRIVE",
       "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
      {"pcloud", "VELMORA_TOKEN_URL_PCLOUD", "https://api.pcloud.com/oauth2_token"},
      {"drive", "VELMORA_TOKEN_URL_DRIVE", "https://oauth2.googleapis.com/token"},
      {"yandex", "VELMORA_TOKEN_URL_YANDEX", "https://oauth.yandex.com/token"},
  };
  for (const auto& c : cases) {
    {
      ScopedEnv unset(c.variable, std::nullopt);
      EXPECT_EQ(ProviderTokenUrl(c.type), c.fallback) << c.type;
      EXPECT_EQ(RelayTokenUrl(c.type),
                std::string("https://relay.test/auth2/refreshToken?org_token_url=") + c.fallback)
          << c.type;
    }
    ScopedEnv set(c.variable, "http://127.0.0.1:9/token?a=b&c");
    // The '?', '=' and '&' of the override are expected just as they were set; encoding them would
    // change the address and fail here.
    EXPECT_EQ(RelayTokenUrl(c.type),  // unescaped
              "https://relay.test/auth2/refreshToken?org_token_url=http://127.0.0.1:9/token?a=b&c");
  }
  // A type without a token address gives no value rather than an empty string, so callers must
  // check before use. "Box" fails where "box" is known: types are compared with their case.
  for (const char* type : {"webdav", "s3AWS", "Box", "baidupan", ""}) {
    EXPECT_EQ(ProviderTokenUrl(type), std::nullopt) << type;
    EXPECT_EQ(RelayTokenUrl(type), std::nullopt) << type;
  }
}

}  // namespace
}  // namespace platform::settings
