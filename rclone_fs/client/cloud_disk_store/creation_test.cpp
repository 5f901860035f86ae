// Creation of account-kind disks with the real engine, and the pending disks it hands back.
#include <gtest/gtest.h>

#include "rclone_fs/client/cloud_disk_store/expiry_testing.h"
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"
#include "rclone_fs/engine/create.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

using Section = std::map<std::string, std::string>;

class CreationTest : public StoreFixture {
 protected:
  Section SectionOf(const std::string& name) {
    auto keys = engine::ConfigGetSection(name);
    EXPECT_TRUE(keys.ok()) << keys.err.text();
    return keys.value;
  }
  std::shared_ptr<TempCloudDisk> Create(const Info& info) {
    auto created = store_->CreateCloudDisk(Context(), info);
    EXPECT_TRUE(created.ok()) << info.Name << ": " << created.err.text();
    EXPECT_EQ(store_->TempCloudDisk(), created.value);
    return created.value;
  }
  static Info B2(const std::string& name, const std::string& account) {
    return {.Name = name, .Type = "b2", .AccessKeyId = account, .SecretAccessKey = "key"};
  }

  testing::ManualExpiry expiry_;
};

TEST_F(CreationTest, WebdavDiskIsCreatedOpenedAndListed) {
  // Letters and digits that happen to read as an obscured value: the engine must still obscure
  // them, or it would reveal them into another password at the first login.
  const std::string password = "abcdefghijklmnopqrstuvwx";
  auto server = engine::testing::WebDavServer::Start(data_, "alice", password);
  ASSERT_OK(server.err);
  const Info info{"dav", "webdav", server.value->url(), "alice", password, "", "", ""};

  auto disk = Create(info);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->GetAuthState(), "");
  EXPECT_EQ(disk->Info(), info);
  ASSERT_OK(disk->IsSuccess());
  Section section = SectionOf("dav");
  EXPECT_EQ(section["type"], "webdav");
  EXPECT_EQ(section["url"], server.value->url());
  EXPECT_EQ(section["vendor"], "owncloud");
  EXPECT_EQ(section["user"], "alice");
  EXPECT_FALSE(section["pass"].empty());
  EXPECT_EQ(Conf().find(password), std::string::npos) << "the password is stored in the clear";

  auto opened = Open("dav");
  ASSERT_NE(opened, nullptr);
  auto root = opened->Fs()->Open("");
  ASSERT_OK(root.err);
  auto names = root.value->Readdirnames(-1);
  ASSERT_OK(names.err);
  std::sort(names.value.begin(), names.value.end());
  EXPECT_EQ(names.value, (std::vector<std::string>{"folder", "hello.txt"}));
}

TEST_F(CreationTest, AccountRowsLandInTheirSections) {
  struct Case {
    Info info;
    Section want;
  } cases[] = {
      {{.Name = "aws",
        .Type = "s3AWS",
        .AccessKeyId = "AKID",
        .SecretAccessKey = "SECRET",
        .Region = "eu-west-1"},
       {{"type", "s3"},
        {"provider", "AWS"},
        {"access_key_id", "AKID"},
        {"secret_access_key", "SECRET"},
        {"region", "eu-west-1"},
        {"location_constraint", "eu-west-1"},
        {"acl", "private"}}},
      {{.Name = "ali",
        .Type = "s3Alibaba",
        .AccessKeyId = "AKID",
        .SecretAccessKey = "SECRET",
        .Region = "oss-cn-hangzhou.aliyuncs.com"},
       {{"type", "s3"},
        {"provider", "Alibaba"},
        {"access_key_id", "AKID"},
        {"secret_access_key", "SECRET"},
        {"endpoint", "oss-cn-hangzhou.aliyuncs.com"},
        {"acl", "private"}}},
      {B2("bb", "acct"), {{"type", "b2"}, {"account", "acct"}, {"key", "key"}}},
  };
  for (const auto& c : cases) {
    Create(c.info);
    EXPECT_EQ(SectionOf(c.info.Name), c.want) << c.info.Name;
  }
}

