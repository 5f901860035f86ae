/*
 * Converts text to UTF-8 through an ICU converter opened once per decoder. A failed open is
 * remembered as a null converter and reported by Decode, so construction itself does not fail.
 * Decode converts the whole text in one call and, if the buffer was too small, repeats the call
 * with the size ICU asked for.
 */
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "linux/decoder.h"

namespace linux_lib {
namespace {

class IcuDecoder : public Decoder {
 public:
  explicit IcuDecoder(std::string charset) : charset_(std::move(charset)) {
    UErrorCode status = U_ZERO_ERROR;
    cnv_ = ucnv_open(charset_.c_str(), &status);
    if (U_FAILURE(status)) {
      ucnv_close(cnv_);
      cnv_ = nullptr;
      return;
    }
    // Stop at bad input instead of substituting, so that it is reported.
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  // ucnv_close ignores null, so a decoder whose open failed needs no check here.
  ~IcuDecoder() override { ucnv_close(cnv_); }
  IcuDecoder(const IcuDecoder&) = delete;
  IcuDecoder& operator=(const IcuDecoder&) = delete;

  platform::Result<std::string> Decode(std::string_view text) override {
    if (cnv_ == nullptr) return Fail("no converter for this character set");
    // ICU counts in int32_t; a UTF-8 result needs at most three bytes per input byte.
    if (text.size() > static_cast<size_t>(INT32_MAX / 4)) return Fail("text too long");
    // The limit above also keeps this size within int32_t: 536870911 input bytes give 1073741838.
    std::string out(text.size() * 2 + 16, '\0');
    for (;;) {
      // Each round converts from the first byte again, so state left by an overflowed attempt must
      // be cleared.
      ucnv_resetToUnicode(cnv_);
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cnv_, out.data(), static_cast<int32_t>(out.size()),
                                     text.data(), static_cast<int32_t>(text.size()), &status);
      // On overflow n is the full length needed, not the part written, so the second round fits. A
      // result that fills the buffer exactly only draws a warning about the missing terminator,
      // which U_FAILURE does not count.
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(n));
        continue;
      }
      if (U_FAILURE(status)) return Fail(u_errorName(status));
      out.resize(static_cast<size_t>(n));
      return out;
    }
  }

 private:
  platform::Error Fail(const std::string& why) const {
    return platform::Error::New("decode " + charset_ + ": " + why);
  }

  std::string charset_;
  UConverter* cnv_ = nullptr;
};

}  // namespace

std::unique_ptr<Decoder> NewIcuDecoder(std::string charset) {
  return std::make_unique<IcuDecoder>(std::move(charset));
}

}  // namespace linux_lib
