// The storage operations of a connection that need no pending disk: its view and the removal of
// its remote over the real engine, and the Baidu operations against a fake Baidu and relay.
#include "backend/api/conn/model/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "backend/api/conn/model/store.h"
#include "backend/api/errors.h"
#include "backend/baidupan/auth/auth.h"
#include "rclone_fs/client/cloud_disk_store/rclone_fs.h"
#include "rclone_fs/engine/config.h"
#include "tests/support/fake_server.h"
#include "tests/support/ports.h"
#include "tests/support/scratch.h"

namespace api::conn::model {
namespace {

namespace fs = std::filesystem;
namespace cds = rclone_fs::client::cloud_disk_store;
using testsupport::FakeServer;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Runs the test inside `dir` (token files are named relative to the working directory).
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

Conn Named(const std::string& name, const std::string& type) {
  Conn conn;
  conn.ID = 42;
  conn.Uid = 1000;
  conn.Name = name;
  conn.Type = type;
  return conn;
}

class ConnViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data/folder");
    WriteFile(dir_ / "rclone.conf", "[" + conn_.CloudDiskName() + "]\ntype = alias\nremote = " +
                                        (dir_ / "data") + "\n\n[other]\ntype = local\n");
    store = rclone_fs::client::cloud_disk_store::New(dir_ / "rclone.conf");
  }

  // Lists "/folder", adds a file behind the view's back and lists again: true when the second
  // listing sees it.
  bool SeesNewFile(const platform::fs::FileSystemPtr& view, const std::string& name) {
    auto names = [&] {
      auto dir = view->Open("/folder");
      EXPECT_TRUE(dir.ok()) << dir.err.text();
      auto got = dir.value->Readdirnames(-1);
      (void)dir.value->Close();
      return got.value;
    };
    names();
    WriteFile(dir_ / ("data/folder/" + name), "x");
    const auto after = names();
    return std::find(after.begin(), after.end(), name) != after.end();
  }

  ScratchDir dir_;
  Conn conn_ = Named("my disk", "webdav");
};

TEST_F(ConnViewTest, ViewsTrustTheirListingsForTheirCacheTime) {
  auto uncached = conn_.Fs(std::chrono::nanoseconds(0));
  ASSERT_TRUE(uncached.ok()) << uncached.err.text();
  EXPECT_TRUE(SeesNewFile(uncached.value, "a.txt"));

  auto cached = conn_.FsWithDefaultOpts();  // 5 seconds
  ASSERT_TRUE(cached.ok()) << cached.err.text();
  EXPECT_FALSE(SeesNewFile(cached.value, "b.txt"));
}

// A view's listings are trusted for its cache time, capped at the engine's default; the
// service's views trust theirs 5 seconds.
TEST_F(ConnViewTest, CacheTimesOfTheViews) {
  using namespace std::chrono_literals;
  const struct {
    const char* what;
    platform::Result<platform::fs::FileSystemPtr> view;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"default options", conn_.FsWithDefaultOpts(), 5s},
      {"none", conn_.Fs(0ns), 0ns},
      {"past the engine's default", conn_.Fs(10min), 5min},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.view.ok()) << c.what << ": " << c.view.err.text();
    const auto* view = dynamic_cast<const cds::rcloneFs*>(c.view.value.get());
    ASSERT_NE(view, nullptr) << c.what;
    EXPECT_EQ(view->Opt().DirCacheTime, c.want) << c.what;
  }
}

TEST_F(ConnViewTest, MissingRemoteAndDeletion) {
  Conn missing = Named("nobody", "webdav");
  EXPECT_EQ(missing.Fs(std::chrono::minutes(10)).err.text(), "Failed to get fs type");

  conn_.DeleteCloudDisk();
  missing.DeleteCloudDisk();  // no such remote: nothing happens
  const std::string conf = ReadFile(dir_ / "rclone.conf");
  EXPECT_EQ(conf.find(conn_.CloudDiskName()), std::string::npos) << conf;
  EXPECT_NE(conf.find("[other]"), std::string::npos) << conf;
  EXPECT_EQ(conn_.Fs(std::chrono::minutes(10)).err.text(), "Failed to get fs type");
}

// One second of a link-code wait that is meant to time out.
constexpr auto kSecond = std::chrono::milliseconds(2);

// Shortens the seconds of the link-code wait for its life. Only a wait that is meant to time out
// is shortened: one that is meant to get its code keeps the real 120 seconds, however slow the
// machine.
class ShortSeconds {
 public:
  ShortSeconds() { backend::baidupan::auth::SetSecondForTesting(kSecond); }
  ~ShortSeconds() { backend::baidupan::auth::SetSecondForTesting(std::chrono::seconds(1)); }
};

// One fake peer plays Baidu's API and the relay.
class ConnBaiduTest : public ::testing::Test {
 protected:
  ConnBaiduTest()
      : cwd_(dir_.path()),
        pan_("VELMORA_BAIDU_PAN_API_BASE_URL", server_.base()),
        openapi_("VELMORA_BAIDU_OPENAPI_BASE_URL", server_.base()),
        relay_("VELMORA_RELAY_BASE_URL", server_.base()),
        probe_("VELMORA_IP_PROBE_ADDRESS", "127.0.0.1:9"),
        id_("VELMORA_BAIDU_CLIENT_ID", "the-client-id"),
        secret_("VELMORA_BAIDU_CLIENT_SECRET", "the-client-secret") {
    api::Init();
    FuncUpdateConnAvaiableSpace = [this](int64_t id, int64_t space) {
      reported_.set_value({id, space});
    };
  }
  ~ConnBaiduTest() override {
    FuncUpdateConnAvaiableSpace = [](int64_t, int64_t) {};
  }

