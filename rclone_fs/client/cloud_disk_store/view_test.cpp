// The file-system view over the engine: its thirteen operations and the digests it adds.
#include <fmt/core.h>
#include <sys/stat.h>

#include "rclone_fs/client/cloud_disk_store/rclone_fs.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

using platform::fs::FileHandlePtr;
using platform::fs::FileInformationPtr;
using platform::fs::FileSystemPtr;

// The digests of "hello\n".
const fsx::HashSum kHello{
    "b1946ac92492d2347c6235b4d2611184", "f572d396fae9206628714fb2ce00f72e94f2258f",
    "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03", "363a3020"};

// Gives null when the information carries no digest record, which differs from a record with empty
// digests. The result points to one copy per thread that the next call overwrites, so compare it
// at once and do not keep two results.
const fsx::HashSum* DigestsOf(const FileInformationPtr& info) {
  auto* with = dynamic_cast<const fsx::FileInfo*>(info.get());
  static thread_local fsx::HashSum copy;
  if (with == nullptr) return nullptr;
  copy = with->HashSum();
  return &copy;
}

// Tells the wrapped handle, given for stored files, from the engine's own handle, given for
// folders and new files.
bool IsFsxFile(const FileHandlePtr& h) { return dynamic_cast<fsx::File*>(h.get()) != nullptr; }

std::string ReadAll(platform::fs::FileHandle& h) {
  std::string out;
  char buf[7];  // small on purpose: many reads
  while (true) {
    auto r = h.Read(buf);
    // Appended before the error is looked at, so bytes that arrive together with the end of the
    // file are kept. Any error ends the loop, so a failed read shows up as content that is too
    // short.
    out.append(buf, static_cast<size_t>(r.n));
    if (!r.err.ok()) break;
  }
  return out;
}

// A failed ASSERT leaves only this helper; the calling test goes on and has to check the stored
// content itself.
void WriteAndClose(const FileHandlePtr& h, const std::string& content) {
  ASSERT_EQ(h->WriteString(content).n, static_cast<int64_t>(content.size()));
  ASSERT_OK(h->Close());
}

class ViewTest : public StoreFixture {
 protected:
  // The base set-up comes first, because Open needs its store and its configuration.
  void SetUp() override {
    StoreFixture::SetUp();
    view_ = Open("disk")->Fs();
  }
  FileSystemPtr view_;
};

TEST_F(ViewTest, NameAndStat) {
  EXPECT_EQ(view_->Name(), "RcloneFs");

  // Slashes at either end are ignored: this names the same file as "hello.txt".
  auto file = view_->Stat("/hello.txt/");
  ASSERT_OK(file.err);
  ASSERT_NE(DigestsOf(file.value), nullptr);
  EXPECT_EQ(*DigestsOf(file.value), kHello);
  EXPECT_EQ(file.value->Name(), "hello.txt");
  EXPECT_EQ(file.value->Size(), 6);
  EXPECT_FALSE(file.value->IsDir());
  EXPECT_EQ(file.value->Mode(), 0666u);

  auto folder = view_->Stat("folder");
  ASSERT_OK(folder.err);
  EXPECT_EQ(DigestsOf(folder.value), nullptr);
  EXPECT_TRUE(folder.value->IsDir());
  EXPECT_EQ(folder.value->Mode(), platform::fs::kModeDir | 0777u);

  EXPECT_EQ(view_->Stat("nothing").err, engine::NotExist());
}

// Guards the cost of a Stat, digests included: one request when nothing has been listed yet, and
// still one when the folder's listing is cached and only the digests are lacking.
TEST_F(ViewTest, StatOfAStoredFileIsOneEngineRequest) {
  uint64_t before = engine::RequestCount();
  ASSERT_OK(view_->Stat("folder/inner/deep.txt").err);
  EXPECT_EQ(engine::RequestCount() - before, 1u);
  // With the folder's listing cached: one digest request, not one per digest.
  auto dir = view_->Open("folder/inner");
  ASSERT_OK(dir.err);
  ASSERT_OK(dir.value->Readdir(-1).err);
  // Taken again after the listing, so that the requests of Open and Readdir are not counted.
  before = engine::RequestCount();
  ASSERT_OK(view_->Stat("folder/inner/deep.txt").err);
  EXPECT_EQ(engine::RequestCount() - before, 1u);
}

