/*
 * Converts text to UTF-8 through iconv, with a decoder that holds one conversion descriptor for
 * its whole life. Decode resets that descriptor, converts into a growing buffer and then flushes
 * it, so calls follow one another without carrying state over. The byte-order-mark decoder strips
 * the mark and hands the rest to a UTF-8 to UTF-8 conversion, which serves as the validation.
 */
#include <errno.h>
#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

#include "linux/decoder.h"

namespace linux_lib {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

class IconvDecoder : public Decoder {
 public:
  explicit IconvDecoder(std::string charset)
      : charset_(std::move(charset)), cd_(iconv_open("UTF-8", charset_.c_str())) {}
  // The descriptor is owned here and closed once, which is why copying is deleted.
  ~IconvDecoder() override {
    if (cd_ != kNoConverter) iconv_close(cd_);
  }
  IconvDecoder(const IconvDecoder&) = delete;
  IconvDecoder& operator=(const IconvDecoder&) = delete;

  platform::Result<std::string> Decode(std::string_view text) override {
    if (cd_ == kNoConverter) return Fail("no converter for this character set");
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state

    // This is a first guess, not a limit: 10 input bytes get 36 output bytes, and the loop doubles
    // the buffer when it runs out.
    std::string out(text.size() * 2 + 16, '\0');
    size_t used = 0;
    // iconv does not write through its input pointer; the cast only satisfies its signature.
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    // The first rounds convert the text; the last one (null input) flushes a pending shift
    // state, which stateful encodings such as ISO-2022-JP need.
    bool flushing = false;
    for (;;) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      size_t rc = flushing ? iconv(cd_, nullptr, nullptr, &dst, &dst_left)
                           : iconv(cd_, &in, &in_left, &dst, &dst_left);
      // errno is saved at once, before a later call can change it.
      int err = errno;
      used = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) {
        if (flushing) break;
        flushing = true;
        continue;
      }
      // iconv has already moved `in` and `in_left` past what it converted, and `used` counts the
      // output so far, so the next round resumes instead of starting over.
      if (err == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // On bad input iconv stops at the start of the offending sequence: with 3 bytes of text and
      // 1 left, the error names byte 2.
      size_t offset = text.size() - in_left;
      if (err == EINVAL) return Fail("incomplete character at byte " + std::to_string(offset));
      return Fail("invalid character at byte " + std::to_string(offset));
    }
    out.resize(used);
    return out;
  }

 private:
  platform::Error Fail(const std::string& why) const {
    return platform::Error::New("decode " + charset_ + ": " + why);
  }

  // charset_ must stay declared before cd_, whose initializer reads it.
  std::string charset_;
  iconv_t cd_;
};

class Utf8BomDecoder : public Decoder {
 public:
  platform::Result<std::string> Decode(std::string_view text) override {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return utf8_.Decode(text);
  }

 private:
  IconvDecoder utf8_{"UTF-8"};
};

}  // namespace

std::unique_ptr<Decoder> NewIconvDecoder(std::string charset) {
  return std::make_unique<IconvDecoder>(std::move(charset));
}

std::unique_ptr<Decoder> NewUtf8BomDecoder() { return std::make_unique<Utf8BomDecoder>(); }

}  // namespace linux_lib
