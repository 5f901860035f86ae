// The strict reading of head lines that the rc client and the authorisation listener share.
#include "platform/http/head.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// The one token test of methods and field names, for the readers of heads and for the clients
// that write them.
TEST(HttpHeadTest, TokensHoldOnlyTheirOwnCharacters) {
  // A text with a NUL is given its length: cut at the NUL, "G\0T" would be just "G", a valid
  // token.
  struct Case {
    std::string_view text;
    bool token;
  } cases[] = {
      {"GET", true},
      {"X-y.z~!#$%&'*+^_`|09", true},
      {"", false},
      {std::string_view("G\0T", 3), false},
      {std::string_view("GET\0", 4), false},
      {std::string_view("\0", 1), false},
      {"GE T", false},
      {"X:", false},
      {"X\t", false},
      {"X\x7f", false},
      {"Na(me)", false},
      {"\"q\"", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsToken(c.text), c.token) << c.text;
}

TEST(HttpHeadTest, FieldsAreTokenNamesAndPlainValues) {
  // A refused line leaves name and value empty, and the loop does not compare them.
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view name, value;
  } cases[] = {
      {"Content-Length: 7", true, "Content-Length", "7"},
      {"X:\t spaced value \t", true, "X", "spaced value"},
      {"X:", true, "X", ""},
      {"X: a:b", true, "X", "a:b"},
      {"X: caf\xc3\xa9", true, "X", "caf\xc3\xa9"},  // bytes past ASCII are field text
      {"X-y.z~!#$%&'*+^_`|: 1", true, "X-y.z~!#$%&'*+^_`|", "1"},
      // Forms some readers take differently: each is refused.
      {"Content-Length : 7", false},
      {"Content-Length\t: 7", false},
      {" Content-Length: 7", false},  // a folded continuation line
      {"\tmore", false},
      {": 7", false},
      {"No colon", false},
      {"Na(me): 1", false},
      {std::string_view("Na\0me: 1", 8), false},
      {"Na\xc3\xa9: 1", false},
      {"X: a\rb", false},
      {std::string_view("X: a\0b", 6), false},
      {"X: a\x7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto field = ReadField(c.line);
    // A mismatch ends the test here, so the field read below exists whenever one is wanted.
    ASSERT_EQ(field.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(field->name, c.name);
    EXPECT_EQ(field->value, c.value);
  }
}

// The refusals come from different checks. With two blanks before the target, the second follows
// the first at once and the target is empty; with two blanks after it, the version starts with a
// blank and has 9 characters; with a tab before the version there is a single blank and so no
// third part.
TEST(HttpHeadTest, RequestLinesHaveExactlyThreeParts) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view method, target;
    // The default serves the HTTP/1.1 case and the refused ones; only the HTTP/1.0 case sets it.
    int minor = 1;
  } cases[] = {
      {"GET /auth?state=x HTTP/1.1", true, "GET", "/auth?state=x"},
      {"POST / HTTP/1.0", true, "POST", "/", 0},
      {"GET /a b c", false},
      {"GET /a b HTTP/1.1", false},
      {"GET  /a HTTP/1.1", false},
      {"GET /a  HTTP/1.1", false},
      {"GET /a HTTP/1.1 ", false},
      {"GET /a\tHTTP/1.1", false},
      {"GET /a", false},
      {"GET /a HTTP/2.0", false},
      {"GET /a HTTP/1.10", false},
      {"GET /a http/1.1", false},
      {"GET http://h/a HTTP/1.1", false},
      {"GET * HTTP/1.1", false},
      {"G@T /a HTTP/1.1", false},
      {std::string_view("G\0T /a HTTP/1.1", 15), false},
      {" GET /a HTTP/1.1", false},
      {"GET /a\x01 HTTP/1.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = ReadRequestLine(c.line);
    ASSERT_EQ(line.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(line->method, c.method);
    EXPECT_EQ(line->target, c.target);
    EXPECT_EQ(line->minor_version, c.minor);
  }
}

// 18 digits are the longest accepted value, so 18 nines pass, while 1 with 18 zeros has 19 digits
// and is malformed. "7, 7" is refused for its comma and blank, though the same number in two
// fields is fine.
TEST(HttpHeadTest, ContentLengthsAreOneDecimalNumber) {
  using V = ContentLength::Verdict;
  struct Case {
    std::vector<std::string_view> values;
    V want;                          // the verdict on the last value
    std::optional<uint64_t> length;  // after all values
  } cases[] = {
      {{}, V::kOk, std::nullopt},
      {{"0"}, V::kOk, 0},
      {{"007"}, V::kOk, 7},
      {{"7", "7"}, V::kOk, 7},
      {{"999999999999999999"}, V::kOk, 999999999999999999u},
      {{"7", "8"}, V::kConflicting, 7},
      {{"7", "07"}, V::kOk, 7},
      {{"1000000000000000000"}, V::kMalformed, std::nullopt},
      {{""}, V::kMalformed, std::nullopt},
      {{"-1"}, V::kMalformed, std::nullopt},
      {{"+1"}, V::kMalformed, std::nullopt},
      {{"7, 7"}, V::kMalformed, std::nullopt},
      {{"0x10"}, V::kMalformed, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new object for each case, as it remembers the value taken before.
    ContentLength length;
    // The starting verdict is what the case without values is compared with.
    V verdict = V::kOk;
    // After "7" and "8" the verdict is kConflicting and the length is still 7, since a refused
    // value is not stored.
    for (auto v : c.values) verdict = length.Add(v);
    EXPECT_EQ(verdict, c.want) << testing::PrintToString(c.values);
    EXPECT_EQ(length.value(), c.length) << testing::PrintToString(c.values);
  }
}

TEST(HttpHeadTest, OriginFormTargets) {
  // Bytes past ASCII pass, as only blanks, ASCII controls and DEL are refused after the slash.
  for (std::string_view ok : {"/", "/a?b=c&d=%20", "/caf\xc3\xa9"}) EXPECT_TRUE(IsOriginForm(ok));
  // "a" and "*" fail for want of the slash, the other non-empty ones for a character that comes
  // after it.
  for (std::string_view bad : {"", "a", "*", "/a b", "/a\r\n", "/a\x7f", "/a\t"}) {
    EXPECT_FALSE(IsOriginForm(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::http