  // Waits until no CalcCapacity task runs any more.
  static void WaitForTasks() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RunningCapacityTasks() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(RunningCapacityTasks(), 0);
  }
  void WriteToken(const Conn& conn) {
    WriteFile(dir_ / conn.BaiduTokenStoragePath(),
              R"({"AccessToken":"AT","RefreshToken":"RT","Deadline":1})"
              "\n");
  }

  ScratchDir dir_;
  ScopedCwd cwd_;
  FakeServer server_;
  ScopedEnv pan_, openapi_, relay_, probe_, id_, secret_;
  std::promise<std::pair<int64_t, int64_t>> reported_;
};

TEST_F(ConnBaiduTest, CalcCapacityReportsTotalMinusUsed) {
  server_.Get("/api/quota", FakeServer::Reply(200, R"({"errno":0,"total":2000,"used":500})"));
  const Conn conn = Named("pan", "baidupan");
  WriteToken(conn);
  conn.CalcCapacity();
  auto reported = reported_.get_future();
  ASSERT_EQ(reported.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reported.get(), (std::pair<int64_t, int64_t>{42, 1500}));
  EXPECT_EQ(server_.seen().back().params.find("access_token")->second, "AT");
}

TEST_F(ConnBaiduTest, CalcCapacityReportsNothingWithoutAnAnswer) {
  server_.Get("/api/quota", FakeServer::Reply(200, R"({"errno":-6,"total":2000,"used":500})"));
  Named("box", "box").CalcCapacity();  // not Baidu: starts nothing
  EXPECT_EQ(RunningCapacityTasks(), 0);
  Named("no token", "baidupan").CalcCapacity();
  WaitForTasks();
  EXPECT_EQ(server_.Count("/api/quota"), 0u);

  const Conn refused = Named("refused", "baidupan");
  WriteToken(refused);
  refused.CalcCapacity();
  WaitForTasks();
  EXPECT_EQ(server_.Count("/api/quota"), 1u);
  EXPECT_EQ(reported_.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(ConnBaiduTest, BaiduSaveTokenWritesTheExchangedToken) {
  server_.Post("/sync/db.php", FakeServer::Reply(200, R"({"action":"1","code":"the-code"})"));
  server_.Get("/oauth/2.0/token",
              FakeServer::Reply(200, R"({"access_token":"A<&>","refresh_token":"R",)"
                                     R"("expires_in":2592000})"));
  const Conn conn = Named("pan", "baidupan");
  auto [handled, err] = conn.BaiduSaveToken();
  EXPECT_TRUE(handled);
  ASSERT_TRUE(err.ok()) << err.text();
  const auto exchange = server_.seen().back();
  EXPECT_EQ(exchange.params.find("client_id")->second, "the-client-id");
  EXPECT_EQ(exchange.params.find("client_secret")->second, "the-client-secret");
  EXPECT_EQ(exchange.params.find("code")->second, "the-code");
  auto token = conn.BaiduToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->AccessToken, "A<&>");
}

TEST_F(ConnBaiduTest, BaiduSaveTokenFailures) {
  // Not a Baidu connection: nothing is sent.
  auto [handled, err] = Named("dav", "webdav").BaiduSaveToken();
  EXPECT_FALSE(handled);
  EXPECT_TRUE(err.ok());
  EXPECT_TRUE(server_.seen().empty());

  // Nobody authorises, or the relay cannot be reached: the relay is asked until the wait for the
  // code ends after its 120 (test) seconds.
  server_.Post("/sync/db.php", FakeServer::Reply(200, ""));
  testsupport::ClosedPort unreachable;
  ASSERT_NE(unreachable.port(), 0);
  for (const std::string& relay : {server_.base(), unreachable.base()}) {
    ScopedEnv relay_env("VELMORA_RELAY_BASE_URL", relay);
    const Conn conn = Named("pan", "baidupan");
    const auto start = std::chrono::steady_clock::now();
    {
      ShortSeconds shortened;
      std::tie(handled, err) = conn.BaiduSaveToken();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120 * kSecond) << relay;
    EXPECT_TRUE(handled);
    EXPECT_EQ(err.code().number, 5101) << relay;
    EXPECT_EQ(err.text(), "ErrOperationFaild: get code timeout") << relay;
    EXPECT_FALSE(fs::exists(dir_ / conn.BaiduTokenStoragePath())) << relay;
  }
  EXPECT_GT(server_.Count("/sync/db.php"), 1u);

  // A token that cannot be written: the write's error, without a code.
  server_.Post("/sync/db.php", FakeServer::Reply(200, R"({"action":"1","code":"c"})"));
  server_.Get("/oauth/2.0/token",
              FakeServer::Reply(200, R"({"access_token":"A","refresh_token":"R","expires_in":9})"));
  const Conn blocked = Named("blocked", "baidupan");
  fs::create_directory(dir_ / blocked.BaiduTokenStoragePath());
  std::tie(handled, err) = blocked.BaiduSaveToken();
  EXPECT_TRUE(handled);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.code().number, -1);
}

}  // namespace
}  // namespace api::conn::model
