// Openings and the VFS over the real engine: fresh configuration per open, shared live VFSes and
// staged writes.
#include "rclone_fs/engine/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"

namespace rclone_fs::engine {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

std::vector<std::string> Names(const std::shared_ptr<Vfs>& vfs, const std::string& dir) {
  std::vector<std::string> out;
  auto nodes = vfs->ReadDir(dir);
  EXPECT_OK(nodes);
  for (const auto& n : nodes.value) out.push_back(n->Name());
  return out;
}

class VfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "a");
    std::filesystem::create_directories(dir_ / "b");
    WriteFile(dir_ / "a/in-a.txt", "a");
    WriteFile(dir_ / "b/in-b.txt", "b");
    WriteFile(dir_ / "rclone.conf", "[r]\ntype = alias\nremote = " + (dir_ / "a") + "\n");
    ASSERT_OK(SetConfigPath(dir_ / "rclone.conf"));
  }
  ScratchDir dir_;
};

// The engine keeps built remotes by their text; every open must still read the configuration as
// it is now (a remote deleted and made again under the same name).
TEST_F(VfsTest, EveryOpenReadsTheCurrentConfiguration) {
  auto first = NewFs(Context(), "r:");
  ASSERT_OK(first);
  EXPECT_EQ(Names(Vfs::New(first.value), ""), std::vector<std::string>{"in-a.txt"});

  ASSERT_OK(ConfigDeleteRemote("r"));
  auto created = Call(Context(), "config/create",
                      {{"name", "r"},
                       {"type", "alias"},
                       {"parameters", {{"remote", dir_ / "b"}}},
                       {"opt", {{"nonInteractive", true}}}});
  ASSERT_OK(created);
  auto second = NewFs(Context(), "r:");
  ASSERT_OK(second);
  VfsOptions fresh = DefaultVfsOptions();
  fresh.DirCacheTime = std::chrono::seconds(1);  // not the first VFS's options
  EXPECT_EQ(Names(Vfs::New(second.value, &fresh), ""), std::vector<std::string>{"in-b.txt"});
}

TEST_F(VfsTest, EqualRemotesWithEqualOptionsShareTheLiveVfs) {
  auto one = NewFs(Context(), "r:");
  auto two = NewFs(Context(), "r:");
  ASSERT_OK(one);
  ASSERT_OK(two);
  VfsOptions other = DefaultVfsOptions();
  other.ReadOnly = true;
  EXPECT_EQ(Vfs::New(one.value), Vfs::New(two.value));
  EXPECT_EQ(Vfs::New(one.value), Vfs::New(one.value, nullptr));
  EXPECT_NE(Vfs::New(one.value), Vfs::New(one.value, &other));
  EXPECT_EQ(Vfs::New(one.value, &other), Vfs::New(two.value, &other));
}

TEST_F(VfsTest, WritesAreStagedAndStoredOnClose) {
  auto fs = NewFs(Context(), "r:");
  ASSERT_OK(fs);
  auto vfs = Vfs::New(fs.value);
  auto h = vfs->OpenFile("new.txt", platform::fs::kWriteOnly | platform::fs::kCreate, 0644);
  ASSERT_OK(h);
  ASSERT_EQ(h.value->WriteString("staged").n, 6);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/new.txt"));
  EXPECT_EQ(Names(vfs, ""), (std::vector<std::string>{"in-a.txt", "new.txt"}));
  char buf[4];
  EXPECT_EQ(h.value->Read(buf).err, BadDescriptor());  // write-only
  ASSERT_OK(h.value->Close());
  EXPECT_EQ(testing::ReadFile(dir_ / "a/new.txt"), "staged");
  auto node = vfs->Stat("new.txt");
  ASSERT_OK(node);
  EXPECT_EQ(node.value->Size(), 6);
  EXPECT_NE(std::dynamic_pointer_cast<Object>(node.value->DirEntry()), nullptr);

  // Appending keeps the stored content.
  auto app = vfs->OpenFile("new.txt", platform::fs::kWriteOnly | platform::fs::kAppend, 0);
  ASSERT_OK(app);
  ASSERT_EQ(app.value->WriteString("+more").n, 5);
  ASSERT_OK(app.value->Close());
  EXPECT_EQ(testing::ReadFile(dir_ / "a/new.txt"), "staged+more");

  // A handle dropped without Close stores nothing and leaves no trace in the view.
  {
    auto dropped = vfs->OpenFile("gone.txt", platform::fs::kReadWrite | platform::fs::kCreate, 0);
    ASSERT_OK(dropped);
  }
  EXPECT_EQ(vfs->Stat("gone.txt").err, NotExist());
}

}  // namespace
}  // namespace rclone_fs::engine
