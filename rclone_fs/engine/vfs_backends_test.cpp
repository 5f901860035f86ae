// What the VFS keeps of its writes, over each kind of remote it runs on: a local folder, WebDAV
// (`rclone serve webdav` with vendor "other", whose modification times the engine cannot
// compare) and S3 (s3rver, which keeps no empty folders). What a closed handle reported as
// written is stored, and the VFS shows it.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/testing.h"
#include "rclone_fs/engine/vfs.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/ok.h"
#include "tests/support/waits.h"

namespace rclone_fs::engine {
namespace {

using namespace platform::fs;
using testing::S3Server;
using testing::ScratchDir;
using testing::WebDavServer;

enum class Backend { kLocal, kWebDav, kS3 };

// The port of a loopback URL ("http://127.0.0.1:PORT/").
int PortOf(const std::string& url) {
  const size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::kLocal:
      return "Local";
    case Backend::kWebDav:
      return "WebDav";
    case Backend::kS3:
      return "S3";
  }
  return "Unknown";
}

class VfsOverBackends : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    // A remote name of its own: the live VFSes are shared by remote text.
    static std::atomic<int> remotes = 0;
    const std::string name = fmt::format("b{}", remotes.fetch_add(1));
    std::string section, root;
    switch (GetParam()) {
      case Backend::kLocal:
        section = "type = alias\nremote = " + (dir_ / "data") + "\n";
        break;
      case Backend::kWebDav: {
        auto server = WebDavServer::Start(dir_ / "data", "tester", "secret");
        ASSERT_OK(server);
        dav_ = std::move(server.value);
        relay_ = std::make_unique<testsupport::HoldingRelay>(PortOf(dav_->url()));
        auto obscured = Call(Context(), "core/obscure", {{"clear", "secret"}});
        ASSERT_OK(obscured);
        section = fmt::format("type = webdav\nurl = http://127.0.0.1:{}/\nvendor = other\n",
                              relay_->port()) +
                  "user = tester\npass = " + obscured.value["obscured"].get<std::string>() + "\n";
        break;
      }
      case Backend::kS3: {
        std::string why;
        bool required = false;
        if (!S3Server::Installed(&why, &required)) {
          if (required) FAIL() << why;
          GTEST_SKIP() << why;
        }
        auto server = S3Server::Start(dir_ / "data", "bucket");
        ASSERT_OK(server);
        s3_ = std::move(server.value);
        relay_ = std::make_unique<testsupport::HoldingRelay>(PortOf(s3_->endpoint()));
        section = fmt::format(
            "type = s3\nprovider = Other\naccess_key_id = S3RVER\nsecret_access_key = S3RVER\n"
            "region = us-east-1\nforce_path_style = true\nendpoint = http://127.0.0.1:{}\n",
            relay_->port());
        root = "bucket";
        break;
      }
    }
    testing::WriteFile(dir_ / "rclone.conf", "[" + name + "]\n" + section);
    ASSERT_OK(SetConfigPath(dir_ / "rclone.conf"));
    auto fs = NewFs(Context(), name + ":" + root);
    ASSERT_OK(fs);
    fs_ = fs.value;
    vfs_ = Vfs::New(fs_);
  }

  // What the remote stores at `path`, read past the VFS; nothing when it stores no file there.
  std::optional<std::string> Stored(const std::string& path) {
    auto e = fs_->Stat(Context(), path, false);
    EXPECT_OK(e) << path;
    if (!e.ok() || !e.value || e.value->is_dir) return std::nullopt;
    std::string out;
    EXPECT_OK(fs_->ReadRange(Context(), path, 0, -1, &out)) << path;
    return out;
  }

  HandlePtr Open(const std::string& path, int flags) {
    auto h = vfs_->OpenFile(path, flags, 0644);
    EXPECT_OK(h) << path;
    return h.value;
  }

  // Writes `content` as the whole of `path` through the VFS.
  void Put(const std::string& path, const std::string& content) {
    auto h = Open(path, kWriteOnly | kCreate | kTruncate);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->WriteString(content).n, static_cast<int64_t>(content.size())) << path;
    ASSERT_OK(h->Close()) << path;
  }

  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    auto nodes = vfs_->ReadDir(dir);
    EXPECT_OK(nodes) << dir;
    for (const auto& n : nodes.value) out.push_back(n->Name());
    return out;
  }

  ScratchDir dir_;
  std::unique_ptr<WebDavServer> dav_;
  std::unique_ptr<S3Server> s3_;
  std::unique_ptr<testsupport::HoldingRelay> relay_;  // between the engine and the server
  FsPtr fs_;
  std::shared_ptr<Vfs> vfs_;
};

