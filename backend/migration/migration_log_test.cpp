// The task-log step on its own: what a log file in "log" holds after the copy.
#include <gtest/gtest.h>

#include "backend/migration/migration.h"
#include "tests/support/scratch.h"

namespace migration {
namespace {

TEST(TransformLogsTest, TargetsHoldExactlyTheirSource) {
  struct Case {
    std::string name, source, target;
  } cases[] = {
      {"shorter.log", "A", "longer content"},
      {"empty.log", "", "old"},
      {"longer.log", "new content", "old"},
      {"fresh.log", "F", ""},
  };
  testsupport::ScratchDir root;
  for (const Case& c : cases) {
    testsupport::WriteFile(root / ("log/VelmoraTaskLog/Velmora/d/" + c.name), c.source);
    if (!c.target.empty()) testsupport::WriteFile(root / ("log/" + c.name), c.target);
  }
  ASSERT_TRUE(TransformLogs(root.path().string()).ok());
  for (const Case& c : cases) {
    EXPECT_EQ(testsupport::ReadFile(root / ("log/" + c.name)), c.source) << c.name;
  }
}

}  // namespace
}  // namespace migration
