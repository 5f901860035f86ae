// JSON text in the form the version-3 service and its stored files use: compact, keys in the
// order given, invalid UTF-8 replaced by U+FFFD, and "<", ">", "&", U+2028 and U+2029 written as
// \u003c, \u003e, \u0026, \u2028 and \u2029. And the reading of a text field of a JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform {

std::string JsonText(const nlohmann::ordered_json& value);

// The text under `key` of the JSON object `obj`; the empty text when `obj` is no object, has no
// such key, or holds something else than a text there.
std::string JsonTextField(const nlohmann::json& obj, const char* key);

}  // namespace platform
