// The OAuth side of the Baidu Netdisk client: the authorisation URL, the code exchange, the
// refresh and the user's information, against the setting baiduOpenApiBaseUrl.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "baidupan/auth/token.h"
#include "platform/error.h"

namespace baidupan::auth {

// The reply of the user-information endpoint, returned whole.
struct UserInfoResp {
  std::string OpenID;        // "openid"
  std::string UnionID;       // "unionid"
  std::string UserID;        // "userid"
  std::string UserName;      // "username"
  int64_t SecureMobile = 0;  // "securemobile"
  std::string Portrait;      // "portrait"
  std::string UserDetail;    // "userdetail"
  std::string Birthday;      // "birthday"
  std::string Marriage;      // "marriage"
  std::string Sex;           // "sex"
  std::string Blood;         // "blood"
  std::string IsBindMobile;  // "is_bind_mobile"
  std::string IsRealName;    // "is_realname"
  int64_t ErrorCode = 0;     // "errno"; 0 means success
  std::string ErrorMsg;      // "errmsg"
};

// The Baidu application's credentials. Built once with both values and only read afterwards,
// so one Auth may serve several threads at once. No operation keeps a token or retries, and
// none logs anything: the client secret travels only in the query text of the token requests,
// and failure texts never carry a query text.
class Auth {
 public:
  Auth(std::string client_id, std::string client_secret);

  // baiduOpenApiBaseUrl + "/oauth/2.0/authorize?" + client_id, confirm_login=1, redirect_uri,
  // response_type=code, scope=basic,netdisk, state (form-encoded). Sends nothing.
  std::string OAuthUrl(std::string_view redirect_uri, std::string_view state) const;

  // Exchanges an authorisation code. Failures ("Token Get failed, err:…", "Token HttpStatusCode
  // is not equal to 200, resp[…]", the JSON decoder's error, or Baidu's "error_description")
  // come with the empty Token.
  platform::Result<::baidupan::auth::Token> Token(std::string_view code,
                                                  std::string_view redirect_uri) const;

  // Refreshes a token; failures as for Token, with the prefix "RefreshToken".
  platform::Result<::baidupan::auth::Token> RefreshToken(std::string_view refresh_token) const;

  // Reads the user's information. `value` holds what was decoded even when `err` is set
  // (a non-zero "errno" gives the error "errmsg"); it is empty after a transport failure or a
  // status other than 200.
  platform::Result<UserInfoResp> UserInfo(std::string_view access_token) const;

 private:
  std::string client_id_;
  std::string client_secret_;
};

}  // namespace baidupan::auth
