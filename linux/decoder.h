// Decoders from a code page to UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace linux_lib {

// Converts text in one character set to UTF-8. A decoder keeps conversion state while it works
// and is not safe for concurrent use; each Decode starts from the initial shift state. Input that
// is not valid in the character set (or ends inside a character) is an error, not replaced.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual platform::Result<std::string> Decode(std::string_view text) = 0;
};

// A decoder through glibc's iconv for `charset` (an iconv name such as "GBK"). A name iconv does
// not know still gives a decoder; its Decode then fails.
std::unique_ptr<Decoder> NewIconvDecoder(std::string charset);

// A decoder through an ICU converter (for character sets glibc lacks, such as "HZ-GB-2312").
// An unknown name behaves as for NewIconvDecoder.
std::unique_ptr<Decoder> NewIcuDecoder(std::string charset);

// UTF-8 in, UTF-8 out after dropping one leading byte-order mark; the rest is validated.
std::unique_ptr<Decoder> NewUtf8BomDecoder();

}  // namespace linux_lib
