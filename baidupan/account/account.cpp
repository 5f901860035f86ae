/*
 * Asks the quota endpoint for one account's storage figures and reports each kind of failure in
 * its own way. Quota builds the URL from the setting on each call, sends one GET, and then checks
 * transport, status, JSON and Baidu's own error number in that order. The first check that fails
 * decides the error.
 */
#include "baidupan/account/account.h"

#include <fmt/format.h>

#include "baidupan/log/log.h"
#include "baidupan/utils/httpclient/client.h"
#include "baidupan/utils/httpclient/form.h"
#include "platform/settings.h"

namespace baidupan::account {

Account::Account(std::string access_token) : access_token_(std::move(access_token)) {}

platform::Result<QuotaResponse> Account::Quota() const {
  httpclient::Values query;
  query.Add("access_token", access_token_).Add("checkexpire", "1").Add("checkfree", "1");
  const std::string url = platform::settings::BaiduPanApiBaseUrl() + "/api/quota?" + query.Encode();
  const httpclient::SendResult reply = httpclient::SendRequest("GET", url, "", {});

  platform::Result<QuotaResponse> result;
  if (reply.err) {
    // The logger is optional: while none is set, the failure is only returned.
    if (log::Logger) log::Logger->Info("httpclient.Get fail, err: " + reply.err.text());
    result.err = reply.err;
    return result;
  }
  if (reply.response.StatusCode != 200) {
    result.err = httpclient::StatusNotOk("Quota", "respBody", reply.response);
    return result;
  }
  QuotaResponse& quota = result.value;
  // The decoder gets the addresses of members of result.value, so what it filled in before an
  // error still reaches the caller.
  conf::FieldDecoder fields;
  quota.AddFields(fields);
  fields.Int64("total", &quota.Total)
      .Int64("used", &quota.Used)
      .Int64("free", &quota.Free)
      .Bool("expire", &quota.Expire);
  result.err = fields.DecodeText(reply.response.Body);
  // A decoding error takes precedence; "errno" is looked at only when the whole reply decoded.
  if (result.err.ok() && quota.ErrorCode != 0) {
    result.err = platform::Error::New(
        fmt::format("error_code:{}, error_msg:{}", quota.ErrorCode, quota.ErrorMsg));
  }
  return result;
}

}  // namespace baidupan::account
