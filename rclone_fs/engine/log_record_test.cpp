// The record that the command runner's failure shows: the last stamped one, whole.
#include "rclone_fs/engine/log_record.h"

#include <gtest/gtest.h>

namespace rclone_fs::engine {
namespace {

// Only the start of a line counts as a stamp: the second time inside a message does not begin a
// record, and a line dated with hyphens instead of slashes stays part of the record before it. The
// path case ends in two line breaks and both are removed, while the one inside the path is kept.
TEST(LastLogRecordTest, IsTheLastStampedRecordWhole) {
  struct Case {
    // Printed when the case fails, to tell which one it was.
    const char* what;
    const char* out;
    const char* record;
  };
  const Case cases[] = {
      {"a notice, then the failure",
       "2026/12/18 10:00:00 NOTICE: Config file not found - using defaults\n"
       "2026/12/18 10:00:01 ERROR : a.txt: failed to touch: permission denied\n",
       "2026/12/18 10:00:01 ERROR : a.txt: failed to touch: permission denied"},
      {"three records",
       "2026/12/18 10:00:00 NOTICE: one\n2026/12/18 10:00:00 INFO  : two\n"
       "2026/12/18 10:00:02 Failed to touch: three\n",
       "2026/12/18 10:00:02 Failed to touch: three"},
      {"a path with a line break in the last record",
       "2026/12/18 10:00:00 NOTICE: first\n2026/12/18 10:00:01 ERROR : dir/a\nb.txt: not found\n\n",
       "2026/12/18 10:00:01 ERROR : dir/a\nb.txt: not found"},
      {"a line break in an earlier record",
       "2026/12/18 10:00:00 NOTICE: x\ny\n2026/12/18 10:00:01 ERROR : last\n",
       "2026/12/18 10:00:01 ERROR : last"},
      {"unstamped lines before", "usage text\n2026/12/18 10:00:01 ERROR : bad\n",
       "2026/12/18 10:00:01 ERROR : bad"},
      {"a date-like text inside a line", "2026/12/18 10:00:01 ERROR : at 2026/12/18 10:00:02 x\n",
       "2026/12/18 10:00:01 ERROR : at 2026/12/18 10:00:02 x"},
      {"a line of the wrong shape", "2026/12/18 10:00:01 ERROR : a\n2026-12-18 10:00:02 b\n",
       "2026/12/18 10:00:01 ERROR : a\n2026-12-18 10:00:02 b"},
      {"no stamped line", "Error: unknown flag\n", "Error: unknown flag"},
      {"nothing", "", ""},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the rest.
  for (const Case& c : cases) EXPECT_EQ(LastLogRecord(c.out), c.record) << c.what;
}

}  // namespace
}  // namespace rclone_fs::engine
