// The start-up of the three tools: the initialisers run before the driver, the cloud-disk store
// last, and a store that cannot be made stops the tool before its driver touches anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Tool {
  const char* path;
  fixture::Version version;
};
const Tool kTools[] = {
    {AMBREL_PATH, fixture::Version::k20},
    {CORVITH_PATH, fixture::Version::k22},
    {DUNSTOW_PATH, fixture::Version::k21},
};

// Runs `tool` under the name `argv0` (which decides the Baidu work folder) on `root`, in the
// folder `cwd`, which is removed first when `remove_cwd`.
testsupport::RunResult RunIn(const std::string& argv0, const std::string& root,
                             const std::string& cwd, bool remove_cwd) {
  const char* script = remove_cwd ? R"(cd "$1" && rmdir "$1" && exec "$2" -appRoot "$3")"
                                  : R"(cd "$1" && exec "$2" -appRoot "$3")";
  return RunTool({"/bin/sh", "-c", script, "sh", cwd, argv0, root},
                 {"VELMORA_RCLONE=/nonexistent/rclone"});
}

TEST(StartUpTest, StoreFailureStopsTheToolBeforeItsDriver) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.path);
    testsupport::ScratchDir dir;
    Installation app(dir);
    app.WriteDefaultConfig();
    app.CreateDb(tool.version, {}, {});
    const std::string argv0 = dir / "opt/bin/tool";
    fs::create_directories(dir / "opt/bin");
    fs::create_symlink(tool.path, argv0);
    fs::create_directories(dir / "cwd");

    // The working directory is gone: the engine cannot make "rclone.conf" absolute.
    auto stopped = RunIn(argv0, app.root(), dir / "cwd", true);
    EXPECT_EQ(stopped.status, 2);
    EXPECT_THAT(stopped.err, StartsWith("cannot make the configuration path absolute: "));
    EXPECT_TRUE(fs::is_directory(dir / "opt/config/baiduPan"));  // ran before the store
    EXPECT_FALSE(fs::exists(app.Path("velmorad.db")));           // the driver never ran

    // The same run where the working directory exists converts, without the engine's program.
    fs::create_directories(dir / "cwd");
    auto ran = RunIn(argv0, app.root(), dir / "cwd", false);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(fs::exists(app.Path("velmorad.db")));
    EXPECT_THAT(ran.err, Not(HasSubstr("rclone")));
  }
}

// What the start-up leaves for the version-3 model: the coded errors built, the task model's
// logger writing through the default structured logger, and the store pointed at "rclone.conf"
// in the working directory with no engine started.
TEST(StartUpTest, LeavesTheModelReady) {
  testsupport::ScratchDir dir;
  const std::string argv0 = dir / "opt/bin/probe";
  fs::create_directories(dir / "opt/bin");
  fs::create_symlink(STARTUP_PROBE, argv0);
  auto run =
      RunTool({"/bin/sh", "-c", R"(cd "$1" && exec "$2")", "sh", dir.path().string(), argv0}, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "coded=5006\nengine=" + (dir / "rclone.conf") + " child=0 store=1\n");
  EXPECT_THAT(run.err, ::testing::MatchesRegex(
                           "time=[^ ]+ level=ERROR msg=probe component=taskManager name=t\n"));
  EXPECT_TRUE(fs::is_directory(dir / "opt/config/baiduData"));
}

}  // namespace
}  // namespace e2e
