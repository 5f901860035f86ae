// JSON text in the form the version-3 service and its stored files use: compact, keys in the
// order given, invalid UTF-8 replaced by U+FFFD, and "<", ">", "&", U+2028 and U+2029 written as
// \u003c, \u003e, \u0026, \u2028 and \u2029.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform {

std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace platform
