/*
 * Checks the JSON writer's exact output bytes and the text-field reader's answer for values of the
 * wrong kind.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JsonTextTest, CompactOrderedAndEscaped) {
  // The keys go in as z, a, s, so output sorted by key would fail the comparison.
  nlohmann::ordered_json v;
  v["z"] = "a<b>&c";
  v["a"] = 1;
  // Holds U+2028 as its three UTF-8 bytes, then 0xff, which is never valid UTF-8.
  v["s"] = "line\xe2\x80\xa8sep \xff";
  EXPECT_EQ(JsonText(v), R"({"z":"a\u003cb\u003e\u0026c","a":1,"s":"line\u2028sep )"
                         "\xef\xbf\xbd\"}");
}

TEST(JsonTextFieldTest, OnlyATextUnderTheKeyCounts) {
  const nlohmann::json obj = {
      {"name", "x y"}, {"empty", ""}, {"number", 1}, {"null", nullptr}, {"list", {"a"}}};
  struct Case {
    nlohmann::json value;
    const char* key;
    std::string want;
  } cases[] = {
      {obj, "name", "x y"},
      {obj, "empty", ""},
      {obj, "number", ""},
      {obj, "null", ""},
      {obj, "list", ""},
      {obj, "missing", ""},
      {nlohmann::json::array({obj}), "name", ""},  // no object
      {"name", "name", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonTextField(c.value, c.key), c.want) << c.value.dump() << " " << c.key;
  }
}

}  // namespace
}  // namespace platform
