/*
 * Exercises saving, reading and deleting a token against real files in a scratch directory, which
 * the fixture makes the working directory. The tests share one connection setup and therefore one
 * file name, under which they plant texts, a link or a FIFO. They then check the content,
 * permissions and directory entries left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "backend/api/conn/model/conn.h"
#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace api::conn::model {
namespace {

using baidupan::auth::Token;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The token file is named relative to the working directory.
class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Name ab with the default Uid 0 gives baidut-6162-0.conf, the name written out in the tests.
    conn_.Name = "ab";
    conn_.Type = "baidupan";
  }
  // Leaves the scratch directory before dir_ is destroyed with the fixture's other members.
  void TearDown() override { std::filesystem::current_path(old_); }

  testsupport::ScratchDir dir_;
  std::filesystem::path old_;
  Conn conn_;
};

// The file is never written in place: a descriptor opened on it before keeps the old token.
TEST_F(TokenFileTest, SaveOverALongerTokenKeepsTheTailAndReadsTheNewOne) {
  ASSERT_OK(conn_.BaiduSaveRefreshedToken({"a-long-access-token", "r-long", 1}));
  const std::string old_text = ReadFile("baidut-6162-0.conf");
  platform::Fd held(::open("baidut-6162-0.conf", O_RDONLY | O_CLOEXEC));
  ASSERT_OK(conn_.BaiduSaveRefreshedToken({"a<", "r", 2}));
  const std::string text = ReadFile("baidut-6162-0.conf");
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "{\"AccessToken\":\"a\\u003c\",\"RefreshToken\":\"r\",\"Deadline\":2}\n");
  // The old line took 75 bytes and the new one takes 58, so the last 17 old bytes stay behind the
  // newline; reading still works because only the first JSON value counts.
  EXPECT_EQ(text.substr(text.find('\n') + 1), old_text.substr(text.find('\n') + 1));  // old tail
  EXPECT_EQ(conn_.BaiduToken(), (Token{"a<", "r", 2}));
  // One byte more than the old text, so that a file that had grown would compare unequal.
  std::string seen(old_text.size() + 1, '\0');
  // A failed pread returns -1, which resize would take as a huge length.
  seen.resize(std::max<ssize_t>(::pread(held.get(), seen.data(), seen.size(), 0), 0));
  EXPECT_EQ(seen, old_text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);  // no temporary
}

TEST_F(TokenFileTest, ReadsKeysInAnyCaseAndRejectsWhatIsNoToken) {
  WriteFile("baidut-6162-0.conf", R"({"accesstoken":"x","REFRESHTOKEN":"y","deadline":3})");
  EXPECT_EQ(conn_.BaiduToken(), (Token{"x", "y", 3}));
  // Empty text, text that is not JSON, and a deadline of the wrong type.
  for (const char* bad : {"", "not json", R"({"Deadline":"soon"})"}) {
    WriteFile("baidut-6162-0.conf", bad);
    EXPECT_FALSE(conn_.BaiduToken().has_value()) << bad;
  }
  conn_.BaiduDeleteToken();
  EXPECT_FALSE(std::filesystem::exists("baidut-6162-0.conf"));
  EXPECT_FALSE(conn_.BaiduToken().has_value());
  conn_.BaiduDeleteToken();  // nothing to remove: no failure
}

// A new file and one found readable by others end readable by their owner alone.
TEST_F(TokenFileTest, FilesEndReadableByTheirOwnerOnly) {
  // This mask lets a file created with 0644 keep those bits, so the 0600 seen below must come from
  // the save itself. The mask is process-wide and is therefore put back.
  const mode_t old_mask = umask(022);
  ASSERT_OK(conn_.BaiduSaveRefreshedToken({"a", "r", 1}));
  EXPECT_EQ(std::filesystem::status("baidut-6162-0.conf").permissions(),
            std::filesystem::perms(0600));
  ASSERT_EQ(chmod("baidut-6162-0.conf", 0644), 0);
  ASSERT_OK(conn_.BaiduSaveRefreshedToken({"a", "r", 1}));
  umask(old_mask);
  EXPECT_EQ(std::filesystem::status("baidut-6162-0.conf").permissions(),
            std::filesystem::perms(0600));
}

TEST_F(TokenFileTest, SavingNeverWritesThroughALinkOrIntoAFifo) {
  WriteFile("victim", "keep");
  std::filesystem::create_symlink("victim", "baidut-6162-0.conf");
  EXPECT_FALSE(conn_.BaiduSaveRefreshedToken({"a", "r", 1}).ok());
  EXPECT_EQ(ReadFile("victim"), "keep");
  // Removes the link, not its target; mkfifo fails when the name already exists.
  std::filesystem::remove("baidut-6162-0.conf");
  ASSERT_EQ(mkfifo("baidut-6162-0.conf", 0600), 0);
  EXPECT_EQ(conn_.BaiduSaveRefreshedToken({"a", "r", 1}).text(),
            "open baidut-6162-0.conf: not a regular file");
}

}  // namespace
}  // namespace api::conn::model
