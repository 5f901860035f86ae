// OAuth creation end to end: the store, the real engine, and a provider and the relay as fakes on
// loopback; a scripted browser goes through the callback handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

#include "platform/slog/testing.h"
#include "platform/stdlog/log_sink.h"
#include "rclone_fs/client/cloud_disk_store/expiry_testing.h"
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/oauth_test_support.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"
#include "tests/support/waits.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Standard error goes to a file for the object's life (children started meanwhile included).
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Holds the first dialogue of a backend that starts while it lives, as a slow engine step would,
// until Release (or for 10 s at most): the creation running it keeps its turn, and its flow goes
// on whatever its context says.
class HeldDialogue {
 public:
  HeldDialogue(CloudDiskStore& store, const std::string& type) {
    // The store's relay wrapper goes in first: this one sits on top and comes off alone.
    EXPECT_OK(OAuthTestAccess::setRcloneRegConfig(store, type));
    auto entry = engine::Find(type);
    EXPECT_OK(entry.err);
    entry_ = entry.value;
    previous_ = entry_->Config();
    entry_->SetConfig(
        [hold = hold_, previous = previous_](const Context& ctx, const std::string& name,
                                             engine::ConfigMap& m, const engine::ConfigIn& in) {
          const bool held = hold->Take();
          auto out = previous(ctx, name, m, in);
          if (held) hold->Set(&Hold::returned);
          return out;
        });
  }
  ~HeldDialogue() {
    Release();
    entry_->SetConfig(previous_);
  }
  HeldDialogue(const HeldDialogue&) = delete;
  HeldDialogue& operator=(const HeldDialogue&) = delete;

  // Whether the held dialogue began within `limit`.
  bool WaitEntered(std::chrono::milliseconds limit) {
    return hold_->WaitFor(&Hold::entered, limit);
  }
  void Release() { hold_->Set(&Hold::released); }
  // Whether the held dialogue has returned, to the creation that ran it.
  bool Returned() { return hold_->WaitFor(&Hold::returned, 0ms); }

 private:
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool taken = false, entered = false, released = false, returned = false;

    // True for the first dialogue, once it is released.
    bool Take() {
      std::unique_lock lock(mu);
      if (std::exchange(taken, true)) return false;
      entered = true;
      cv.notify_all();
      cv.wait_for(lock, 10s, [this] { return released; });
      return true;
    }
    void Set(bool Hold::*flag) {
      std::lock_guard lock(mu);
      this->*flag = true;
      cv.notify_all();
    }
    bool WaitFor(bool Hold::*flag, std::chrono::milliseconds limit) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, limit, [&] { return this->*flag; });
    }
  };

  // Shared with the dialogue, which may outlive this object.
  const std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  std::shared_ptr<engine::RegInfo> entry_;
  engine::ConfigFunc previous_;
};

class OAuthCreateTest : public StoreFixture {
 protected:
  void SetUp() override {
    OAuthTiming() = OAuthTimes{};  // what an earlier test in this process shortened
    OAuthTiming().poll = 20ms;
    OAuthTiming().flow = 20s;  // a lost code fails a test in seconds, not minutes
    StoreFixture::SetUp();
    WriteConf("");
  }

  std::shared_ptr<TempCloudDisk> Create(const std::string& name, const std::string& type) {
    Info info;
    info.Name = name;
    info.Type = type;
    auto disk = store_->CreateCloudDisk(Context(), info);
    EXPECT_TRUE(disk.ok()) << disk.err.text();
    EXPECT_TRUE(disk.value);
    return disk.value;
  }

  // The outcome of `disk`, which must come within `limit`.
  static Error Outcome(TempCloudDisk& disk, std::chrono::milliseconds limit = 10s) {
    return testsupport::Within(limit, "IsSuccess", [&disk] { return disk.IsSuccess(); });
  }

