// The decoding of paths, query texts and forms, against what the encoder of this package writes.
#include "platform/http/form.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"

namespace platform::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The view of "\0" is given its length, as a plain literal would end before that byte. In "%%41"
// the first "%" is followed by no digit and stays, and the scan then takes "%41" as "A".
TEST(FormDecodeTest, UnescapesWhatBrowsersSend) {
  struct Case {
    std::string_view text, path, query;
  } cases[] = {
      {"a%20b+c", "a b+c", "a b c"},
      {"%2f%2F%41", "//A", "//A"},
      {"%e4%b8%ad", "\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
      // A "%" that starts no escape stays as written.
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%%41", "%A", "%A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUnescape(c.text), c.path) << c.text;
    EXPECT_EQ(QueryUnescape(c.text), c.query) << c.text;
  }
}

// Repeated keys stay separate pairs, and only the first "=" of a piece splits it, so "a=b=c" keeps
// "b=c" as its value.
TEST(FormDecodeTest, DecodesPairsInTheirOrder) {
  struct Case {
    std::string_view text;
    Pairs want;
  } cases[] = {
      {"", {}},
      {"code=a%2Bb&state=x+y", {{"code", "a+b"}, {"state", "x y"}}},
      {"k=1&k=2&&flag&=v&e=", {{"k", "1"}, {"k", "2"}, {"flag", ""}, {"", "v"}, {"e", ""}}},
      {"a=b=c&%3D=%26", {{"a", "b=c"}, {"=", "&"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeForm(c.text), c.want) << c.text;
}

TEST(FormDecodeTest, ReadsBackWhatTheEncoderWrote) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // The value "+%2B" would come back changed if it were unescaped twice. The empty pair survives
  // only if the encoder writes its "=", since DecodeForm passes over empty pieces.
  const Pairs pairs = {{"code", every_byte}, {"a b&c=d", "+%2B"}, {"", ""}};
  EXPECT_EQ(DecodeForm(EncodeForm(pairs)), pairs);
  EXPECT_EQ(QueryUnescape(QueryEscape(every_byte)), every_byte);
}

}  // namespace
}  // namespace platform::http