INSTANTIATE_TEST_SUITE_P(, VfsOverBackends,
                         ::testing::Values(Backend::kLocal, Backend::kWebDav, Backend::kS3),
                         BackendName);

// The engine's move skips a source that looks unchanged (same size, and the same time or none it
// can compare); a close must store its content all the same.
TEST_P(VfsOverBackends, RewritesOfTheSameSizeAreStored) {
  ASSERT_NO_FATAL_FAILURE(Put("f.txt", "aaaa"));
  ASSERT_NO_FATAL_FAILURE(Put("f.txt", "bbbb"));
  EXPECT_EQ(Stored("f.txt"), "bbbb");
  auto in_place = Open("f.txt", kReadWrite);
  ASSERT_NE(in_place, nullptr);
  ASSERT_EQ(in_place->WriteAt(std::span<const char>("cc", 2), 0).n, 2);
  ASSERT_OK(in_place->Close());
  EXPECT_EQ(Stored("f.txt"), "ccbb");

  // Two handles written within one tick of the file clock, so that their staged copies carry the
  // same time: the last one closed wins.
  for (int round = 0; round < 5; ++round) {
    auto first = Open("f.txt", kWriteOnly | kTruncate);
    auto last = Open("f.txt", kWriteOnly | kTruncate);
    ASSERT_TRUE(first != nullptr && last != nullptr);
    ASSERT_EQ(first->WriteString(fmt::format("{}1st", round)).n, 4);
    ASSERT_EQ(last->WriteString(fmt::format("{}2nd", round)).n, 4);
    ASSERT_OK(first->Close());
    ASSERT_OK(last->Close());
    EXPECT_EQ(Stored("f.txt"), fmt::format("{}2nd", round)) << "round " << round;
  }
}

// Over the servers, where the answer to a listing can be held back: a listing asked before a
// close stored its file, and answered after, is not kept over that file. The file stays visible,
// and an append to it keeps what is stored.
class ListingRace : public VfsOverBackends {};
INSTANTIATE_TEST_SUITE_P(, ListingRace, ::testing::Values(Backend::kWebDav, Backend::kS3),
                         BackendName);

bool IsListing(Backend backend, std::string_view request) {
  const std::string_view line = request.substr(0, request.find("\r\n"));
  if (backend == Backend::kWebDav) {
    return line.starts_with("PROPFIND ") && request.find("\r\nDepth: 1\r\n") != request.npos;
  }
  return line.starts_with("GET ") && line.find("delimiter=") != line.npos;
}

TEST_P(ListingRace, AListingOlderThanACloseHidesNothing) {
  ASSERT_OK(vfs_->Mkdir("dir", 0755));
  ASSERT_NO_FATAL_FAILURE(Put("dir/old.txt", "o"));
  EXPECT_EQ(Names(""), std::vector<std::string>{"dir"});  // cached: the lookup of "dir" asks none

  relay_->HoldNext([backend = GetParam()](std::string_view r) { return IsListing(backend, r); });
  auto listed = std::async(std::launch::async, [&] { return vfs_->ReadDir("dir"); });
  ASSERT_TRUE(relay_->WaitHeld(std::chrono::seconds(20)));
  ASSERT_NO_FATAL_FAILURE(Put("dir/new.txt", "x"));
  relay_->Release();
  EXPECT_OK(testsupport::Await(listed, std::chrono::seconds(60), "the held listing"));

  EXPECT_OK(vfs_->Stat("dir/new.txt"));
  EXPECT_EQ(Names("dir"), (std::vector<std::string>{"new.txt", "old.txt"}));
  auto append = Open("dir/new.txt", kWriteOnly | kCreate | kAppend);
  ASSERT_NE(append, nullptr);
  EXPECT_EQ(append->WriteString("y").n, 1);
  ASSERT_OK(append->Close());
  EXPECT_EQ(Stored("dir/new.txt"), "xy");
}

