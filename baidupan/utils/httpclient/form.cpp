#include "baidupan/utils/httpclient/form.h"

namespace baidupan::httpclient {

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Values& Values::Add(std::string key, std::string value) {
  pairs_[std::move(key)].push_back(std::move(value));
  return *this;
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : pairs_) {  // std::map orders keys by their bytes
    const std::string escaped_key = QueryEscape(key);
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace baidupan::httpclient
