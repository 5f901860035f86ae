/*
 * Checks the text layout of a record, the filtering by level and the swapping of the default
 * logger. The layout is tested on FormatRecord directly and through a TextHandler on a temporary
 * file; the other checks read records back from a recording handler.
 */
#include "platform/slog/slog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "platform/slog/testing.h"

namespace platform::slog {
namespace {

TEST(SlogTest, LineLayoutAndQuoting) {
  Record r{std::chrono::system_clock::now(), Level::kWarn, "open failed: no such file", {}};
  r.attrs = {{"pos", "connectionProbe"},
             {"name", "my task"},
             {"empty", ""},
             {"eq", "a=b"},
             {"nl", "x\ny"}};
  const std::string line = FormatRecord(r);
  // The fraction is optional because trailing zeros are dropped, and a whole second has none. The
  // zone is "Z" where local time equals UTC. The line feed in "nl" must come out as a backslash
  // and an n, which keeps the record on one line.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?(Z|[+-]\d\d:\d\d) )"
                       R"(level=WARN msg="open failed: no such file" pos=connectionProbe )"
                       R"(name="my task" empty="" eq="a=b" nl="x\\ny")")))
      << line;
}

TEST(SlogTest, WithAddsAttributesAndLevelsFilter) {
  auto rec = std::make_shared<testing::RecordingHandler>();
  const Logger base(rec);
  const Logger tagged = base.With({{"component", "taskManager"}});
  tagged.Error("Task start failed", {{"name", "t1"}});
  base.Info("plain");
  // An ASSERT, since the lines below index both records.
  ASSERT_EQ(rec->records().size(), 2u);
  EXPECT_EQ(rec->records()[0].level, Level::kError);
  EXPECT_EQ(rec->records()[0].attrs,
            (std::vector<Attr>{{"component", "taskManager"}, {"name", "t1"}}));
  EXPECT_TRUE(rec->records()[1].attrs.empty());

  // A text handler at WARN drops INFO and keeps ERROR.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Logger text(std::make_shared<TextHandler>(out, Level::kWarn));
  text.Info("dropped");
  text.Error("kept");
  // A stream needs repositioning between writing and reading.
  std::rewind(out);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  const std::string written(buf, n);
  EXPECT_EQ(written.find("dropped"), std::string::npos);
  EXPECT_NE(written.find(" level=ERROR msg=kept\n"), std::string::npos) << written;
}

TEST(SlogTest, DefaultCanBeSwappedAndRestored) {
  // Handlers are compared by pointer, so the very same one must be back afterwards.
  const auto before = Default().handler();
  {
    testing::ScopedCapture capture;
    // Joined before the records are read. The swap must be seen by other threads, not just by the
    // one that made it.
    std::thread([] { Default().Warn("from a thread"); }).join();
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].msg, "from a thread");
  }
  EXPECT_EQ(Default().handler(), before);
}

}  // namespace
}  // namespace platform::slog
