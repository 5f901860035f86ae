#include "platform/json_text.h"

namespace platform {

std::string JsonText(const nlohmann::ordered_json& value) {
  const std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // These bytes occur only inside strings in JSON text, so a byte-wise pass is safe.
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string JsonTextField(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);  // no object finds nothing
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace platform