// A write handle follows its file through a rename, of the file or of a folder above it: the
// content lands under the new name, and the old name stays gone.
TEST_P(VfsOverBackends, WritesFollowARenameOfTheirOpenFile) {
  struct Case {
    const char* stored;  // the file's content before the open; null: a new file
    const char* open;    // the path opened
    const char* from;    // the path renamed
    const char* to;
    const char* ends;  // where the open file ends up
  };
  const Case cases[] = {
      {"old content", "ren1", "ren1", "ren2", "ren2"},
      {nullptr, "new1", "new1", "new2", "new2"},
      {"old content", "d/f", "d", "e", "e/f"},
      {nullptr, "g/f", "g", "h", "h/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    if (std::string(c.open) != c.from) {
      ASSERT_OK(vfs_->Mkdir(c.from, 0755));
    }
    if (c.stored != nullptr) {
      ASSERT_NO_FATAL_FAILURE(Put(c.open, c.stored));
    }
    auto h = Open(c.open, kReadWrite | kCreate);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->WriteAt(std::span<const char>("NEW", 3), 0).n, 3);
    ASSERT_OK(vfs_->Rename(c.from, c.to));
    auto moved = vfs_->Stat(c.ends);
    ASSERT_OK(moved);
    EXPECT_EQ(vfs_->Stat(c.open).err, NotExist());
    ASSERT_OK(h->Close());
    const std::string want = c.stored != nullptr ? "NEW" + std::string(c.stored).substr(3) : "NEW";
    EXPECT_EQ(Stored(c.ends), want);
    EXPECT_EQ(Stored(c.open), std::nullopt);
    EXPECT_EQ(vfs_->Stat(c.open).err, NotExist());
    auto after = vfs_->Stat(c.ends);
    ASSERT_OK(after);
    EXPECT_EQ(after.value->Size(), static_cast<int64_t>(want.size()));
  }
}

// A folder made through the VFS is there, and takes files, on remotes that keep no empty folders
// too.
TEST_P(VfsOverBackends, NewFoldersTakeFiles) {
  ASSERT_OK(vfs_->Mkdir("made", 0755));
  auto made = vfs_->Stat("made");
  ASSERT_OK(made);
  EXPECT_TRUE(made.value->IsDir());
  EXPECT_EQ(Names(""), std::vector<std::string>{"made"});
  EXPECT_TRUE(Names("made").empty());
  ASSERT_OK(vfs_->MkdirAll("deep/er", 0755));
  ASSERT_OK(vfs_->Mkdir("made", 0755));  // there already
  EXPECT_EQ(vfs_->Mkdir("made/x.txt/y", 0755), NotExist());

  ASSERT_NO_FATAL_FAILURE(Put("made/x.txt", "x"));
  ASSERT_NO_FATAL_FAILURE(Put("deep/er/y.txt", "y"));
  EXPECT_EQ(Stored("made/x.txt"), "x");
  EXPECT_EQ(Stored("deep/er/y.txt"), "y");
  EXPECT_EQ(Names("made"), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(Names("deep"), std::vector<std::string>{"er"});

  // An empty one is removed, or renamed, as any folder is.
  ASSERT_OK(vfs_->Mkdir("gone", 0755));
  ASSERT_OK(vfs_->Remove("gone"));
  EXPECT_EQ(vfs_->Stat("gone").err, NotExist());
  ASSERT_OK(vfs_->Mkdir("from", 0755));
  ASSERT_OK(vfs_->Rename("from", "to"));
  EXPECT_EQ(vfs_->Stat("from").err, NotExist());
  auto to = vfs_->Stat("to");
  ASSERT_OK(to);
  EXPECT_TRUE(to.value->IsDir());
  EXPECT_EQ(Names(""), (std::vector<std::string>{"deep", "made", "to"}));
}

// Writes that keep the stored content fetch it first, in pieces; a file of a whole number of
// pieces ends where the last piece does.
TEST_P(VfsOverBackends, FilesOfWholePiecesOpenForWriting) {
  std::string content(32 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  ASSERT_NO_FATAL_FAILURE(Put("p.bin", content));

  auto in_place = Open("p.bin", kReadWrite);
  ASSERT_NE(in_place, nullptr);
  ASSERT_EQ(in_place->WriteAt(std::span<const char>("#", 1), 7).n, 1);
  ASSERT_OK(in_place->Close());
  content[7] = '#';
  auto append = Open("p.bin", kWriteOnly | kAppend);
  ASSERT_NE(append, nullptr);
  ASSERT_EQ(append->WriteString("+").n, 1);
  ASSERT_OK(append->Close());
  content += "+";
  auto stored = Stored("p.bin");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), content.size());
  EXPECT_TRUE(*stored == content);
}

}  // namespace
}  // namespace rclone_fs::engine
