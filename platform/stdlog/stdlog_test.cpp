/*
 * Checks that messages go to whichever output is set at the time, each stamped and ended by one
 * newline.
 */
#include "platform/stdlog/stdlog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace platform::stdlog {
namespace {

TEST(StdlogTest, LinesGoToTheSwappedOutputAndBackAfterwards) {
  std::vector<std::string> got;
  Output previous = SetOutput([&](std::string_view line) { got.emplace_back(line); });
  Print("first");
  Printf("second {}\n", 2);
  Print("");
  std::vector<std::string> after;
  SetOutput([&](std::string_view line) { after.emplace_back(line); });
  Print("third");
  // Put back before the first ASSERT: a failed one leaves the test at once, and the log would keep
  // a lambda that refers to destroyed vectors.
  SetOutput(previous);

  ASSERT_EQ(got.size(), 3u);
  const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, stamped)) << got[0];
  EXPECT_EQ(m[1], "first");
  ASSERT_TRUE(std::regex_match(got[1], m, stamped)) << got[1];
  EXPECT_EQ(m[1], "second 2");  // one newline, not two
  ASSERT_TRUE(std::regex_match(got[2], m, stamped)) << got[2];
  EXPECT_EQ(m[1], "");
  ASSERT_EQ(after.size(), 1u);
}

}  // namespace
}  // namespace platform::stdlog