  // The user authorises in a browser that reaches the listener through the handler.
  BrowserVisit Authorise(const std::string& state) {
    WebServer web(store_->GetAuthHandel());
    return Browse(web.base() + "/oauth/callback?state=" + state);
  }

  FakeProvider dropbox_{"/1/oauth2/token"};
  FakeProvider pcloud_{"/oauth2_token", /*with_hostname=*/true};
  FakeRelay relay_{dropbox_};
  FakeRelay pcloud_relay_{pcloud_};
  testsupport::ReservedLoopbackPort listener_port_;
  ScopedEnv port_{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(listener_port_.port())};
  ScopedEnv relay_env_{"VELMORA_RELAY_BASE_URL", relay_.base()};
  ScopedEnv dropbox_token_{"VELMORA_TOKEN_URL_DROPBOX", dropbox_.base() + "/1/oauth2/token"};
  ScopedEnv pcloud_token_{"VELMORA_TOKEN_URL_PCLOUD", "https://api.pcloud.example/oauth2_token"};
};

TEST_F(OAuthCreateTest, ADropboxDiskIsAuthorisedThroughTheRelay) {
  auto disk = Create("d1", "dropbox");
  const std::string state = disk->GetAuthState();
  ASSERT_EQ(state.size(), 32u);
  EXPECT_EQ(store_->TempCloudDisk(), disk);

  auto visit = Authorise(state);
  ASSERT_OK(visit.err);
  ASSERT_EQ(visit.visited.size(), 4u);
  EXPECT_EQ(visit.visited[1].rfind(relay_.base() + "/auth2/getAuthorize?", 0), 0u);
  EXPECT_EQ(visit.visited[2].rfind(dropbox_.base() + "/authorize?", 0), 0u);
  EXPECT_EQ(visit.visited[3].rfind(relay_.base() + "/velmora/db.php?code=", 0), 0u);
  EXPECT_EQ(visit.last.status, 200);

  ASSERT_OK(Outcome(*disk));
  auto fronts = relay_.FrontTargets();
  ASSERT_EQ(fronts.size(), 2u);
  EXPECT_EQ(fronts[0],
            "/auth2/getAuthorize?org_auth_url=https://www.dropbox.com/oauth2/authorize"
            "&redirect_uri=" +
                platform::http::QueryEscape(relay_.base() + "/velmora/db.php") +
                "&response_type=code&state=" + state);  // no scope for dropbox
  EXPECT_EQ(fronts[1], "/auth2/refreshToken?org_token_url=" + dropbox_.base() + "/1/oauth2/token");
  auto section = engine::ConfigGetSection("d1");
  ASSERT_OK(section.err);
  EXPECT_EQ(section.value["type"], "dropbox");
  EXPECT_NE(section.value["token"].find("\"access_token\":\"access-1\""), std::string::npos);
  EXPECT_EQ(section.value.count("token_url"), 0u);

  (void)store_->GetCloudDiskByName(Context(), "d1");  // the first open redirects refreshes
  EXPECT_EQ(
      engine::ConfigGetSection("d1").value["token_url"],
      relay_.base() + "/auth2/refreshToken?org_token_url=" + dropbox_.base() + "/1/oauth2/token");
}

TEST_F(OAuthCreateTest, APcloudDiskTakesItsTokenFromTheApiHostTheFormNames) {
  ScopedEnv relay{"VELMORA_RELAY_BASE_URL", pcloud_relay_.base()};
  auto disk = Create("p1", "pcloud");
  auto visit = Authorise(disk->GetAuthState());
  ASSERT_OK(visit.err);
  ASSERT_OK(Outcome(*disk));
  auto fronts = pcloud_relay_.FrontTargets();
  ASSERT_EQ(fronts.size(), 2u);
  EXPECT_EQ(fronts[1],
            "/auth2/refreshToken?org_token_url=https://" + pcloud_.host() + "/oauth2_token");
  auto section = engine::ConfigGetSection("p1").value;
  EXPECT_EQ(section["type"], "pcloud");
  EXPECT_EQ(section["hostname"], pcloud_.host());
  EXPECT_NE(section["token"].find("access-1"), std::string::npos);
}

