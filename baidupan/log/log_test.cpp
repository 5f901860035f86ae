/*
 * Checks the line format by itself and then the logger against real files in scratch folders. The
 * logger tests write through the public methods, work out the expected file name with FileOfDay
 * and read the result back with Lines, while WellFormed judges the shape of a line. They cover
 * creation, modes, link, expiry, change of day, threads and recovery after a failed open.
 */
#include "baidupan/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "baidupan/log/files.h"
#include "tests/support/scratch.h"

namespace baidupan::log {
namespace {
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using Clock = std::chrono::system_clock;

// time="YYYY-MM-DDTHH:MM:SS(Z|+HH:MM)" level=<lower-case> msg=<anything>
bool WellFormed(const std::string& line) {
  // In this template a d stands for any digit and every other character for itself; the fixed
  // words contain no d, so the two cannot be confused.
  const std::string shape = "time=\"dddd-dd-ddTdd:dd:dd";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i];
    if (!ok) return false;
  }
  size_t at = shape.size();
  // The size check above guarantees that at is within the line or just at its end, where compare
  // and substr return without throwing.
  if (line.compare(at, 2, "Z\"") == 0) {
    at += 2;
  } else {
    // An offset with its closing quote, such as +08:00", takes seven characters: the sign at 0,
    // the colon at 3 and the quote at 6.
    const std::string offset = line.substr(at, 7);
    if (offset.size() != 7 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':' ||
        offset[6] != '"') {
      return false;
    }
    at += 7;
  }
  if (line.compare(at, 7, " level=") != 0) return false;
  at += 7;
  // The level runs to the next blank and must have at least one letter.
  const size_t level_end = line.find(' ', at);
  if (level_end == std::string::npos || level_end == at) return false;
  for (size_t i = at; i < level_end; ++i) {
    if (line[i] < 'a' || line[i] > 'z') return false;
  }
  return line.compare(level_end, 5, " msg=") == 0;
}

// The line feed that ends the last entry adds no empty element, so the size is the number of
// entries.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds the expected name without calling calc_filename, so that a mistake there shows up as a
// missing file.
std::string FileOfDay(const std::string& dir, Clock::time_point when) {
  const std::time_t t = Clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "baiduPan-log.%Y%m%d0000", &local);
  return dir + "/" + buf;
}

TEST(LogLineTest, ValuesAreQuotedOnlyWhenNeeded) {
  // The NUL case gives its length of 5 because the literal would otherwise end at the NUL. Valid
  // UTF-8 is quoted but kept as it is, while the lone byte ff is escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"info", "info"},
      {"a+b-c.d/e@f^g_h9", "a+b-c.d/e@f^g_h9"},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"百度", "\"百度\""},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteValue(in), want) << in;
}

TEST(LogLineTest, TimeIsLocalRfc3339WithOffset) {
  const char* old_tz = std::getenv("TZ");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved = old_tz ? old_tz : "";
  const auto epoch = Clock::time_point{};
  ::setenv("TZ", "UTC-8", 1);  // POSIX sign: eight hours east
  ::tzset();
  // The 1500 ms are cut to 1 s, and eight hours east of the epoch that reads 08:00:01.
  EXPECT_EQ(LocalRfc3339(epoch + std::chrono::milliseconds(1500)), "1970-01-01T08:00:01+08:00");
  EXPECT_EQ(FormatLine(Level::kWarn, "quota low", epoch),
            R"(time="1970-01-01T08:00:00+08:00" level=warning msg="quota low")");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(LocalRfc3339(epoch), "1970-01-01T00:00:00Z");
  // A variable that was unset must be unset again, not left empty. The checks above use EXPECT, so
  // a failed one still reaches this restoring step.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(LoggerTest, WritesDebugAndAboveIntoTheFileOfTheDayWithALink) {
  ScratchDir scratch;
  const std::string dir = scratch / "config/baiduPan";  // missing: made by the writer
  const mode_t old_mask = ::umask(0);  // so that the modes below are the writer's own
  auto logger = NewLogger(dir);
  EXPECT_FALSE(fs::exists(dir));  // nothing is opened before the first line

  logger->Trace("hidden");
  logger->Debug("first");
  logger->Info("httpclient.Get fail, err: x");
  logger->Error("last");

  const std::string file = FileOfDay(dir, Clock::now());
  const auto lines = Lines(file);
  // ASSERT ends the test here on a wrong count, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << ReadFile(file);
  for (const auto& line : lines) EXPECT_TRUE(WellFormed(line)) << line;
  EXPECT_NE(lines[0].find(" level=debug msg=first"), std::string::npos);
  // This message holds blanks, a comma and a colon and is therefore quoted, unlike the single
  // words around it.
  EXPECT_NE(lines[1].find(" level=info msg=\"httpclient.Get fail, err: x\""), std::string::npos);
  EXPECT_NE(lines[2].find(" level=error msg=last"), std::string::npos);

  // read_symlink returns the stored target, which has to be the bare file name without the folder.
  EXPECT_EQ(fs::read_symlink(dir + "/baiduPan-log"), fs::path(file).filename());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755));
  ::umask(old_mask);
}

