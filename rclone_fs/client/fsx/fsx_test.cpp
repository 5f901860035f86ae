/*
 * Runs `File` over an in-memory handle and checks what it adds to `Stat` and what it passes on
 * elsewhere. Several fake answers are computed from the arguments, so a result shows what reached
 * the handle. Each test keeps its own pointer to the handle it wraps, through which it sets a
 * failure or reads what was recorded.
 */
#include "rclone_fs/client/fsx/fsx.h"

#include <gtest/gtest.h>

#include "tests/support/ok.h"

namespace rclone_fs::client::fsx {
namespace {

using platform::fs::FileInformationPtr;

class FakeInfo : public FileInformation {
 public:
  bool IsDir() const override { return false; }
  platform::Time ModTime() const override { return {1700000000, 5, 0}; }
  uint32_t Mode() const override { return 0640; }
  std::string Name() const override { return "a.txt"; }
  int64_t Size() const override { return 42; }
  std::any Sys() const override { return std::string("sys"); }
};

// A handle that records what reached it and answers with fixed values.
class FakeHandle : public FileHandle {
 public:
  // While this is ok, `Stat` succeeds with a new FakeInfo; a test sets it to make later calls
  // fail.
  Error stat_err;
  std::string written;
  int closes = 0;

  Error Close() override {
    // Counting and failing together lets one call show both that it arrived and that its error
    // came back.
    ++closes;
    return Error::New("close said no");
  }
  std::string Name() const override { return "dir/a.txt"; }
  // Reports the buffer as filled without writing to it, so only the count may be checked, not the
  // bytes.
  IoResult Read(std::span<char> p) override { return {static_cast<int64_t>(p.size()), {}}; }
  // The offset comes back as the count, next to an error: offset 7 gives n = 7 with Eof, and both
  // must get through.
  IoResult ReadAt(std::span<char>, int64_t off) override { return {off, platform::fs::Eof()}; }
  Result<std::vector<FileInformationPtr>> Readdir(int) override {
    return std::vector<FileInformationPtr>{std::make_shared<FakeInfo>()};
  }
  Result<std::vector<std::string>> Readdirnames(int) override {
    return std::vector<std::string>{"x", "y"};
  }
  Result<int64_t> Seek(int64_t offset, int whence) override { return offset + whence; }
  Result<FileInformationPtr> Stat() override {
    if (!stat_err.ok()) return stat_err;
    return FileInformationPtr(std::make_shared<FakeInfo>());
  }
  Error Sync() override { return {}; }
  Error Truncate(int64_t) override { return Error::New("truncate said no"); }
  // All three kinds of write end here and append; `WriteAt` drops its offset, so `written` holds
  // the pieces in call order.
  IoResult Write(std::span<const char> p) override {
    written.append(p.data(), p.size());
    return {static_cast<int64_t>(p.size()), {}};
  }
  IoResult WriteAt(std::span<const char> p, int64_t) override { return Write(p); }
  IoResult WriteString(std::string_view s) override { return Write({s.data(), s.size()}); }
};

// In field order Md5, Sha1, Sha256, Crc32: the second and fourth are left empty to cover digests a
// backend lacks.
const HashSum kSum{"b1946ac92492d2347c6235b4d2611184", "", "5891b5b5", ""};

TEST(FsxFileTest, StatAddsACopyOfTheDigestsAndForwardsFailures) {
  auto inner = std::make_shared<FakeHandle>();
  File file(inner, std::make_shared<const HashSum>(kSum));

  auto a = file.Stat();
  auto b = file.Stat();
  ASSERT_OK(a);
  ASSERT_OK(b);
  auto* ia = dynamic_cast<FileInfo*>(a.value.get());
  auto* ib = dynamic_cast<FileInfo*>(b.value.get());
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ia->HashSum(), kSum);
  // The getter returns by value, so this edit must reach neither record.
  HashSum changed = ia->HashSum();
  changed.Md5 = "x";
  EXPECT_EQ(ib->HashSum(), kSum);     // each record its own copy
  EXPECT_EQ(ia->HashSum().Sha1, "");  // an empty digest stays empty
  EXPECT_EQ(*file.HashSumRef(), kSum);

  // The wrapped information passes through unchanged.
  EXPECT_EQ(ia->Name(), "a.txt");
  EXPECT_EQ(ia->Size(), 42);
  EXPECT_EQ(ia->Mode(), 0640u);
  EXPECT_EQ(ia->ModTime(), (platform::Time{1700000000, 5, 0}));
  EXPECT_FALSE(ia->IsDir());
  EXPECT_EQ(std::any_cast<std::string>(ia->Sys()), "sys");

  // `file` holds this same handle, so the failure set here meets its next `Stat`.
  inner->stat_err = Error::New("stat said no");
  auto failed = file.Stat();
  EXPECT_EQ(failed.err, inner->stat_err);
  EXPECT_EQ(failed.value, nullptr);
}

TEST(FsxFileTest, EveryOtherOperationIsForwarded) {
  auto inner = std::make_shared<FakeHandle>();
  File file(inner, std::make_shared<const HashSum>(kSum));
  File copy = file;  // copies share the handle and the digests

  EXPECT_EQ(file.Name(), "dir/a.txt");
  // "abc" through `file` and then "de" through `copy` must land in one handle, as "abcde".
  EXPECT_EQ(file.WriteString("abc").n, 3);
  char buf[4];
  EXPECT_EQ(copy.Write(std::span<const char>("de", 2)).n, 2);
  EXPECT_EQ(inner->written, "abcde");
  EXPECT_EQ(file.Read(buf).n, 4);
  auto at = file.ReadAt(buf, 7);
  EXPECT_EQ(at.n, 7);
  EXPECT_EQ(at.err, platform::fs::Eof());
  // The fake adds its arguments, 10 + 2 = 12, so losing either one would show.
  EXPECT_EQ(file.Seek(10, 2).value, 12);
  EXPECT_EQ(file.Readdir(0).value.size(), 1u);
  EXPECT_FALSE(dynamic_cast<FileInfo*>(file.Readdir(0).value[0].get()));  // no digests added
  EXPECT_EQ(file.Readdirnames(0).value, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(file.Truncate(1).text(), "truncate said no");
  EXPECT_EQ(copy.Close().text(), "close said no");
  EXPECT_EQ(inner->closes, 1);
  // Writing leaves the digests taken at open as they were.
  auto info = file.Stat();
  EXPECT_EQ(dynamic_cast<FileInfo*>(info.value.get())->HashSum(), kSum);
}

}  // namespace
}  // namespace rclone_fs::client::fsx
