#include "platform/json_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JsonTextTest, CompactOrderedAndEscaped) {
  nlohmann::ordered_json v;
  v["z"] = "a<b>&c";
  v["a"] = 1;
  v["s"] = "line\xe2\x80\xa8sep \xff";
  EXPECT_EQ(JsonText(v), R"({"z":"a\u003cb\u003e\u0026c","a":1,"s":"line\u2028sep )"
                         "\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace platform