TEST_F(ViewTest, OpeningFoldersAndFiles) {
  auto folder = view_->Open("folder");
  ASSERT_OK(folder.err);
  EXPECT_FALSE(IsFsxFile(folder.value));
  auto entries = folder.value->Readdir(-1);
  ASSERT_OK(entries.err);
  ASSERT_EQ(entries.value.size(), 1u);
  EXPECT_EQ(entries.value[0]->Name(), "inner");
  EXPECT_EQ(DigestsOf(entries.value[0]), nullptr);
  ASSERT_OK(folder.value->Close());
  // A second Close is reported as an error, not silently accepted.
  EXPECT_EQ(folder.value->Close(), engine::Closed());

  auto root = view_->Open("");
  ASSERT_OK(root.err);
  // Successive calls page through one listing. The first takes one name, the next asks for five
  // and gets the single one left without an error, and only the call after that reports the end.
  auto names = root.value->Readdirnames(1);
  EXPECT_EQ(names.value, std::vector<std::string>{"folder"});
  names = root.value->Readdirnames(5);
  EXPECT_EQ(names.value, std::vector<std::string>{"hello.txt"});
  EXPECT_EQ(root.value->Readdirnames(5).err, platform::fs::Eof());

  auto file = view_->Open("hello.txt");
  ASSERT_OK(file.err);
  ASSERT_TRUE(IsFsxFile(file.value));
  auto info = file.value->Stat();
  ASSERT_OK(info.err);
  EXPECT_EQ(*DigestsOf(info.value), kHello);
  EXPECT_EQ(ReadAll(*file.value), "hello\n");
  // Open gives a handle for reading, so a write is refused even though the file could be written
  // through another handle.
  EXPECT_EQ(file.value->Write(std::span<const char>("x", 1)).err, engine::BadDescriptor());
  ASSERT_OK(file.value->Close());

  EXPECT_EQ(view_->Open("missing").err, engine::NotExist());
  EXPECT_EQ(view_->OpenFile("folder", platform::fs::kReadWrite, 0).err, engine::IsDirectory());
}

TEST_F(ViewTest, CreateAndOpenFileForWriting) {
  // A new path: the engine's own handle, nothing stored until the close.
  auto created = view_->Create("new.txt");
  ASSERT_OK(created.err);
  EXPECT_FALSE(IsFsxFile(created.value));
  ASSERT_EQ(created.value->WriteString("fresh").n, 5);
  // The write above is accepted but not yet stored; the file appears in the data folder with the
  // close.
  EXPECT_FALSE(std::filesystem::exists(data_ + "/new.txt"));
  auto pending = view_->Stat("new.txt");  // seen in the view meanwhile, without digests
  ASSERT_OK(pending.err);
  EXPECT_EQ(DigestsOf(pending.value), nullptr);
  ASSERT_OK(created.value->Close());
  EXPECT_EQ(engine::testing::ReadFile(data_ + "/new.txt"), "fresh");

  // A stored path: an fsx File with the digests of the content before the truncation.
  auto again = view_->Create("hello.txt");
  ASSERT_OK(again.err);
  ASSERT_TRUE(IsFsxFile(again.value));
  WriteAndClose(again.value, "bye");
  auto stat = again.value->Stat();
  // The handle is closed, so it no longer answers, although the file itself is still there.
  EXPECT_EQ(stat.err, engine::Closed());
  EXPECT_EQ(engine::testing::ReadFile(data_ + "/hello.txt"), "bye");
  auto reopened = view_->Open("hello.txt");
  ASSERT_OK(reopened.err);
  EXPECT_NE(*DigestsOf(reopened.value->Stat().value), kHello);  // a new open sees the new content

  // These flags create the file when the path is free. The same call on the stored file below
  // opens it with its content, so the kind of handle depends on what is stored, not on the flags.
  auto fresh = view_->OpenFile("other.txt", 0x42, 0644);
  ASSERT_OK(fresh.err);
  EXPECT_FALSE(IsFsxFile(fresh.value));
  WriteAndClose(fresh.value, "0123456789");
  // Read-write without truncation keeps the stored content.
  auto rw = view_->OpenFile("other.txt", 0x42, 0644);
  ASSERT_OK(rw.err);
  ASSERT_TRUE(IsFsxFile(rw.value));
  // Offset 4 replaces the two bytes "45" of "0123456789" and leaves the length alone, giving
  // "0123AB6789".
  ASSERT_EQ(rw.value->WriteAt(std::span<const char>("AB", 2), 4).n, 2);
  ASSERT_OK(rw.value->Close());
  EXPECT_EQ(engine::testing::ReadFile(data_ + "/other.txt"), "0123AB6789");

  // Creating a file does not create its parent folders.
  EXPECT_EQ(view_->Create("no/such/folder.txt").err, engine::NotExist());
  // With the exclusive flag added, a path that is already taken becomes an error instead of being
  // opened.
  EXPECT_EQ(view_->OpenFile("other.txt", 0x42 | platform::fs::kExclusive, 0644).err,
            engine::Exist());
}

