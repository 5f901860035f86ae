// The store's opening of remotes, its errors and the token-refresh redirection, with the real
// engine.
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "rclone_fs/client/cloud_disk_store/test_fixture.h"
#include "rclone_fs/engine/registry.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// Making a store must not launch the engine. With a program path that does not exist, New still
// works, the child's process id stays 0 and the configuration path is already set.
TEST(StoreNewTest, StartsNothingEvenWithoutTheProgram) {
  engine::testing::ScratchDir dir;
  const char* old = getenv("VELMORA_RCLONE");
  setenv("VELMORA_RCLONE", "/nonexistent/rclone", 1);
  auto store = New(dir / "rclone.conf");
  EXPECT_EQ(engine::ChildPid(), 0);
  EXPECT_EQ(engine::ConfigPath(), dir / "rclone.conf");
  EXPECT_EQ(store->TempCloudDisk(), nullptr);
  EXPECT_EQ(store->TokenUrls().size(), 6u);
  // The first open is what needs the engine, so the unusable program path comes to light here,
  // named in the error's text.
  auto disk = store->GetCloudDiskByName(Context(), "disk");
  EXPECT_NE(disk.err.text().find("/nonexistent/rclone"), std::string::npos) << disk.err.text();
  if (old)
    setenv("VELMORA_RCLONE", old, 1);
  else
    unsetenv("VELMORA_RCLONE");
}

TEST_F(StoreFixture, GetOpensEverySectionInOrderOrStopsAtTheFirstFailure) {
  WriteConf("");
  auto none = store_->Get(Context());
  ASSERT_OK(none.err);
  EXPECT_TRUE(none.value.empty());

  // The sections stand in the file as b, then a, so the result [b, a] proves file order; sorting
  // by name would give [a, b].
  WriteConf("[b]\ntype = alias\nremote = " + data_ + "\n\n[a]\ntype = local\n");
  auto two = store_->Get(Context());
  ASSERT_OK(two.err);
  ASSERT_EQ(two.value.size(), 2u);
  // A cast to a reference throws std::bad_cast when the type is wrong, which fails the test
  // instead of reading through a null pointer.
  EXPECT_EQ(dynamic_cast<activeCloudDisk&>(*two.value[0]).Name(), "b");
  EXPECT_EQ(dynamic_cast<activeCloudDisk&>(*two.value[1]).Name(), "a");

  // Section b has no type, so Get fails there. Although a comes first and can be opened, it is not
  // handed out either: a failure comes with an empty list, not a partial one.
  WriteConf("[a]\ntype = local\n\n[b]\nremote = x\n\n[c]\ntype = local\n");
  auto failed = store_->Get(Context());
  EXPECT_EQ(failed.err.text(), "Failed to get fs type");
  EXPECT_TRUE(failed.value.empty());
}

TEST_F(StoreFixture, OpeningErrors) {
  WriteConf(
      "[untyped]\nremote = x\n\n[odd]\ntype = nosuch\n\n[dangling]\ntype = alias\n"
      "remote = nowhere:\n");
  // The cases follow the steps of an open: reading the section's type, finding the backend,
  // letting the backend open. "missing" and "untyped" stop at the first step and share its
  // message, "odd" stops at the second, and "dangling" at the third, since alias is a known
  // backend but its target has no section.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"missing", "Failed to get fs type"},
      {"untyped", "Failed to get fs type"},
      {"odd", "Failed to find box: didn't find backend called \"nosuch\""},
      {"dangling", "Failed to new fs: didn't find section in config file"},
  };
  for (const auto& c : cases) {
    auto disk = store_->GetCloudDiskByName(Context(), c.name);
    ASSERT_FALSE(disk.ok()) << c.name;
    EXPECT_EQ(disk.err.text(), c.want) << c.name;
    EXPECT_TRUE(disk.err.coded()) << c.name;
    EXPECT_EQ(disk.err.code().number, -1) << c.name;  // no code
    EXPECT_EQ(disk.value, nullptr);
  }
}

TEST_F(StoreFixture, OnlyTheFirstRootPathCounts) {
  auto disk = store_->GetCloudDiskByName(Context(), "disk", {"folder", "inner"});
  ASSERT_OK(disk.err);
  EXPECT_EQ(dynamic_cast<activeCloudDisk&>(*disk.value).Name(), "disk");
  // With the root at "folder" this leads to folder/inner/deep.txt, whose content "deep" gives size
  // 4. Were both root paths joined, it would look for folder/inner/inner/deep.txt, which does not
  // exist.
  auto info = disk.value->Fs()->Stat("inner/deep.txt");
  ASSERT_OK(info.err);
  EXPECT_EQ(info.value->Size(), 4);
}

