/*
 * Runs the path functions over tables of inputs and expected texts, the root and relative paths
 * among them.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PathTest, CleanCollapsesSlashesDotsAndDotDots) {
  // In "../a/.." the second ".." removes "a", while the leading one has nothing to remove and
  // stays.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},
      {"./tool", "tool"}, {"//opt//app/./bin/../bin/tool/", "/opt/app/bin/tool"},
      {"/../x", "/x"},    {"../a/..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(PathTest, DirAndJoin) {
  // "a/b/" gives "a/b" because nothing follows its last slash.
  const std::pair<const char*, const char*> dirs[] = {
      {"tool", "."},
      {"/tool", "/"},
      {"/opt/app/bin/tool", "/opt/app/bin"},
      {"a/b/", "a/b"},
      {"/opt/app/bin", "/opt/app"},
      {"/", "/"},
  };
  for (const auto& [in, want] : dirs) EXPECT_EQ(DirPath(in), want) << in;

  EXPECT_EQ(JoinPath("/", "/config/baiduPan"), "/config/baiduPan");
  EXPECT_EQ(JoinPath("/opt/app/", "config/baiduData"), "/opt/app/config/baiduData");
  EXPECT_EQ(JoinPath("/a/b", "../c"), "/a/c");
  EXPECT_EQ(JoinPath("", "x/"), "x");
}

}  // namespace
}  // namespace platform
