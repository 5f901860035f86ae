/*
 * Checks the text helpers by exact comparison and without a network: form escaping and ordering,
 * the printed form of a reply, and canonical header names.
 */
#include "baidupan/utils/httpclient/form.h"

#include <gtest/gtest.h>

#include "baidupan/utils/httpclient/response.h"

namespace baidupan::httpclient {
namespace {

TEST(FormTest, EscapesAllButUnreservedBytesAndOrdersKeys) {
  const std::pair<std::string, std::string> escapes[] = {
      {"basic,netdisk", "basic%2Cnetdisk"},
      {"a b", "a+b"},
      {"https://relay/velmora/db.php", "https%3A%2F%2Frelay%2Fvelmora%2Fdb.php"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"*+%&=", "%2A%2B%25%26%3D"},
      {"百", "%E7%99%BE"},
      {"", ""},
  };
  for (const auto& [in, want] : escapes) EXPECT_EQ(QueryEscape(in), want) << in;

  EXPECT_EQ(Values().Encode(), "");
  Values v;
  // Upper case sorts before lower case by byte, so "B" precedes "b". The two values of "b" stay as
  // added, 2 before 1, because only keys are sorted.
  v.Add("state", "s 1").Add("client_id", "id").Add("b", "2").Add("b", "1").Add("B", "x");
  EXPECT_EQ(v.Encode(), "B=x&b=2&b=1&client_id=id&state=s+1");
  Values empty_value;
  empty_value.Add("access_token", "");
  EXPECT_EQ(empty_value.Encode(), "access_token=");
}

TEST(ResponseTest, PrintedForm) {
  EXPECT_EQ(Format({404, {{"Content-Type", {"text/html"}}}, "ab"}),
            "{StatusCode:404 Header:map[Content-Type:[text/html]] Body:[97 98]}");
  EXPECT_EQ(Format({}), "{StatusCode:0 Header:map[] Body:[]}");
  // The byte 0xff must print as 255, not as a negative char, and a name without values still shows
  // empty brackets.
  EXPECT_EQ(Format({503, {{"X-B", {"2", "1"}}, {"Date", {"d"}}, {"A-Z", {}}}, "\xff\n"}),
            "{StatusCode:503 Header:map[A-Z:[] Date:[d] X-B:[2 1]] Body:[255 10]}");

  // A long body is printed up to its first KiB: a 50 MiB error page must not become the text.
  std::string exact(1024, 'a'), longer = exact + std::string(50 << 20, 'b');
  const std::string body_of_exact = Format({500, {}, exact});
  // Cutting two characters removes the closing "]}" so the size note fits before it. The size is
  // the whole body: 1024 + 52428800 = 52429824.
  EXPECT_EQ(Format({500, {}, longer}),
            body_of_exact.substr(0, body_of_exact.size() - 2) + " ...(52429824 bytes)]}");
  EXPECT_EQ(body_of_exact.find("..."), std::string::npos);
}

TEST(ResponseTest, CanonicalHeaderKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-a-1b", "X-A-1b"},
      {"host", "Host"},
      {"bad key", "bad key"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

}  // namespace
}  // namespace baidupan::httpclient