TEST_F(StoreFixture, DeleteRemovesTheSectionAndIgnoresMissingOnes) {
  WriteConf("[a]\ntype = local\n\n[b]\ntype = local\n");
  store_->DelCloudDiskByName("a");
  // No section has this name; the call must leave the rest of the file, [b] included, as it was.
  store_->DelCloudDiskByName("never");
  EXPECT_EQ(Conf().find("[a]"), std::string::npos);
  EXPECT_NE(Conf().find("[b]"), std::string::npos);
}

// Opening an OAuth remote records the relay's token front in its section, once per open, with
// the redirection installed once per backend. The backend's own open is replaced by one that
// stays offline.
TEST_F(StoreFixture, TokenRefreshesOfOAuthRemotesGoThroughTheRelay) {
  // Both variables are set before a new store is made, because SetUp has already made one without
  // them.
  setenv("VELMORA_RELAY_BASE_URL", "http://127.0.0.1:9/relay", 1);
  setenv("VELMORA_TOKEN_URL_DROPBOX", "https://tokens.example/1/oauth2/token", 1);
  store_ = New(conf_);
  WriteConf(
      "[db]\ntype = dropbox\ntoken_url = https://old.example/token\n\n[plain]\ntype = "
      "alias\nremote = " +
      data_ + "\n");
  // The expected address is the relay's base, its refresh path, and the backend's token address as
  // the query value. That address comes from the variable above, not from the section's old
  // token_url.
  const std::string want =
      "http://127.0.0.1:9/relay/auth2/refreshToken?org_token_url=https://tokens.example/1/oauth2/"
      "token";

  auto entry = engine::Find("dropbox");
  ASSERT_OK(entry.err);
  // Atomic because the threads below open the remote at the same time.
  std::atomic<int> opens = 0;
  std::atomic<int> saw_token_url = 0;
  entry.value->SetNewFs([&](const Context&, const std::string& name, const std::string&,
                            engine::ConfigMap& m) -> Result<engine::FsPtr> {
    ++opens;
    // Counts the opens whose configuration already holds the relay address when the backend's own
    // open runs, which shows that the rewriting comes first.
    if (name == "db" && m.Get("token_url") == want) ++saw_token_url;
    return platform::Error::New("offline");
  });

  auto first = store_->GetCloudDiskByName(Context(), "db");
  EXPECT_EQ(first.err.text(), "Failed to new fs: offline");
  // The open failed, yet the new address is in the file: it is recorded before the backend's open
  // is tried, and it replaces the old value.
  EXPECT_NE(Conf().find("token_url = " + want), std::string::npos) << Conf();
  EXPECT_EQ(Conf().find("old.example"), std::string::npos);

  // The cost of an open does not grow with the number of earlier opens.
  auto cost = [&] {
    uint64_t before = engine::RequestCount();
    (void)store_->GetCloudDiskByName(Context(), "db");
    return engine::RequestCount() - before;
  };
  // Measured before the many opens below. If each open stacked another redirection on the backend,
  // the same measurement afterwards would be higher.
  uint64_t early = cost();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) (void)store_->GetCloudDiskByName(Context(), "db");
    });
  }
  for (auto& t : threads) t.join();
  auto other_store = New(conf_);  // a second store adds no second redirection
  (void)other_store->GetCloudDiskByName(Context(), "db");
  EXPECT_EQ(cost(), early);
  // 84 is the first open, the early measurement, 8 threads times 10 opens, the other store's open
  // and the last measurement: 1 + 1 + 80 + 1 + 1.
  EXPECT_EQ(opens, 84);
  EXPECT_EQ(saw_token_url, 84);

  // The redirection is the backend's: opens made outside the store go through it too.
  WriteConf("[db]\ntype = dropbox\n");
  (void)engine::NewFs(Context(), "db:");
  // The section was just rewritten without a token_url, so finding one here means that the direct
  // open recorded it.
  EXPECT_NE(Conf().find("token_url = " + want), std::string::npos);

  // Other types are opened without it.
  WriteConf("[plain]\ntype = alias\nremote = " + data_ + "\n");
  ASSERT_OK(store_->GetCloudDiskByName(Context(), "plain").err);
  EXPECT_EQ(Conf().find("token_url"), std::string::npos);
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
