/*
 * Checks the exact bytes of the JSON line and which texts are accepted when it is read back.
 */
#include "baidupan/auth/token.h"

#include <gtest/gtest.h>

#include "tests/support/ok.h"

namespace baidupan::auth {
namespace {

TEST(TokenJsonTest, LineHasFixedKeysCompactAndHtmlSafe) {
  EXPECT_EQ(TokenJsonLine({"a", "r", 5}),
            "{\"AccessToken\":\"a\",\"RefreshToken\":\"r\",\"Deadline\":5}\n");
  // The bytes E2 80 A8 are U+2028, which must come out escaped, while the quote, backslash and
  // line feed get their ordinary JSON escapes.
  EXPECT_EQ(TokenJsonLine({"<a&b>", "q\"\\\n\xE2\x80\xA8", -1}),
            R"({"AccessToken":"\u003ca\u0026b\u003e","RefreshToken":"q\"\\\n\u2028","Deadline":-1})"
            "\n");
  // A lone FF byte is not UTF-8 and turns into EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(TokenJsonLine({"x\xff", "", 0}),
            "{\"AccessToken\":\"x\xEF\xBF\xBD\",\"RefreshToken\":\"\",\"Deadline\":0}\n");
}

TEST(TokenJsonTest, ReadsTheFirstValueBack) {
  const Token token{"ac<&>", "re", 1700000000};
  auto again = TokenFromJson(TokenJsonLine(token) + "\"Deadline\":1}\n");  // an old tail
  ASSERT_OK(again);
  EXPECT_EQ(again.value, token);

  auto folded = TokenFromJson(R"({"accesstoken":"a","REFRESHTOKEN":"r","deadline":7,"x":[]})");
  ASSERT_OK(folded);
  EXPECT_EQ(folded.value, (Token{"a", "r", 7}));

  auto partial = TokenFromJson(R"({"RefreshToken":"r"})");
  ASSERT_OK(partial);
  EXPECT_EQ(partial.value, (Token{"", "r", 0}));
}

TEST(TokenJsonTest, RejectsWhatIsNotAToken) {
  // Valid JSON can fail too: "[]" is not an object, and "5" in quotes is not a number, even though
  // the AccessToken before it was readable.
  for (const char* text : {"", "  \n", "not json", R"({"AccessToken":"a","Deadline":"5"})",
                           R"({"Deadline":5.5})", R"({"AccessToken":1})", "[]", "\"token\""}) {
    EXPECT_FALSE(TokenFromJson(text).ok()) << text;
  }
}

}  // namespace
}  // namespace baidupan::auth