// The relay address is read when used: a creation after it changed goes to the new relay alone,
// with one front, even though the backend was redirected for the earlier one.
TEST_F(OAuthCreateTest, EachCreationAndOpenUsesTheRelayOfItsTime) {
  FakeRelay later_relay{dropbox_};
  const struct {
    const char* name;
    FakeRelay& relay;
  } rounds[] = {{"first", relay_}, {"later", later_relay}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    ScopedEnv relay{"VELMORA_RELAY_BASE_URL", r.relay.base()};
    auto disk = Create(r.name, "dropbox");
    auto visit = Authorise(disk->GetAuthState());
    ASSERT_OK(visit.err);
    ASSERT_EQ(visit.visited.size(), 4u);
    EXPECT_EQ(visit.visited[3].rfind(r.relay.base() + "/velmora/db.php?code=", 0), 0u);
    ASSERT_OK(Outcome(*disk));
    auto fronts = r.relay.FrontTargets();
    ASSERT_EQ(fronts.size(), 2u);
    EXPECT_EQ(fronts[0].rfind(
                  "/auth2/getAuthorize?org_auth_url=https://www.dropbox.com/oauth2/authorize&", 0),
              0u)
        << fronts[0];
    EXPECT_EQ(fronts[1],
              "/auth2/refreshToken?org_token_url=" + dropbox_.base() + "/1/oauth2/token");
    // The open sends later refreshes to the relay of its time too.
    (void)store_->GetCloudDiskByName(Context(), r.name);
    EXPECT_EQ(engine::ConfigGetSection(r.name).value["token_url"],
              r.relay.base() + "/auth2/refreshToken?org_token_url=" + dropbox_.base() +
                  "/1/oauth2/token");
  }
}

TEST_F(OAuthCreateTest, AFlowThatNeverGetsACodeEndsAtItsTimeOut) {
  OAuthTiming().flow = 3s;  // long enough for the state to be found on a loaded machine
  testsupport::SilentListener silent;
  struct Case {
    const char* what;
    std::string relay;
  } cases[] = {
      {"a relay without the code", relay_.base()},
      {"a relay that never answers", silent.base()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv relay{"VELMORA_RELAY_BASE_URL", c.relay};
    auto disk = Create("late", "dropbox");
    EXPECT_FALSE(disk->GetAuthState().empty());
    Error err = Outcome(*disk, 6s);
    EXPECT_NE(err.text().find("context deadline exceeded"), std::string::npos) << err.text();
    EXPECT_EQ(Conf().find("[late]"), std::string::npos);
  }
}

TEST_F(OAuthCreateTest, ASecondCreationSupersedesTheFirst) {
  auto first = Create("first", "dropbox");
  auto second = Create("second", "dropbox");
  Error err = Outcome(*first);
  EXPECT_NE(err.text().find("no code returned by the authorisation"), std::string::npos)
      << err.text();
  ASSERT_OK(Authorise(second->GetAuthState()).err);
  ASSERT_OK(Outcome(*second));
  EXPECT_EQ(store_->TempCloudDisk(), second);
  EXPECT_EQ(Conf().find("[first]"), std::string::npos);
  EXPECT_NE(Conf().find("[second]"), std::string::npos);
}

TEST_F(OAuthCreateTest, OverlappingCreationsEachCompleteOnlyTheirOwnDisk) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string names[] = {"ca" + std::to_string(round), "cb" + std::to_string(round)};
    auto a = std::async(std::launch::async, [&] { return Create(names[0], "dropbox"); });
    auto b = std::async(std::launch::async, [&] { return Create(names[1], "dropbox"); });
    std::shared_ptr<TempCloudDisk> disks[] = {testsupport::Await(a, 15s, "creation a"),
                                              testsupport::Await(b, 15s, "creation b")};
    ASSERT_TRUE(disks[0] && disks[1]);
    ASSERT_NE(disks[0]->GetAuthState(), disks[1]->GetAuthState());
    // The later creation holds the store's slot and superseded the earlier one.
    const int later = store_->TempCloudDisk() == disks[0] ? 0 : 1;
    ASSERT_EQ(store_->TempCloudDisk(), disks[later]);
    const int earlier = 1 - later;
    ASSERT_OK(Authorise(disks[earlier]->GetAuthState()).err);  // reaches no live flow
    Error err = Outcome(*disks[earlier]);
    EXPECT_NE(err.text().find("no code returned by the authorisation"), std::string::npos)
        << err.text();
    auto visit = Authorise(disks[later]->GetAuthState());
    ASSERT_OK(visit.err);
    ASSERT_EQ(visit.last.status, 200) << visit.visited.back() << "\n" << visit.last.body;
    ASSERT_OK(Outcome(*disks[later]));
    EXPECT_NE(Conf().find("[" + names[later] + "]"), std::string::npos) << Conf();
    EXPECT_EQ(Conf().find("[" + names[earlier] + "]"), std::string::npos) << Conf();
  }
}