TEST_F(ViewTest, FoldersRemovalAndRenaming) {
  ASSERT_OK(view_->MkdirAll("a/b/c", 0755));
  EXPECT_TRUE(std::filesystem::is_directory(data_ + "/a/b/c"));
  ASSERT_OK(view_->MkdirAll("a/b", 0755));  // all there: nothing changes
  ASSERT_OK(view_->MkdirAll("/", 0755));
  // A file in the middle of the path cannot serve as a folder, so nothing can be made below it.
  EXPECT_EQ(view_->MkdirAll("hello.txt/x", 0755), engine::NotDirectory());
  EXPECT_EQ(view_->Mkdir("x/y", 0755), engine::NotExist());  // the parent must exist
  ASSERT_OK(view_->Mkdir("x", 0755));
  // The name is taken, and it does not matter that a file holds it rather than a folder.
  EXPECT_EQ(view_->Mkdir("hello.txt", 0755), engine::Exist());

  // RemoveAll removes a file or an empty folder only.
  EXPECT_EQ(view_->RemoveAll("folder"), engine::NotEmpty());
  EXPECT_TRUE(std::filesystem::exists(data_ + "/folder/inner/deep.txt"));
  ASSERT_OK(view_->RemoveAll("x"));
  EXPECT_FALSE(std::filesystem::exists(data_ + "/x"));
  // Leaves folder/inner empty but in place; "folder" is still needed as a rename target below.
  ASSERT_OK(view_->Remove("folder/inner/deep.txt"));
  EXPECT_FALSE(std::filesystem::exists(data_ + "/folder/inner/deep.txt"));
  EXPECT_EQ(view_->Remove("folder/inner/deep.txt"), engine::NotExist());

  ASSERT_OK(view_->Rename("hello.txt", "a/b/moved.txt"));
  EXPECT_EQ(engine::testing::ReadFile(data_ + "/a/b/moved.txt"), "hello\n");
  EXPECT_EQ(view_->Stat("hello.txt").err, engine::NotExist());
  // A folder moves with its contents: moved.txt, put there by the rename above, has to turn up
  // under the new name.
  ASSERT_OK(view_->Rename("a/b", "folder/b2"));
  EXPECT_TRUE(std::filesystem::exists(data_ + "/folder/b2/moved.txt"));
  EXPECT_FALSE(std::filesystem::exists(data_ + "/a/b"));
  // Like Create, Rename does not make the missing parent of its target.
  EXPECT_EQ(view_->Rename("folder/b2/moved.txt", "none/x.txt"), engine::NotExist());
}

