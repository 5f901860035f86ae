// Decryption of version-2 task passwords with the NAS device's RSA key.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace ilka::crypt {

// base64 (standard alphabet, padding required) then RSA PKCS#1 v1.5 decryption under the first
// PEM block of the device key file, which must be an "RSA PRIVATE KEY" (PKCS#1). The key file
// (setting VELMORA_DEVICE_KEY_FILE) is read and parsed on every call, before `cipher` is looked
// at. Errors are plain: the failing facility's text, or "private key error". Thread-safe.
platform::Result<std::string> BaseDecrypt(std::string_view cipher);

}  // namespace ilka::crypt
