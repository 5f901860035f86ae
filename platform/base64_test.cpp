/*
 * Checks the encoder and the decoder against fixed pairs, in both directions, and then the inputs
 * the decoder must refuse.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include "tests/support/ok.h"

namespace platform {
namespace {

// The lengths 0 to 3 cover each padding form. The bytes from 0xfd up would expose sign extension,
// and the two zero bytes need an explicit length because a plain literal would end at the first.
TEST(Base64Test, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    auto back = DecodeBase64(text);
    ASSERT_OK(back) << text;
    EXPECT_EQ(back.value, bytes);
  }
}

// The refused inputs cover missing or early padding, data after padding, and the URL-safe symbols.
TEST(Base64Test, DecodesStrictStandardAlphabet) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: an error
  } cases[] = {
      {"", ""},          {"YQ==", "a"},     {"YWI=", "ab"},
      {"YWJj", "abc"},   {"YW\nJj", "abc"}, {"YQ", nullptr},
      {"YQ=", nullptr},  {"Y===", nullptr}, {"YQ==YQ==", nullptr},
      {"YW-j", nullptr}, {"YW_j", nullptr},
  };
  for (const auto& c : cases) {
    auto out = DecodeBase64(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(out.ok()) << c.in;
    } else {
      ASSERT_OK(out) << c.in;
      EXPECT_EQ(out.value, c.out);
    }
  }
}

}  // namespace
}  // namespace platform