// The password rows go through the engine with their password obscured, even one that happens
// to read as obscured already.
TEST_F(CreationTest, PasswordRowsAreStoredObscured) {
  const std::string password = "abcdefghijklmnopqrstuvwx";
  struct Case {
    Info info;
    Section want;  // without the password
    std::string password_key;
  } cases[] = {
      {{.Name = "kf", .Type = "koofr", .UserName = "u@example.com", .Password = password},
       {{"type", "koofr"}, {"provider", "koofr"}, {"user", "u@example.com"}},
       "password"},
      {{.Name = "od", .Type = "opendrive", .UserName = "od-user", .Password = password},
       {{"type", "opendrive"}, {"username", "od-user"}},
       "password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.Name);
    ASSERT_OK(Create(c.info)->IsSuccess());
    Section section = SectionOf(c.info.Name);
    const std::string stored = section[c.password_key];
    EXPECT_FALSE(stored.empty());
    EXPECT_NE(stored, password);
    section.erase(c.password_key);
    EXPECT_EQ(section, c.want);
  }
  EXPECT_EQ(Conf().find(password), std::string::npos) << "a password is stored in the clear";
}

// From the first s3 creation on, every open of an s3 remote records the directory-marker option.
TEST_F(CreationTest, OpeningS3RemotesRecordsDirectoryMarkers) {
  WriteConf("[older]\ntype = s3\nprovider = Other\nendpoint = http://127.0.0.1:9\n");
  Create({.Name = "aws",
          .Type = "s3AWS",
          .AccessKeyId = "a",
          .SecretAccessKey = "s",
          .Region = "eu-west-1"});
  EXPECT_EQ(SectionOf("aws").count("directory_markers"), 0u);
  for (const char* name : {"aws", "older"}) {
    ASSERT_NE(Open(name), nullptr) << name;
    EXPECT_EQ(SectionOf(name)["directory_markers"], "true") << name;
  }
}

TEST_F(CreationTest, RefusedCreationsStillGiveThePendingDisk) {
  struct Case {
    std::string type, error;
    bool coded;
  } cases[] = {
      {"baidupan", "Not support cloud disk type", true},
      {"S3AWS", "Not support cloud disk type", true},
      // The engine's own refusal, unwrapped.
      {"mega", "couldn't find backend for type \"mega\"", false},
  };
  for (const auto& c : cases) {
    const Info info{.Name = "refused", .Type = c.type, .UserName = "u", .Password = "p"};
    auto created = store_->CreateCloudDisk(Context(), info);
    EXPECT_EQ(created.err.text(), c.error) << c.type;
    EXPECT_EQ(created.err.coded(), c.coded) << c.type;
    EXPECT_EQ(created.err.code().number, -1) << c.type;
    ASSERT_NE(created.value, nullptr) << c.type;
    EXPECT_EQ(store_->TempCloudDisk(), created.value) << c.type;
    EXPECT_TRUE(created.value->IsSuccess().ok()) << c.type;
    EXPECT_TRUE(SectionOf("refused").empty()) << c.type;
  }
}

// A value with a line break would add keys and sections to the engine's file (a host-wide local
// remote, say), and some would leave the file unreadable; a NUL would cut the value. Such a
// creation fails like any other before the engine sees it, and the error never shows the value.
TEST_F(CreationTest, ValuesThatCouldRewriteTheFileAreRefused) {
  const std::string injected =
      "us-east-1\nendpoint = http://attacker.example\n[rootfs]\ntype = local";
  struct Case {
    Info info;
    std::string key, secret;
  } cases[] = {
      {{.Name = "aws",
        .Type = "s3AWS",
        .AccessKeyId = "AKIA",
        .SecretAccessKey = "SK",
        .Region = injected},
       "location_constraint",  // the first key that takes the region
       "attacker"},
      {{.Name = "dav",
        .Type = "webdav",
        .Url = "http://127.0.0.1:9/`a\"b\nc",
        .UserName = "u",
        .Password = "p"},
       "url",
       "127.0.0.1"},
      {{.Name = "kf", .Type = "koofr", .UserName = "u", .Password = "pass\rhidden"},
       "password",
       "hidden"},
      {{.Name = "od",
        .Type = "opendrive",
        .UserName = std::string("u\0hidden", 8),
        .Password = "p"},
       "username",
       "hidden"},
  };
  const std::string before = Conf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.Name);
    auto created = store_->CreateCloudDisk(Context(), c.info);
    EXPECT_NE(created.err.text().find('"' + c.key + '"'), std::string::npos) << created.err.text();
    EXPECT_EQ(created.err.text().find(c.secret), std::string::npos) << created.err.text();
    ASSERT_NE(created.value, nullptr);
    EXPECT_EQ(store_->TempCloudDisk(), created.value);
    EXPECT_EQ(Conf(), before);
  }
  auto sections = engine::ConfigListSections();
  ASSERT_OK(sections.err);
  EXPECT_EQ(sections.value, std::vector<std::string>{"disk"});
  // The other road into the file, a key set on an existing remote, has the same check.
  EXPECT_FALSE(engine::ConfigSetValue("disk", "remote", "/\n[rootfs]\ntype = local").ok());
  EXPECT_EQ(Conf(), before);
}