TEST(LoggerTest, OpeningAFileRemovesLogFilesOlderThanThirtyDays) {
  ScratchDir scratch;
  const std::string dir = scratch.path();
  // The time is set after the writing, since writing would make the file new again.
  const auto age = [&](const std::string& name, std::chrono::hours hours) {
    testsupport::WriteFile(dir + "/" + name, "old\n");
    fs::last_write_time(dir + "/" + name, fs::file_time_type::clock::now() - hours);
  };
  constexpr std::chrono::hours kDay{24};
  age("baiduPan-log.202001010000", 40 * kDay);
  // This file and the next lie one hour on either side of the 30-day limit. Their modification
  // times decide, not the dates in their names.
  age("baiduPan-log.202001020000", 30 * kDay + std::chrono::hours(1));
  age("baiduPan-log.202001030000", 30 * kDay - std::chrono::hours(1));
  age("baiduPan-log.old", 40 * kDay);  // not a name of the pattern
  age("notes.txt", 40 * kDay);

  // The first line opens the file, and that opening runs the removal checked below.
  NewLogger(dir)->Info("opened");

  EXPECT_FALSE(fs::exists(dir + "/baiduPan-log.202001010000"));
  EXPECT_FALSE(fs::exists(dir + "/baiduPan-log.202001020000"));
  EXPECT_TRUE(fs::exists(dir + "/baiduPan-log.202001030000"));
  EXPECT_TRUE(fs::exists(dir + "/baiduPan-log.old"));
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
  EXPECT_TRUE(fs::exists(FileOfDay(dir, Clock::now())));
}

TEST(LoggerTest, ANewDaySwitchesFileAndLink) {
  ScratchDir scratch;
  const std::string dir = scratch.path();
  auto logger = NewLogger(dir);
  const auto today = Clock::now();
  // A stamp 24 hours ahead brings on the change of file without waiting for midnight.
  const auto tomorrow = today + std::chrono::hours(24);

  // The earlier stamp goes first, so that the second write is the one that crosses midnight.
  logger->Write(Level::kInfo, "today", today);
  logger->Write(Level::kInfo, "tomorrow", tomorrow);

  ASSERT_EQ(Lines(FileOfDay(dir, today)).size(), 1u);
  const auto next = Lines(FileOfDay(dir, tomorrow));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].find("msg=tomorrow"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(dir + "/baiduPan-log"), fs::path(FileOfDay(dir, tomorrow)).filename());
}

TEST(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  ScratchDir scratch;
  auto logger = NewLogger(scratch.path());
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        logger->Info("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  // All threads must have finished before the file is read and counted.
  for (auto& th : threads) th.join();

  const auto lines = Lines(FileOfDay(scratch.path(), Clock::now()));
  // Eight threads with 250 lines each give 2000; a lost or split line changes the count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    // The messages contain blanks and are quoted, so a whole line ends in a quote and one cut
    // short fails here.
    ASSERT_TRUE(WellFormed(line) && line.find(" msg=\"thread ") != std::string::npos &&
                line.back() == '"')
        << line;
  }
}

TEST(LoggerTest, AnUnwritableFolderDropsTheLineWithANoticeAndIsTriedAgain) {
  ScratchDir scratch;
  // A plain file in the place of a parent folder makes mkdir fail for every user, root included.
  const std::string blocker = scratch / "blocker";
  testsupport::WriteFile(blocker, "a file where a folder should be");
  auto logger = NewLogger(blocker + "/baiduPan");

  ::testing::internal::CaptureStderr();
  logger->Info("lost");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(err.rfind("Failed to write to log, ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  // The notice gives the reason but must not repeat the text of the dropped message.
  EXPECT_EQ(err.find("lost"), std::string::npos);

  // With the obstacle gone, the same logger has to make the folder and open its file on the next
  // line.
  fs::remove(blocker);
  logger->Info("kept");
  const auto lines = Lines(FileOfDay(blocker + "/baiduPan", Clock::now()));
  // Only the second message is there, which shows that the dropped one was not held back and
  // written later.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=kept"), std::string::npos);
}

}  // namespace
}  // namespace baidupan::log