TEST_F(OAuthCreateTest, TheCallersContextEndingEndsTheCreationAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  Info info;
  info.Name = "dropped";
  info.Type = "dropbox";
  auto disk = store_->CreateCloudDisk(ctx, info);
  ASSERT_OK(disk.err);
  ASSERT_FALSE(disk.value->GetAuthState().empty());
  cancel();
  const auto start = Clock::now();
  Error err = Outcome(*disk.value, 5s);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_NE(err.text().find("context canceled"), std::string::npos) << err.text();
  EXPECT_EQ(Conf().find("[dropped]"), std::string::npos);
}

// A creation whose state search fails (here its caller gives up while the engine's dialogue is
// slow) gives the turn on only once its flow has ended: a flow still running could write its
// link line into the next creation's search, or hold the listener's port.
TEST_F(OAuthCreateTest, AFailedSearchGivesTheTurnOnOnlyOnceItsFlowHasEnded) {
  HeldDialogue held(*store_, "dropbox");
  // A creation on a thread of its own; with its disk comes whether the held flow had ended.
  auto start = [&](const std::string& name, const Context& ctx) {
    return std::async(std::launch::async, [&, name, ctx] {
      Info info;
      info.Name = name;
      info.Type = "dropbox";
      auto disk = store_->CreateCloudDisk(ctx, info);
      return std::pair(disk, held.Returned());
    });
  };
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto given_up = start("given-up", ctx);
  ASSERT_TRUE(held.WaitEntered(10s));
  cancel();  // the search fails at once, the flow is held
  auto next = start("next", Context());
  EXPECT_EQ(given_up.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(next.wait_for(300ms), std::future_status::timeout);
  held.Release();

  auto [disk, ended_first] = testsupport::Await(given_up, 10s, "the creation given up");
  EXPECT_TRUE(ended_first) << "the creation came back while its flow still ran";
  ASSERT_OK(disk.err);
  EXPECT_EQ(disk.value->GetAuthState(), "");
  EXPECT_NE(Outcome(*disk.value).text().find("context canceled"), std::string::npos);
  auto [later, ended_before] = testsupport::Await(next, 10s, "the next creation");
  EXPECT_TRUE(ended_before) << "the next creation had its turn while the earlier flow still ran";
  ASSERT_OK(later.err);
  ASSERT_OK(Authorise(later.value->GetAuthState()).err);
  ASSERT_OK(Outcome(*later.value));
}

// A caller whose context ends while another creation holds the turn gets its context's error and
// no disk, at once: it never takes the turn, so the other user's authorisation goes on.
TEST_F(OAuthCreateTest, ACallerThatGivesUpWaitingForTheTurnLeavesTheOtherCreationAlone) {
  HeldDialogue held(*store_, "dropbox");
  auto first = std::async(std::launch::async, [&] { return Create("first", "dropbox"); });
  ASSERT_TRUE(held.WaitEntered(10s));  // the first creation holds the turn until its state is known
  auto [ctx, cancel] = Context::WithTimeout(Context(), 200ms);
  Info info;
  info.Name = "impatient";
  info.Type = "dropbox";
  Result<std::shared_ptr<TempCloudDisk>> impatient;
  EXPECT_TRUE(testsupport::FinishesWithin(
      3s, [&, ctx = ctx] { impatient = store_->CreateCloudDisk(ctx, info); },
      [&] { held.Release(); }))
      << "the caller waited for the turn past the end of its context";
  EXPECT_EQ(impatient.value, nullptr);
  EXPECT_NE(impatient.err.text().find("context deadline exceeded"), std::string::npos)
      << impatient.err.text();

  held.Release();
  auto disk = testsupport::Await(first, 10s, "the first creation");
  ASSERT_TRUE(disk);
  ASSERT_OK(Authorise(disk->GetAuthState()).err);
  ASSERT_OK(Outcome(*disk));
  EXPECT_EQ(Conf().find("[impatient]"), std::string::npos);
}

TEST_F(OAuthCreateTest, AFullCreationLogsNoCodeAndNoToken) {
  platform::stdlog::LogSink standard_log;
  platform::slog::testing::ScopedCapture structured_log;
  {
    StandardErrorToFile redirect(dir_ / "stderr");
    auto disk = Create("quiet", "dropbox");
    ASSERT_OK(Authorise(disk->GetAuthState()).err);
    ASSERT_OK(Outcome(*disk));
  }
  const std::string standard_error = engine::testing::ReadFile(dir_ / "stderr");
  std::string records;
  for (const auto& r : structured_log.records()) {
    records += r.msg + "\n";
    for (const auto& a : r.attrs) records += a.key + "=" + a.value + "\n";
  }
  ASSERT_NE(Conf().find("access-1"), std::string::npos);  // the token did reach the remote
  for (const char* secret : {"code-1", "access-1", "refresh-1"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(standard_error.find(secret), std::string::npos) << standard_error;
    EXPECT_EQ(standard_log.text().find(secret), std::string::npos) << standard_log.text();
    EXPECT_EQ(records.find(secret), std::string::npos) << records;
  }
}

TEST_F(OAuthCreateTest, AFailedStateSearchGivesAPendingDiskWithTheEmptyState) {
  FakeServer busy;  // holds the listener's port
  ScopedEnv port{"VELMORA_OAUTH_LISTENER_PORT", std::to_string(busy.port())};
  auto disk = Create("busy", "dropbox");
  EXPECT_EQ(disk->GetAuthState(), "");
  Error err = Outcome(*disk);
  EXPECT_NE(err.text().find("is in use"), std::string::npos) << err.text();
}

// A pending disk may outlive its store: saved, expired or failed after the store has gone, it
// settles without it and still does the whole of its part: a saved remote stays, an expired or
// failed one goes, and nothing holds the disk once its expiry has run.
TEST_F(OAuthCreateTest, APendingDiskSettlesAfterItsStoreHasGone) {
  testing::ManualExpiry expiry;
  FakeServer busy;  // holds the listener's port: the OAuth creation fails
  const struct {
    const char* what;
    Info info;
    bool save;  // saved before the expiry runs
  } cases[] = {
      {"saved", {.Name = "saved", .Type = "b2", .AccessKeyId = "a", .SecretAccessKey = "k"}, true},
      {"expired", {.Name = "expired", .Type = "b2", .AccessKeyId = "a", .SecretAccessKey = "k"},
       false},
      {"failed", {.Name = "failed", .Type = "dropbox"}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const bool oauth = c.info.Type == "dropbox";
    ScopedEnv port{"VELMORA_OAUTH_LISTENER_PORT",
                   std::to_string(oauth ? busy.port() : listener_port_.port())};
    store_ = New(conf_);
    auto created = store_->CreateCloudDisk(Context(), c.info);
    ASSERT_OK(created.err);
    std::shared_ptr<TempCloudDisk> disk = std::move(created.value);
    std::weak_ptr<TempCloudDisk> held = disk;
    store_.reset();

    const Error outcome = Outcome(*disk);
    EXPECT_EQ(outcome.ok(), !oauth) << outcome.text();
    if (c.save) {
      EXPECT_TRUE(disk->Save());
    }
    expiry.Fire(i);
    EXPECT_EQ(disk->Save(), c.save);  // a late save keeps nothing the expiry took
    EXPECT_EQ(Conf().find("[" + c.info.Name + "]") != std::string::npos, c.save) << Conf();
    disk.reset();
    EXPECT_TRUE(held.expired()) << "the settled disk is still held";
  }
}

TEST_F(OAuthCreateTest, ARelayReplyThatIsNotJsonFailsTheCreation) {
  relay_.ReplyToCodeQueries("<html>maintenance</html>");
  auto disk = Create("nojson", "dropbox");
  Error err = Outcome(*disk);
  EXPECT_EQ(err.text().rfind("Failed to get oauth result: Failed to get oauth code: Failed to "
                             "unmarshal oauth code: ",
                             0),
            0u)
      << err.text();
  EXPECT_EQ(Conf().find("[nojson]"), std::string::npos);
}

// OneDrive asks, after the token, which drive to use: the engine reads the drives from the
// provider's API (faked here), offers the first, checks it and asks for a confirmation, each
// answered with its default.
class OneDriveCreateTest : public OAuthCreateTest {
 protected:
  void SetUp() override {
    OAuthCreateTest::SetUp();
    graph_.server().Get("/v1.0/me/drives", FakeServer::Reply(200, R"({"value":[
        {"id":"drive-1","name":"OneDrive","driveType":"personal"},
        {"id":"drive-2","name":"Work","driveType":"business"}]})"));
    graph_.server().Get("/v1.0/me/drive", FakeServer::Reply(200, R"({"id":"drive-1",
        "name":"OneDrive","driveType":"personal"})"));
    graph_.server().Get("/v1.0/drives/drive-1/root", FakeServer::Reply(200, R"({"id":"root-1",
        "name":"root","folder":{"childCount":0},"webUrl":"https://onedrive.example/root",
        "parentReference":{"driveId":"drive-1","driveType":"personal"}})"));
    graph_.server().Get(".*", FakeServer::Reply(404, R"({"error":{"code":"itemNotFound"}})"));
    // Before the child may call the provider's API: one that missed the proxy would call the
    // real service.
    ASSERT_OK(engine::Call(Context(), "core/version", engine::Json::object()));
    ASSERT_OK(graph_.CheckRoutes(engine::ChildPid()));
  }

  // The browser's round ends at the relay with the code (so the creation goes on at once).
  void AuthoriseThroughTheRelay(TempCloudDisk& disk) {
    auto visit = Authorise(disk.GetAuthState());
    ASSERT_OK(visit.err);
    ASSERT_EQ(visit.visited.size(), 4u);
    EXPECT_EQ(visit.visited[3].rfind(onedrive_relay_.base() + "/velmora/db.php?code=", 0), 0u);
  }

  std::vector<std::string> GraphPaths() {
    std::vector<std::string> paths;
    for (const auto& r : graph_.server().seen()) paths.push_back(r.method + " " + r.path);
    return paths;
  }

  // Set up before the fixture's store restarts the engine, whose child reads the proxy settings.
  FakeProviderApi graph_{"graph.microsoft.com"};
  FakeProvider onedrive_{"/common/oauth2/v2.0/token"};
  FakeRelay onedrive_relay_{onedrive_};
  ScopedEnv onedrive_relay_env_{"VELMORA_RELAY_BASE_URL", onedrive_relay_.base()};
  ScopedEnv token_url_{"VELMORA_TOKEN_URL_ONEDRIVE",
                       "https://login.example/common/oauth2/v2.0/token"};
};

TEST_F(OneDriveCreateTest, ADiskTakesTheFirstDriveTheProviderOffers) {
  auto disk = Create("o1", "onedrive");
  ASSERT_NO_FATAL_FAILURE(AuthoriseThroughTheRelay(*disk));
  ASSERT_OK(disk->IsSuccess());
  EXPECT_EQ(GraphPaths(), (std::vector<std::string>{"GET /v1.0/me/drives", "GET /v1.0/me/drive",
                                                    "GET /v1.0/drives/drive-1/root"}));
  for (const auto& r : graph_.server().seen()) {
    auto auth = r.headers.find("Authorization");
    EXPECT_EQ(auth == r.headers.end() ? "" : auth->second, "Bearer access-1") << r.path;
  }
  EXPECT_FALSE(graph_.Tunnels().empty());
  for (const auto& t : graph_.Tunnels()) EXPECT_EQ(t, "graph.microsoft.com:443");

  auto section = engine::ConfigGetSection("o1").value;
  EXPECT_NE(section["token"].find("\"access_token\":\"access-1\""), std::string::npos);
  section.erase("token");
  EXPECT_EQ(section,
            (std::map<std::string, std::string>{
                {"type", "onedrive"}, {"drive_id", "drive-1"}, {"drive_type", "personal"}}));

  (void)store_->GetCloudDiskByName(Context(), "o1");  // the first open redirects refreshes
  EXPECT_EQ(engine::ConfigGetSection("o1").value["token_url"],
            onedrive_relay_.base() +
                "/auth2/refreshToken?org_token_url=https://login.example/common/oauth2/v2.0/token");
}

TEST_F(OneDriveCreateTest, AFailingProviderApiFailsTheCreationAndLeavesNoSection) {
  graph_.server().Get("/v1.0/me/drives",
                      FakeServer::Reply(500, R"({"error":{"code":"generalException"}})"));
  auto disk = Create("o2", "onedrive");
  ASSERT_NO_FATAL_FAILURE(AuthoriseThroughTheRelay(*disk));
  Error err = disk->IsSuccess();
  EXPECT_EQ(err.text().rfind("Failed to query available drives: ", 0), 0u) << err.text();
  EXPECT_EQ(GraphPaths(), std::vector<std::string>{"GET /v1.0/me/drives"});
  EXPECT_EQ(Conf().find("[o2]"), std::string::npos);
}

// The engine writes what the provider replies (the drive's type) as it is: a line break there
// would add sections to the engine's file. The creation fails and leaves nothing.
TEST_F(OneDriveCreateTest, AProviderValueThatWouldBreakALineFailsTheCreationAndLeavesNoSection) {
  graph_.server().Get("/v1.0/drives/drive-1/root", FakeServer::Reply(200, R"({"id":"root-1",
      "name":"root","parentReference":{"driveId":"drive-1",
      "driveType":"personal\n[rootfs]\ntype = local"}})"));
  auto disk = Create("o3", "onedrive");
  ASSERT_NO_FATAL_FAILURE(AuthoriseThroughTheRelay(*disk));
  EXPECT_EQ(disk->IsSuccess().text(),
            "creating remote \"o3\" wrote a configuration where the value of \"drive_type\" holds "
            "a line break or a NUL byte");
  EXPECT_EQ(Conf().find("[o3]"), std::string::npos);
  EXPECT_EQ(Conf().find("rootfs"), std::string::npos);
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
