// Creating a remote through the real engine's config/create.
#include "rclone_fs/engine/create.h"

#include <gtest/gtest.h>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"

namespace rclone_fs::engine {
namespace {

// A name, key or value with a line break or a NUL is refused before the engine is asked for
// anything: the engine would write it raw, and the sections it adds would stand in the file until
// a later check removed them, or for good were the process killed meanwhile.
TEST(CreateRemoteTest, TextsThatCouldRewriteTheFileNeverReachTheEngine) {
  testing::ScratchDir dir;
  const std::string kept = "[kept]\ntype = local\n";
  testing::WriteFile(dir / "rclone.conf", kept);
  ASSERT_OK(SetConfigPath(dir / "rclone.conf"));
  struct Case {
    const char* what;
    std::string name;
    std::map<std::string, std::string> params;
    std::string refusal;
  } cases[] = {
      {"a line feed in the name",
       "r\n[rootfs]",
       {{"remote", "/"}},
       "the remote's name holds a line break or a NUL byte"},
      {"a line feed in a value",
       "r",
       {{"remote", "/\n[rootfs]\ntype = local"}},
       "the value of \"remote\" holds a line break or a NUL byte"},
      {"a carriage return in a value",
       "r",
       {{"remote", "/\r[rootfs]"}},
       "the value of \"remote\" holds a line break or a NUL byte"},
      {"a NUL in a key",
       "r",
       {{"remote", "/"}, {std::string("k\0[rootfs]", 10), "v"}},
       "a key of remote \"r\" holds a line break or a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t asked = RequestCount();
    EXPECT_EQ(CreateRemote(Context(), c.name, "alias", c.params).text(), c.refusal);
    EXPECT_EQ(RequestCount(), asked) << "the engine was asked";
  }
  EXPECT_EQ(testing::ReadFile(dir / "rclone.conf"), kept);
}

}  // namespace
}  // namespace rclone_fs::engine
