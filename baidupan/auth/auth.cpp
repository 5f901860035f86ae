/*
 * Carries out the OAuth requests to Baidu and turns their JSON replies into results. OAuthUrl only
 * builds the address to which the user is sent; the code that comes back goes to Token, and
 * RefreshToken later renews what Token returned. Both build a query and share RequestToken, which
 * checks the reply and works out the deadline. UserInfo takes its own path, because it returns the
 * decoded record even next to an error. The requests all go through Get, which reads the base URL
 * setting each time.
 */
#include "baidupan/auth/auth.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "baidupan/conf/json.h"
#include "baidupan/utils/httpclient/client.h"
#include "baidupan/utils/httpclient/form.h"
#include "platform/settings.h"

namespace baidupan::auth {
namespace {

using httpclient::Values;

// 15 days of 86,400 seconds are 1,296,000.
constexpr int64_t kDeadlineMargin = 1'296'000;  // 15 days before Baidu's expiry

// Holds a good reply and an error reply alike, so one decoding pass serves both, and a non-empty
// Error tells them apart.
struct TokenResp {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
  std::string Scope;
  std::string SessionKey;
  std::string SessionSecret;
  std::string Error;
  std::string ErrorDescription;

  // The decoder is given the addresses of this object's members, so the object must stay in place
  // until decoding is done.
  conf::FieldDecoder Fields() {
    conf::FieldDecoder d;
    d.String("access_token", &AccessToken)
        .Int64("expires_in", &ExpiresIn)
        .String("refresh_token", &RefreshToken)
        .String("scope", &Scope)
        .String("session_key", &SessionKey)
        .String("session_secret", &SessionSecret)
        .String("error", &Error)
        .String("error_description", &ErrorDescription);
    return d;
  }
};

httpclient::SendResult Get(std::string_view path, const Values& query) {
  const std::string url =
      platform::settings::BaiduOpenApiBaseUrl() + std::string(path) + "?" + query.Encode();
  return httpclient::SendRequest("GET", url, "", {});
}

// now + expires_in - 15 days, held within the 64-bit range whatever Baidu sends.
int64_t DeadlineFrom(int64_t expires_in) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A lifetime of 2,592,000 seconds (30 days) gives a deadline 15 days from now, while a lifetime
  // of 0 gives one 15 days in the past.
  int64_t deadline = 0;
  // The builtin reports overflow instead of running into undefined signed arithmetic. With a clock
  // past 1970 now is positive, so the sum can only overflow upwards, and the result is then the
  // maximum without the margin taken off.
  if (__builtin_add_overflow(now, expires_in, &deadline)) {
    return expires_in > 0 ? std::numeric_limits<int64_t>::max()
                          : std::numeric_limits<int64_t>::min();
  }
  if (__builtin_sub_overflow(deadline, kDeadlineMargin, &deadline)) {
    return std::numeric_limits<int64_t>::min();
  }
  return deadline;
}

// Sends a request of the token endpoint and turns its reply into a Token; `op` names the
// operation in the failure texts.
platform::Result<Token> RequestToken(std::string_view op, const Values& query) {
  const httpclient::SendResult reply = Get("/oauth/2.0/token", query);
  if (reply.err)
    return platform::Error::New(fmt::format("{} Get failed, err:{}", op, reply.err.text()));
  // The status is checked before the body is decoded, so Baidu's "error_description" is used only
  // from a reply with status 200; other replies are reported by their status.
  if (reply.response.StatusCode != 200) {
    return httpclient::StatusNotOk(op, "resp", reply.response);
  }
  TokenResp resp;
  if (platform::Error err = resp.Fields().DecodeText(reply.response.Body)) return err;
  // The member "error" decides, but the error text is the description alone, without the
  // operation's name.
  if (!resp.Error.empty()) return platform::Error::New(resp.ErrorDescription);
  // Filled by position: access token, refresh token, deadline. Swapping the two strings would
  // still compile.
  return Token{resp.AccessToken, resp.RefreshToken, DeadlineFrom(resp.ExpiresIn)};
}

// Binds the decoder to the caller's record, so r must outlive the returned decoder.
conf::FieldDecoder UserInfoFields(UserInfoResp& r) {
  conf::FieldDecoder d;
  d.String("openid", &r.OpenID)
      .String("unionid", &r.UnionID)
      .String("userid", &r.UserID)
      .String("username", &r.UserName)
      .Int64("securemobile", &r.SecureMobile)
      .String("portrait", &r.Portrait)
      .String("userdetail", &r.UserDetail)
      .String("birthday", &r.Birthday)
      .String("marriage", &r.Marriage)
      .String("sex", &r.Sex)
      .String("blood", &r.Blood)
      .String("is_bind_mobile", &r.IsBindMobile)
      .String("is_realname", &r.IsRealName)
      .Int64("errno", &r.ErrorCode)
      .String("errmsg", &r.ErrorMsg);
  return d;
}

}  // namespace