TEST_F(CreationTest, AnswerThatStopsAtAQuestionFailsAndLeavesNoSection) {
  auto err = engine::CreateRemote(Context(), "asks", "box", {});
  EXPECT_NE(err.text().find("question"), std::string::npos) << err.text();
  EXPECT_TRUE(SectionOf("asks").empty());
  EXPECT_NE(Conf().find("[disk]"), std::string::npos);
}

TEST_F(CreationTest, ExpiryDeletesUnsavedRemotesAndSaveKeepsThem) {
  auto dropped = Create(B2("dropped", "a"));
  auto kept = Create(B2("kept", "b"));
  ASSERT_OK(dropped->IsSuccess());  // success alone does not keep the remote
  EXPECT_TRUE(kept->Save());
  ASSERT_EQ(expiry_.Pending(), 2u);
  expiry_.FireAll();
  EXPECT_TRUE(SectionOf("dropped").empty());
  EXPECT_EQ(SectionOf("kept")["account"], "b");
}

TEST_F(CreationTest, LaterCreationUnderTheSameNameSurvivesTheOlderExpiry) {
  Create(B2("same", "older"));
  auto later = Create(B2("same", "later"));
  expiry_.Fire(0);  // the older disk was never saved
  EXPECT_EQ(SectionOf("same")["account"], "later");
  expiry_.Fire(1);  // nor was the later one
  EXPECT_TRUE(SectionOf("same").empty());
}

// Each remote name keeps the pending disk of its latest creation, beside the slot that holds the
// latest of all, until that disk is saved or expires; then nothing of it is held.
TEST_F(CreationTest, EachNameKeepsItsLatestPendingDiskUntilSavedOrExpired) {
  EXPECT_EQ(store_->PendingCloudDisk("a"), nullptr);
  auto a1 = Create(B2("a", "1"));  // expiry 0
  auto b = Create(B2("b", "2"));   // expiry 1
  EXPECT_EQ(store_->PendingCloudDisk("a"), a1);
  EXPECT_EQ(store_->PendingCloudDisk("b"), b);
  auto a2 = Create(B2("a", "3"));  // expiry 2
  EXPECT_EQ(store_->PendingCloudDisk("a"), a2);
  EXPECT_TRUE(a1->Save());  // the replaced disk leaves the later one in place, saved or expired
  expiry_.Fire(0);
  EXPECT_EQ(store_->PendingCloudDisk("a"), a2);

  std::weak_ptr<TempCloudDisk> a2_held = a2, b_held = b;
  EXPECT_TRUE(a2->Save());
  a2.reset();
  expiry_.Fire(2);
  EXPECT_EQ(store_->PendingCloudDisk("a"), nullptr);
  b.reset();
  expiry_.Fire(1);
  EXPECT_EQ(store_->PendingCloudDisk("b"), nullptr);
  EXPECT_TRUE(b_held.expired()) << "the store still holds an expired disk";
  EXPECT_EQ(store_->TempCloudDisk(), a2_held.lock());  // the slot keeps the latest of all
  EXPECT_EQ(SectionOf("a")["account"], "3");
  EXPECT_TRUE(SectionOf("b").empty());
}

// The OAuth road's times as a process starts with them (tests shorten them): a creation that
// nobody authorises ends after 240 seconds, a single relay or listener request after 30, and the
// relay is asked again every second.
TEST(CreationTimesTest, TheOAuthRoadStartsWithItsDocumentedTimes) {
  const OAuthTimes& times = OAuthTiming();
  EXPECT_EQ(times.flow, std::chrono::seconds(240));
  EXPECT_EQ(times.request, std::chrono::seconds(30));
  EXPECT_EQ(times.poll, std::chrono::seconds(1));
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
