// The installation's run lock: held by the guard for as long as it lives, and only taken on a
// root that is a folder.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <optional>

#include "backend/migration/migration.h"
#include "platform/fd.h"
#include "tests/support/scratch.h"

namespace migration {
namespace {

using testsupport::ScratchDir;

// Whether another holder could take the lock now (this process's own second open counts as
// another holder for flock).
bool LockFree(const std::string& path) {
  platform::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
  EXPECT_EQ(errno, EWOULDBLOCK);
  return false;
}

TEST(RunLockTest, TheGuardHoldsTheLockWhileItLives) {
  ScratchDir dir;
  const InstallRoot root(dir.path().string());
  std::optional<RunLock> guard(GuardInstallRoot(root));
  EXPECT_TRUE(guard->held());
  ASSERT_TRUE(std::filesystem::exists(root.LockFile()));
  EXPECT_FALSE(LockFree(root.LockFile())) << "a second run could go ahead";
  EXPECT_FALSE(LockFree(root.LockFile())) << "the lock went with a failed attempt";
  guard.reset();
  EXPECT_TRUE(LockFree(root.LockFile()));
}

TEST(RunLockTest, NoLockOnARootThatIsNoFolder) {
  ScratchDir dir;
  testsupport::WriteFile(dir / "file", "x");
  for (const std::string& path : {dir / "missing", dir / "file"}) {
    const InstallRoot root(path);
    EXPECT_FALSE(GuardInstallRoot(root).held()) << path;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace migration