Auth::Auth(std::string client_id, std::string client_secret)
    : client_id_(std::move(client_id)), client_secret_(std::move(client_secret)) {}

// Encode escapes redirect_uri and state, so callers pass them raw; encoding them beforehand would
// escape them twice.
std::string Auth::OAuthUrl(std::string_view redirect_uri, std::string_view state) const {
  Values query;
  query.Add("client_id", client_id_)
      .Add("confirm_login", "1")
      .Add("redirect_uri", std::string(redirect_uri))
      .Add("response_type", "code")
      .Add("scope", "basic,netdisk")
      .Add("state", std::string(state));
  return platform::settings::BaiduOpenApiBaseUrl() + "/oauth/2.0/authorize?" + query.Encode();
}

// OAuth expects the same redirect_uri here as in the authorisation URL that produced the code. In
// this return type Token still names the struct, but inside the class scope the name means this
// method.
platform::Result<Token> Auth::Token(std::string_view code, std::string_view redirect_uri) const {
  Values query;
  query.Add("client_id", client_id_)
      .Add("client_secret", client_secret_)
      .Add("code", std::string(code))
      .Add("grant_type", "authorization_code")
      .Add("redirect_uri", std::string(redirect_uri));
  return RequestToken("Token", query);
}

// The result carries the refresh token from the reply, not the one passed in, so the caller should
// store the returned pair as a whole.
platform::Result<Token> Auth::RefreshToken(std::string_view refresh_token) const {
  Values query;
  query.Add("client_id", client_id_)
      .Add("client_secret", client_secret_)
      .Add("grant_type", "refresh_token")
      .Add("refresh_token", std::string(refresh_token));
  return RequestToken("RefreshToken", query);
}

platform::Result<UserInfoResp> Auth::UserInfo(std::string_view access_token) const {
  Values query;
  query.Add("access_token", std::string(access_token)).Add("get_unionid", "1");
  const httpclient::SendResult reply = Get("/rest/2.0/passport/users/getInfo", query);
  // The result is created before the checks so that decoding writes straight into its value, and a
  // partly filled record survives an error.
  platform::Result<UserInfoResp> result;
  if (reply.err) {
    result.err = platform::Error::New("UserInfo Get failed, err:" + reply.err.text());
    return result;
  }
  if (reply.response.StatusCode != 200) {
    result.err = httpclient::StatusNotOk("UserInfo", "resp", reply.response);
    return result;
  }
  result.err = UserInfoFields(result.value).DecodeText(reply.response.Body);
  // "errno" counts only after a clean decode, so a decoding error is not overwritten by Baidu's
  // message.
  if (result.err.ok() && result.value.ErrorCode != 0) {
    result.err = platform::Error::New(result.value.ErrorMsg);
  }
  return result;
}

}  // namespace baidupan::auth