TEST_F(ViewTest, ChmodChownAndChtimes) {
  // Existence is checked first: a missing path gives NotExist, and only a path that exists gets
  // the answer that the operation is not implemented.
  EXPECT_EQ(view_->Chmod("missing", 0600), engine::NotExist());
  EXPECT_EQ(view_->Chown("missing", 1, 1), engine::NotExist());
  EXPECT_EQ(view_->Chmod("hello.txt", 0600), engine::NotImplemented());
  EXPECT_EQ(view_->Chown("hello.txt", 1, 1), engine::NotImplemented());

  struct stat before {};
  ASSERT_EQ(stat((data_ + "/hello.txt").c_str(), &before), 0);
  platform::Time mtime{1600000000, 123456789, 0};
  // The access time differs from the modification time, so mixing up the two arguments would show
  // in the checks below. The nanoseconds must survive as well.
  ASSERT_OK(view_->Chtimes("hello.txt", platform::Time{1500000000, 0, 0}, mtime));
  struct stat after {};
  ASSERT_EQ(stat((data_ + "/hello.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(view_->Stat("hello.txt").value->ModTime(), mtime);
  EXPECT_EQ(view_->Chtimes("missing", mtime, mtime), engine::NotExist());
}

TEST_F(ViewTest, RangedReadsOfALargerFile) {
  std::string content;
  // Makes 655,360 lines of at least eight bytes, so at least 5 MiB. The product wraps at 32 bits,
  // and as the multiplier is odd, no two lines carry the same number; data read from a wrong
  // offset therefore does not match.
  for (int i = 0; i < (5 << 20) / 8; ++i) content += fmt::format("{:07x}\n", i * 2654435761u);
  engine::testing::WriteFile(data_ + "/big.bin", content);
  auto h = view_->Open("big.bin");
  ASSERT_OK(h.err);
  std::string all(content.size(), '\0');
  auto whole = h.value->Read(all);
  // One read may stop at a fetched range; read on until the end.
  size_t got = static_cast<size_t>(whole.n);
  // Each round continues where the last one ended. An error breaks off and leaves zero bytes at
  // the end of the buffer, so the comparison below fails.
  while (got < all.size()) {
    auto r = h.value->Read(std::span<char>(all.data() + got, all.size() - got));
    got += static_cast<size_t>(r.n);
    if (!r.err.ok()) break;
  }
  // Compared as a plain truth value, so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(all == content);
  EXPECT_EQ(h.value->Read(std::span<char>(all.data(), 1)).err, platform::fs::Eof());

  std::string piece(100, '\0');
  // The offsets are the start, 3 MiB in, 50 bytes before the 1 MiB mark so that the read crosses
  // it, and the last 100 bytes. Each read must be full, which a plain Read does not promise.
  for (int64_t off : {int64_t{0}, int64_t{3 << 20}, int64_t{1 << 20} - 50,
                      static_cast<int64_t>(content.size()) - 100}) {
    auto r = h.value->ReadAt(piece, off);
    ASSERT_EQ(r.n, 100) << off;
    EXPECT_EQ(piece, content.substr(static_cast<size_t>(off), 100)) << off;
  }
  // Only 10 of the 100 bytes asked for are left, so the count and the end-of-file error come back
  // together.
  auto tail = h.value->ReadAt(piece, static_cast<int64_t>(content.size()) - 10);
  EXPECT_EQ(tail.n, 10);
  EXPECT_EQ(tail.err, platform::fs::Eof());
  EXPECT_EQ(h.value->Seek(-20, platform::fs::kSeekEnd).value,
            static_cast<int64_t>(content.size()) - 20);
  EXPECT_EQ(h.value->Read(std::span<char>(piece.data(), 20)).n, 20);
  EXPECT_EQ(piece.substr(0, 20), content.substr(content.size() - 20));
  // A position before the start is refused.
  EXPECT_EQ(h.value->Seek(-1, platform::fs::kSeekStart).err, engine::InvalidSeek());
}

// A backend that offers MD5 only, and a WebDAV server that offers none.
TEST_F(ViewTest, BackendsWithSomeOrNoDigests) {
  std::filesystem::create_directories(dir_ / "packed");
  std::filesystem::create_directories(dir_ / "served");
  auto server = engine::testing::WebDavServer::Start(dir_ / "served", "tester", "secret");
  ASSERT_OK(server.err);
  // The engine expects passwords in its configuration in obscured form, so the clear one is
  // converted before it is written.
  auto obscured = engine::Call(Context(), "core/obscure", {{"clear", "secret"}});
  ASSERT_OK(obscured.err);
  WriteConf("[packed]\ntype = compress\nremote = " + (dir_ / "packed") +
            "\n\n[dav]\ntype = webdav\nurl = " + server.value->url() +
            "\nvendor = other\nuser = tester\npass = " +
            obscured.value["obscured"].get<std::string>() + "\n");

  auto packed = Open("packed")->Fs();
  auto w = packed->Create("h.txt");
  ASSERT_OK(w.err);
  WriteAndClose(w.value, "hello\n");
  auto info = packed->Stat("h.txt");
  ASSERT_OK(info.err);
  ASSERT_NE(DigestsOf(info.value), nullptr);
  // Digests that the backend does not offer stay empty; they are not worked out from the content.
  EXPECT_EQ(*DigestsOf(info.value), (fsx::HashSum{kHello.Md5, "", "", ""}));

  auto dav = Open("dav")->Fs();
  auto d = dav->Create("h.txt");
  ASSERT_OK(d.err);
  WriteAndClose(d.value, "hello\n");
  EXPECT_EQ(engine::testing::ReadFile(dir_ / "served/h.txt"), "hello\n");
  auto dinfo = dav->Stat("h.txt");
  ASSERT_OK(dinfo.err);
  ASSERT_NE(DigestsOf(dinfo.value), nullptr);  // a stored object always gets a record
  EXPECT_EQ(*DigestsOf(dinfo.value), fsx::HashSum{});
  auto r = dav->Open("h.txt");
  ASSERT_OK(r.err);
  EXPECT_EQ(ReadAll(*r.value), "hello\n");
  ASSERT_OK(dav->MkdirAll("x/y", 0755));
  ASSERT_OK(dav->Rename("h.txt", "x/y/h2.txt"));
  EXPECT_EQ(engine::testing::ReadFile(dir_ / "served/x/y/h2.txt"), "hello\n");
}

// Two views of one disk differ only in how long they keep listings: an hour and not at all.
TEST_F(ViewTest, ListingCacheHonoursItsTime) {
  auto disk = Open("disk");
  engine::VfsOptions cached = engine::DefaultVfsOptions();
  cached.DirCacheTime = std::chrono::hours(1);
  engine::VfsOptions uncached = engine::DefaultVfsOptions();
  uncached.DirCacheTime = std::chrono::nanoseconds::zero();
  auto slow = disk->Fs({cached});
  auto quick = disk->Fs({uncached});
  // A failed open yields no names, so the size checks below catch it too.
  auto names = [](const FileSystemPtr& view) {
    auto h = view->Open("folder");
    return h.ok() ? h.value->Readdirnames(-1).value : std::vector<std::string>{};
  };
  // This first listing fills the cache of the slow view; without it the later check would see the
  // new file.
  EXPECT_EQ(names(slow).size(), 1u);
  EXPECT_EQ(names(quick).size(), 1u);
  engine::testing::WriteFile(data_ + "/folder/behind.txt", "x");  // changed behind the views
  // The slow view still answers from its cache with "inner" alone, while the quick one reads again
  // and finds "behind.txt" as well.
  EXPECT_EQ(names(slow).size(), 1u);
  EXPECT_EQ(names(quick).size(), 2u);
  // An equal remote with equal options shares the live VFS (and so its cache).
  EXPECT_EQ(names(disk->Fs({cached})).size(), 1u);
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
