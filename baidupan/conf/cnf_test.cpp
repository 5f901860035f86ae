/*
 * Checks the work folder derived from absolute, relative, unnormalised, empty and absent argument
 * zero, taking the test's own working directory as the base for the relative ones.
 */
#include "baidupan/conf/cnf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/ok.h"

namespace baidupan::conf {
namespace {

TEST(WorkPathTest, ParentOfTheExecutablesFolder) {
  char cwd_buf[4096];
  ASSERT_NE(::getcwd(cwd_buf, sizeof cwd_buf), nullptr);
  const std::string cwd = cwd_buf;
  // For a directory directly under the root, such as "/work", the cut leaves "", which the cases
  // below turn into "/".
  const std::string cwd_parent = cwd == "/" ? "/" : cwd.substr(0, cwd.rfind('/'));

  const std::pair<const char*, std::string> cases[] = {
      {"/opt/app/bin/tool", "/opt/app"},
      {"/opt//app/./bin/../bin/tool", "/opt/app"},
      {"/tool", "/"},
      {"tool", cwd_parent.empty() ? "/" : cwd_parent},
      {"./bin/tool", cwd},
      {"", cwd_parent.empty() ? "/" : cwd_parent},
  };
  for (const auto& [arg0, want] : cases) {
    auto got = GetWorkPathFor(arg0);
    ASSERT_OK(got) << arg0;
    EXPECT_EQ(got.value, want) << arg0;
  }

  EXPECT_FALSE(GetWorkPathFor(nullptr).ok());
}

}  // namespace
}  // namespace baidupan::conf
