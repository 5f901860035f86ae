// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

std::string EncodeBase64(std::string_view bytes);

// Strict decoding as version 2 stores its passwords: padding required, nothing after it, line
// breaks ignored anywhere. The error names the offending input byte by offset, never its value.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace platform
