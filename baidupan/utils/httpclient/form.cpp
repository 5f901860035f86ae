/*
 * Builds query and form text by collecting values per key in a sorted map and escaping both sides
 * on output.
 */
#include "baidupan/utils/httpclient/form.h"

#include "platform/http/client.h"

namespace baidupan::httpclient {

std::string QueryEscape(std::string_view text) { return platform::http::QueryEscape(text); }

Values& Values::Add(std::string key, std::string value) {
  pairs_[std::move(key)].push_back(std::move(value));
  return *this;
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : pairs_) {  // std::map orders keys by their bytes
    const std::string escaped_key = QueryEscape(key);
    for (const auto& value : values) {
      // Even an empty key and value write "=", so out is empty only before the first pair.
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace baidupan::httpclient
