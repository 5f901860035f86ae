// The task-log step on its own: what a log file in "log" holds after the copy, and a copy that
// fails part-way, which the run survives and names on standard error.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/migration/migration.h"
#include "platform/fd.h"
#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace migration {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

TEST(TransformLogsTest, TargetsHoldExactlyTheirSource) {
  struct Case {
    std::string name, source, target;
  } cases[] = {
      {"shorter.log", "A", "longer content"},
      {"empty.log", "", "old"},
      {"longer.log", "new content", "old"},
      {"fresh.log", "F", ""},
  };
  ScratchDir root;
  for (const Case& c : cases) {
    WriteFile(root / ("log/VelmoraTaskLog/Velmora/d/" + c.name), c.source);
    if (!c.target.empty()) WriteFile(root / ("log/" + c.name), c.target);
  }
  ASSERT_OK(TransformLogs(InstallRoot(root.path().string())));
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFile(root / ("log/" + c.name)), c.source) << c.name;
  }
}

// A copy replaces its target whole, with its mode set before it is in place: a descriptor held
// on the old target never sees the new content, and no temporary file stays in "log" (nor one
// that a killed run left there).
TEST(TransformLogsTest, ACopyReplacesItsTargetAndNeverReachesAnOldDescriptor) {
  ScratchDir root;
  WriteFile(root / "log/VelmoraTaskLog/Velmora/private.log", "secret");
  ASSERT_EQ(::chmod((root / "log/VelmoraTaskLog/Velmora/private.log").c_str(), 0600), 0);
  WriteFile(root / "log/private.log", "old copy");
  ASSERT_EQ(::chmod((root / "log/private.log").c_str(), 0644), 0);
  WriteFile(root / "log/.gone.log.tmp-0123456789abcdef", "left by a killed run");
  platform::Fd held(::open((root / "log/private.log").c_str(), O_RDONLY | O_CLOEXEC));

  ASSERT_OK(TransformLogs(InstallRoot(root.path().string())));
  EXPECT_EQ(ReadFile(root / "log/private.log"), "secret");
  struct stat info {};
  ASSERT_EQ(::stat((root / "log/private.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  char seen[16] = {};
  EXPECT_EQ(::pread(held.get(), seen, sizeof seen, 0), 8);
  EXPECT_STREQ(seen, "old copy");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root / "log")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("VelmoraTaskLog", "private.log"));
}

// A new copy gets its source's mode within 0644, less the process's umask; an existing copy keeps
// its own bits within the same cap, whatever the umask.
TEST(TransformLogsTest, ANewCopyTakesItsSourcesModeLessTheUmask) {
  const struct {
    std::string name;
    mode_t source, existing, want;  // existing 0: no copy before the step
  } cases[] = {
      {"open.log", 0644, 0, 0640},
      {"group.log", 0664, 0, 0640},
      {"private.log", 0600, 0, 0600},
      {"kept.log", 0644, 0644, 0644},
  };
  ScratchDir root;
  for (const auto& c : cases) {
    const std::string source = root / ("log/VelmoraTaskLog/Velmora/" + c.name);
    WriteFile(source, c.name);
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    if (c.existing != 0) {
      WriteFile(root / ("log/" + c.name), "old");
      ASSERT_EQ(::chmod((root / ("log/" + c.name)).c_str(), c.existing), 0);
    }
  }
  const mode_t old_mask = ::umask(027);
  const Error err = TransformLogs(InstallRoot(root.path().string()));
  ::umask(old_mask);
  ASSERT_OK(err);
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(::stat((root / ("log/" + c.name)).c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, c.want) << c.name;
    EXPECT_EQ(ReadFile(root / ("log/" + c.name)), c.name);
  }
}

// Files cannot grow past `bytes` while it lives, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(TransformLogsTest, ACopyCutShortIsNamedInOneWarningLine) {
  ScratchDir dir;
  const std::string tree = dir / "log/VelmoraTaskLog/Velmora";
  WriteFile(tree + "/a/big.log", std::string(256 << 10, 'x'));
  WriteFile(tree + "/b/small.log", "small");
  ::testing::internal::CaptureStderr();
  Error err;
  {
    FileSizeLimit limit(64 << 10);
    err = TransformLogs(InstallRoot(dir.path().string()));
  }
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_OK(err);
  EXPECT_EQ(ReadFile(dir / "log/big.log").size(), size_t{64 << 10});
  EXPECT_EQ(ReadFile(dir / "log/small.log"), "small");  // the walk goes on
  EXPECT_THAT(warnings, HasSubstr("warning: task log \"" + tree + "/a/big.log\" copied to \"" +
                                  (dir / "log/big.log") + "\" incompletely: "));
  EXPECT_THAT(warnings, HasSubstr("File too large"));
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
}

}  // namespace
}  // namespace migration
