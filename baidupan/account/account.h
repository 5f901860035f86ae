// The storage quota of a Baidu Netdisk account, against the setting baiduPanApiBaseUrl.
#pragma once

#include <cstdint>
#include <string>

#include "baidupan/conf/cnf.h"
#include "platform/error.h"

namespace baidupan::account {

// The quota endpoint's reply; the head's keys sit at the top level of the reply object.
struct QuotaResponse : conf::CloudDiskResponseBase {
  int64_t Total = 0;    // "total": the quota in bytes
  int64_t Used = 0;     // "used": bytes in use
  int64_t Free = 0;     // "free": free bytes as Baidu reports them
  bool Expire = false;  // "expire": Baidu's expiry flag of the quota
};

// One account as the quota sees it. Built with the access token and not changed afterwards;
// Quota keeps nothing between calls, so several accounts may ask at once.
class Account {
 public:
  explicit Account(std::string access_token);

  // GETs baiduPanApiBaseUrl + "/api/quota?access_token=…&checkexpire=1&checkfree=1".
  //   - transport failure: one info line "httpclient.Get fail, err: <why>" to the Baidu client's
  //     logger, the failure returned unchanged with an empty record;
  //   - status other than 200: "Quota HttpStatusCode is not equal to 200, respBody[<reply>]"
  //     with an empty record;
  //   - otherwise the decoded record, with the decoder's error, or with
  //     "error_code:<errno>, error_msg:<errmsg>" when "errno" is not 0.
  platform::Result<QuotaResponse> Quota() const;

 private:
  std::string access_token_;
};

}  // namespace baidupan::account
