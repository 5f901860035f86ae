/*
 * Checks DecodeTokenSource on text in memory, without touching a file. The cases cover a good
 * source followed by other text, sources that break each rule with the error they must give, and
 * malformed sources whose content must stay out of the error.
 */
#include "backend/migration/v2dot2/token_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ok.h"

namespace migration::v2dot2 {
namespace {

using ::testing::HasSubstr;

TEST(TokenSourceTest, TakesTheTwoTokensOfTheFirstValue) {
  // The unknown member "expires_in" and the text after the first value are both ignored, and
  // Deadline keeps its 0 because decoding does not set it.
  auto token = DecodeTokenSource(
      R"({"access_token":"a<&>","refresh_token":"r","expires_in":5} trailing {"x":1})", "src");
  ASSERT_OK(token);
  EXPECT_EQ(token.value.AccessToken, "a<&>");
  EXPECT_EQ(token.value.RefreshToken, "r");
  EXPECT_EQ(token.value.Deadline, 0);
}

// Besides broken JSON, the cases tell a wrong top-level type from a missing or non-string member.
// A member holding null, a number or an object gives the same error as an absent one.
TEST(TokenSourceTest, BadSourcesNameTheFileAndTheMember) {
  struct Case {
    const char* data;
    const char* fragment;
  } cases[] = {
      {"", "token source src: "},
      {"not json", "token source src: "},
      {"[1,2]", "token source src: a JSON array where an object belongs"},
      {"\"text\"", "a JSON string where an object belongs"},
      {"null", "no string member \"access_token\""},
      {R"({"access_token":"a"})", "no string member \"refresh_token\""},
      {R"({"access_token":null,"refresh_token":"r"})", "no string member \"access_token\""},
      {R"({"access_token":1,"refresh_token":"r"})", "no string member \"access_token\""},
      {R"({"access_token":"a","refresh_token":{}})", "no string member \"refresh_token\""},
  };
  for (const auto& c : cases) {
    auto tokens = DecodeTokenSource(c.data, "src");
    ASSERT_FALSE(tokens.ok()) << c.data;
    EXPECT_THAT(tokens.err.text(), HasSubstr(c.fragment)) << c.data;
  }
}

// A malformed source is told by its name and the place of the fault, never by its bytes.
TEST(TokenSourceTest, MalformedSourcesQuoteNoneOfTheirContent) {
  // Four ways to break the JSON near the marker: an unterminated string, a bare word as a value, a
  // bare word as the whole text, and a missing comma.
  for (const char* data : {R"({"access_token":"SECRETVALUE)", R"({"access_token":SECRETVALUE})",
                           "SECRETVALUE", R"({"access_token":"x" "SECRETVALUE"})"}) {
    auto tokens = DecodeTokenSource(data, "src");
    ASSERT_FALSE(tokens.ok()) << data;
    EXPECT_THAT(tokens.err.text(), HasSubstr("token source src: ")) << data;
    EXPECT_THAT(tokens.err.text(), HasSubstr("at line 1, column ")) << data;
    // Searching for the first four letters alone also catches an error text that quotes only a
    // shortened piece of the marker.
    EXPECT_EQ(tokens.err.text().find("SECR"), std::string::npos) << tokens.err.text();
  }
}

}  // namespace
}  // namespace migration::v2dot2
