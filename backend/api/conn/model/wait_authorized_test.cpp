// The end of a connection's creation, end to end with the real engine: a WebDAV connection
// against `rclone serve webdav`, and an S3-type one against s3rver, a real S3-compatible server,
// both on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "backend/api/conn/model/storage.h"
#include "backend/api/conn/model/store.h"
#include "backend/api/errors.h"
#include "platform/slog/testing.h"
#include "rclone_fs/client/cloud_disk_store/expiry_testing.h"
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/oauth_test_support.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/create.h"
#include "rclone_fs/engine/process.h"
#include "rclone_fs/engine/testing.h"
#include "rclone_fs/engine/vfs.h"
#include "tests/support/ports.h"
#include "tests/support/waits.h"

namespace api::conn::model {
namespace {

namespace fs = std::filesystem;
namespace cds = rclone_fs::client::cloud_disk_store;
using platform::Error;
using platform::Result;
using platform::fs::FileHandlePtr;
using platform::fs::FileSystemPtr;
using platform::fs::IoResult;
using rclone_fs::engine::testing::S3Server;
using testsupport::ReadFile;
using testsupport::ScratchDir;

// The faults that the probe's view can be given; an empty error is no fault.
struct Faults {
  Error open;                  // opening a file or folder fails with it
  Error close;                 // closing a file fails with it (the file is closed all the same)
  Error readdir;               // reading a folder's entries fails with it
  Error remove;                // removing a file fails with it
  bool silent_writes = false;  // writes report nothing written and no error
};

class FaultyFile final : public platform::fs::FileHandle {
 public:
  FaultyFile(FileHandlePtr f, const Faults& faults) : f_(std::move(f)), faults_(faults) {}
  Error Close() override {
    Error closed = f_->Close();
    return faults_.close ? faults_.close : closed;
  }
  std::string Name() const override { return f_->Name(); }
  IoResult Read(std::span<char> p) override { return f_->Read(p); }
  IoResult ReadAt(std::span<char> p, int64_t off) override { return f_->ReadAt(p, off); }
  Result<std::vector<platform::fs::FileInformationPtr>> Readdir(int n) override {
    if (faults_.readdir) return faults_.readdir;
    return f_->Readdir(n);
  }
  Result<std::vector<std::string>> Readdirnames(int n) override {
    if (faults_.readdir) return faults_.readdir;
    return f_->Readdirnames(n);
  }
  Result<int64_t> Seek(int64_t off, int whence) override { return f_->Seek(off, whence); }
  Result<platform::fs::FileInformationPtr> Stat() override { return f_->Stat(); }
  Error Sync() override { return f_->Sync(); }
  Error Truncate(int64_t size) override { return f_->Truncate(size); }
  IoResult Write(std::span<const char> p) override {
    return faults_.silent_writes ? IoResult{} : f_->Write(p);
  }
  IoResult WriteAt(std::span<const char> p, int64_t off) override {
    return faults_.silent_writes ? IoResult{} : f_->WriteAt(p, off);
  }
  IoResult WriteString(std::string_view s) override {
    return faults_.silent_writes ? IoResult{} : f_->WriteString(s);
  }

 private:
  FileHandlePtr f_;
  Faults faults_;
};

// The fault seam around the probe's view: passes everything through but the faults it is given.
class FaultyView final : public platform::fs::FileSystem {
 public:
  FaultyView(FileSystemPtr fs, const Faults& faults) : fs_(std::move(fs)), faults_(faults) {}
  Error Chmod(const std::string& n, uint32_t m) override { return fs_->Chmod(n, m); }
  Error Chown(const std::string& n, int u, int g) override { return fs_->Chown(n, u, g); }
  Error Chtimes(const std::string& n, platform::Time a, platform::Time m) override {
    return fs_->Chtimes(n, a, m);
  }
  Result<FileHandlePtr> Create(const std::string& n) override {
    return Faulty([&] { return fs_->Create(n); });
  }
  Error Mkdir(const std::string& n, uint32_t m) override { return fs_->Mkdir(n, m); }
  Error MkdirAll(const std::string& p, uint32_t m) override { return fs_->MkdirAll(p, m); }
  std::string Name() const override { return fs_->Name(); }
  Result<FileHandlePtr> Open(const std::string& n) override {
    return Faulty([&] { return fs_->Open(n); });
  }
  Result<FileHandlePtr> OpenFile(const std::string& n, int flags, uint32_t mode) override {
    return Faulty([&] { return fs_->OpenFile(n, flags, mode); });
  }
  Error Remove(const std::string& n) override {
    return faults_.remove ? faults_.remove : fs_->Remove(n);
  }
  Error RemoveAll(const std::string& p) override { return fs_->RemoveAll(p); }
  Error Rename(const std::string& a, const std::string& b) override { return fs_->Rename(a, b); }
  Result<platform::fs::FileInformationPtr> Stat(const std::string& n) override {
    return fs_->Stat(n);
  }

 private:
  // Opens through `open` unless opening is to fail.
  Result<FileHandlePtr> Faulty(const std::function<Result<FileHandlePtr>()>& open) {
    if (faults_.open) return faults_.open;
    auto opened = open();
    if (opened.ok()) opened.value = std::make_shared<FaultyFile>(opened.value, faults_);
    return opened;
  }

  FileSystemPtr fs_;
  Faults faults_;
};

// WaitAuthorized probes through a view with these faults.
void InjectFaults(const Faults& faults) {
  probeViewForTesting = [faults](FileSystemPtr view) {
    return std::make_shared<FaultyView>(std::move(view), faults);
  };
}

class WaitAuthorizedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::Init();
    store = cds::New(conf_);
    FuncDeleteConn = [this](const Conn& conn) { deleted_.push_back(conn.Name); };
  }
  void TearDown() override {
    FuncDeleteConn = [](const Conn&) {};
    probeViewForTesting = [](FileSystemPtr fs) { return fs; };
  }

  // Lets the 300 seconds of every pending disk made so far pass.
  void Expire() { expiry_.FireAll(); }

  // Creates the connection's disk through the store, as the service does before WaitAuthorized.
  std::shared_ptr<cds::TempCloudDisk> Create(const Conn& conn, cds::Info info) {
    info.Name = conn.CloudDiskName();
    info.Type = conn.Type;
    auto pending = store->CreateCloudDisk(platform::context::Context(), info);
    EXPECT_TRUE(pending.ok()) << pending.err.text();
    return pending.value;
  }
  bool HasRemote(const Conn& conn) {
    return ReadFile(conf_).find("[" + conn.CloudDiskName() + "]") != std::string::npos;
  }

  ScratchDir dir_;
  const std::string conf_ = dir_ / "rclone.conf";
  platform::slog::testing::ScopedCapture log_;
  std::vector<std::string> deleted_;  // names given to FuncDeleteConn
  cds::testing::ManualExpiry expiry_;
};

// The creation itself failed (here the OAuth listener's port is taken): the pending disk's error
// comes back wrapped, and the connection is reported.
TEST_F(WaitAuthorizedTest, AFailedCreationIsPassedOnAndReported) {
  testsupport::SilentListener taken;
  ASSERT_NE(taken.port(), 0);
  testsupport::ScopedEnv port("VELMORA_OAUTH_LISTENER_PORT", std::to_string(taken.port()));
  testsupport::ScopedEnv relay("VELMORA_RELAY_BASE_URL", "http://127.0.0.1:1");  // never reached
  Conn conn;
  conn.Name = "drop";
  conn.Uid = 1000;
  conn.Type = "dropbox";
  Create(conn, {});
  const Error err = conn.WaitAuthorized();
  EXPECT_EQ(err.code().number, 5101);
  EXPECT_EQ(err.text().rfind("ErrOperationFaild: ", 0), 0u) << err.text();
  EXPECT_NE(err.text().find("is in use"), std::string::npos) << err.text();
  EXPECT_EQ(deleted_, std::vector<std::string>{"drop"});
  EXPECT_FALSE(HasRemote(conn));
}

// A WebDAV connection over `rclone serve webdav`, created through the store.
class WebDavTest : public WaitAuthorizedTest {
 protected:
  void SetUp() override {
    WaitAuthorizedTest::SetUp();
    fs::create_directories(dir_ / "served/backup");
    auto server = rclone_fs::engine::testing::WebDavServer::Start(dir_ / "served", "u", "p w");
    ASSERT_TRUE(server.ok()) << server.err.text();
    server_ = std::move(server.value);
    conn_.Name = "my dav";
    conn_.Uid = 1000;
    conn_.Type = "webdav";
    info_.Url = server_->url();
    info_.UserName = "u";
    info_.Password = "p w";
    Create(conn_, info_);
  }

  std::unique_ptr<rclone_fs::engine::testing::WebDavServer> server_;
  Conn conn_;
  cds::Info info_;
};

TEST_F(WebDavTest, AnExistingRootIsListedAndTheDiskKept) {
  const char* roots[] = {"", "backup/", "/backup/../backup"};
  for (const char* root : roots) {
    // A saved disk is pending no more: each root needs a creation of its own.
    if (root != roots[0]) Create(conn_, info_);
    conn_.RootDir = root;
    const Error err = conn_.WaitAuthorized();
    EXPECT_TRUE(err.ok()) << root << ": " << err.text();
    EXPECT_EQ(conn_.WaitAuthorized().text(), "ErrOperationFaild: should create conn first");
  }
  EXPECT_TRUE(deleted_.empty());
  Expire();
  EXPECT_TRUE(HasRemote(conn_));  // saved: the expiry keeps it
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(WebDavTest, AMissingRootFailsAndTheDiskGoes) {
  conn_.RootDir = "missing";
  const Error err = conn_.WaitAuthorized();
  EXPECT_EQ(err.code().number, 5012);
  EXPECT_EQ(err.code().name, "ErrInvalidConn");
  EXPECT_EQ(err.text().rfind("ErrInvalidConn: ", 0), 0u) << err.text();
  EXPECT_FALSE(err.inner().ok());
  EXPECT_EQ(deleted_, std::vector<std::string>{"my dav"});
  Expire();
  EXPECT_FALSE(HasRemote(conn_));  // never saved: the expiry deletes it
}

TEST_F(WebDavTest, ARemoteThatCannotBeOpenedFails) {
  conn_.DeleteCloudDisk();
  const Error err = conn_.WaitAuthorized();
  EXPECT_EQ(err.code().number, 5101);
  EXPECT_EQ(err.text(), "ErrOperationFaild: Failed to get fs type");
  EXPECT_EQ(deleted_.size(), 1u);
}

// A probe that fails on its way ends in the 5012 wrap of the failure, and the connection is
// reported once. The write probe of the S3 types runs here over WebDAV: the type alone chooses it.
TEST_F(WebDavTest, AFailedProbeEndsInTheInvalidConnWrap) {
  const Error refused = Error::New("refused by the test");
  const struct {
    const char* what;
    const char* type;
    Faults faults;
  } cases[] = {
      {"the probe file cannot be opened", "s3AWS", {.open = refused}},
      {"the probe file cannot be closed", "s3Alibaba", {.close = refused}},
      {"the root is opened but cannot be read", "webdav", {.readdir = refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    deleted_.clear();
    InjectFaults(c.faults);
    conn_.Type = c.type;
    const Error err = conn_.WaitAuthorized();
    EXPECT_EQ(err.code().number, 5012);
    EXPECT_EQ(err.text(), "ErrInvalidConn: refused by the test");
    EXPECT_TRUE(err.inner() == refused);
    EXPECT_EQ(deleted_, std::vector<std::string>{"my dav"});
  }
  Expire();
  EXPECT_FALSE(HasRemote(conn_));  // never saved
}

// The disk's expiry races with the end of WaitAuthorized: before the probe, beside it, or after
// the call. Whatever the order, a reported success leaves the remote in place once the expiry
// has run, and a failure is reported through FuncDeleteConn once and leaves no remote.
TEST_F(WebDavTest, ASuccessOutlivesTheExpiryWhateverTheOrder) {
  enum Order { kExpiryFirst, kRacing, kSaveFirst };
  for (int round = 0; round < 90; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Order order = static_cast<Order>(round % 3);
    if (round > 0) Create(conn_, info_);
    const size_t disk = expiry_.Pending() - 1;
    std::thread racer;
    probeViewForTesting = [&](FileSystemPtr view) {
      if (order == kExpiryFirst) expiry_.Fire(disk);
      if (order == kRacing) {
        racer = std::thread([&, spins = round * 7 % 60] {
          // A different head start each round spreads the interleavings.
          for (int i = 0; i < spins; ++i) std::this_thread::yield();
          expiry_.Fire(disk);
        });
      }
      return view;
    };
    const size_t reported = deleted_.size();
    const Error err = conn_.WaitAuthorized();
    if (racer.joinable()) racer.join();
    expiry_.Fire(disk);  // a no-op when it has run already
    if (err.ok()) {
      EXPECT_TRUE(HasRemote(conn_)) << "a reported success lost its remote to the expiry";
      EXPECT_EQ(deleted_.size(), reported);
    } else {
      // Racing, the probe itself may find the remote gone.
      const std::string expired = "ErrOperationFaild: the cloud disk expired before it was saved";
      EXPECT_TRUE(err.text() == expired || (order == kRacing && err.code().number == 5012))
          << err.text();
      EXPECT_EQ(deleted_.size(), reported + 1);
      EXPECT_FALSE(HasRemote(conn_));
    }
    if (order != kRacing) {
      EXPECT_EQ(err.ok(), order == kSaveFirst) << err.text();
    }
  }
}

// The engine stops answering: every engine call of WaitAuthorized has the default deadline.
TEST_F(WebDavTest, AStuckEngineCannotHoldItForever) {
  testsupport::ScopedEnv timeout("VELMORA_ENGINE_CALL_TIMEOUT_MS", "300");
  const pid_t engine = rclone_fs::engine::ChildPid();
  ASSERT_NE(engine, 0);
  ASSERT_TRUE(rclone_fs::engine::testing::StopAndWait(engine));
  Error err;
  const bool ended = testsupport::FinishesWithin(
      std::chrono::seconds(10), [&] { err = conn_.WaitAuthorized(); },
      [engine] { ::kill(engine, SIGCONT); });
  ::kill(engine, SIGCONT);
  ASSERT_TRUE(ended) << "WaitAuthorized still waits for the stopped engine after 10 s";
  EXPECT_EQ(err.code().number, 5101);
  EXPECT_NE(err.text().find("context deadline exceeded"), std::string::npos) << err.text();
  EXPECT_EQ(deleted_.size(), 1u);
}

// Two users finish their creations in the order the service lets them: user A creates an OAuth
// connection and authorises it, user B creates an account one meanwhile. The provider and the
// relay are fakes on loopback; the engine is real.
class OverlappingCreationsTest : public WaitAuthorizedTest {
 protected:
  void SetUp() override {
    WaitAuthorizedTest::SetUp();
    cds::OAuthTiming() = cds::OAuthTimes{};
    cds::OAuthTiming().poll = std::chrono::milliseconds(20);
    cds::OAuthTiming().flow = std::chrono::seconds(15);  // a lost code fails in seconds
    fs::create_directories(dir_ / "served");
    auto server = rclone_fs::engine::testing::WebDavServer::Start(dir_ / "served", "u", "p");
    ASSERT_TRUE(server.ok()) << server.err.text();
    webdav_ = std::move(server.value);
    // The OAuth connections' probe lists this folder: the providers' APIs are not on this
    // machine.
    fs::create_directories(dir_ / "stand-in");
    ASSERT_TRUE(rclone_fs::engine::CreateRemote(platform::context::Context(), "stand-in", "alias",
                                                {{"remote", dir_ / "stand-in"}})
                    .ok());
    auto stand_in = store->GetCloudDiskByName(platform::context::Context(), "stand-in");
    ASSERT_TRUE(stand_in.ok()) << stand_in.err.text();
    stand_in_ = stand_in.value->Fs({rclone_fs::engine::DefaultVfsOptions()});
  }

  static Conn Make(int64_t uid, const std::string& name, const std::string& type) {
    Conn conn;
    conn.Uid = uid;
    conn.Name = name;
    conn.Type = type;
    return conn;
  }
  std::shared_ptr<cds::TempCloudDisk> CreateWebDav(const Conn& conn) {
    return Create(conn, {.Url = webdav_->url(), .UserName = "u", .Password = "p"});
  }
  // The user authorises in a browser that reaches the listener through the callback handler.
  void Authorise(const std::string& state) {
    cds::WebServer web(store->GetAuthHandel());
    auto visit = cds::Browse(web.base() + "/oauth/callback?state=" + state);
    ASSERT_TRUE(visit.err.ok()) << visit.err.text();
    ASSERT_EQ(visit.last.status, 200) << visit.last.body;
  }
  // WaitAuthorized of an OAuth connection, probing the stand-in; bounded.
  Error WaitAuthorizedOnStandIn(Conn& conn) {
    probeViewForTesting = [this](FileSystemPtr) { return stand_in_; };
    Error err = testsupport::Within(std::chrono::seconds(10), "WaitAuthorized of " + conn.Name,
                                    [&conn] { return conn.WaitAuthorized(); });
    probeViewForTesting = [](FileSystemPtr view) { return view; };
    return err;
  }

  cds::FakeProvider dropbox_{"/1/oauth2/token"};
  cds::FakeRelay relay_{dropbox_};
  testsupport::ReservedLoopbackPort listener_port_;
  testsupport::ScopedEnv port_env_{"VELMORA_OAUTH_LISTENER_PORT",
                                   std::to_string(listener_port_.port())};
  testsupport::ScopedEnv relay_env_{"VELMORA_RELAY_BASE_URL", relay_.base()};
  testsupport::ScopedEnv token_env_{"VELMORA_TOKEN_URL_DROPBOX",
                                    dropbox_.base() + "/1/oauth2/token"};
  std::unique_ptr<rclone_fs::engine::testing::WebDavServer> webdav_;
  FileSystemPtr stand_in_;
};

TEST_F(OverlappingCreationsTest, EachConnectionKeepsItsOwnDisk) {
  Conn a = Make(1000, "photos", "dropbox");
  Conn b = Make(1001, "files", "webdav");
  auto a_disk = Create(a, {});
  ASSERT_TRUE(a_disk);
  ASSERT_NO_FATAL_FAILURE(Authorise(a_disk->GetAuthState()));
  ASSERT_TRUE(CreateWebDav(b));

  // A third user who created nothing finds nothing of the others'.
  Conn c = Make(1002, "nothing", "webdav");
  EXPECT_EQ(c.WaitAuthorized().text(), "ErrOperationFaild: should create conn first");
  EXPECT_TRUE(deleted_.empty());

  const Error a_err = WaitAuthorizedOnStandIn(a);
  EXPECT_TRUE(a_err.ok()) << a_err.text();
  const Error b_err = b.WaitAuthorized();
  EXPECT_TRUE(b_err.ok()) << b_err.text();
  EXPECT_TRUE(deleted_.empty());
  Expire();
  EXPECT_TRUE(HasRemote(a));
  EXPECT_TRUE(HasRemote(b));
}

// A later OAuth creation ends the authorisation of an earlier one: the earlier connection's
// WaitAuthorized reports its own failure and leaves the later disk pending.
TEST_F(OverlappingCreationsTest, ASupersededCreationFailsAloneWithoutTouchingTheLaterDisk) {
  Conn earlier = Make(1000, "earlier", "dropbox");
  Conn later = Make(1001, "later", "dropbox");
  ASSERT_TRUE(Create(earlier, {}));
  auto later_disk = Create(later, {});
  ASSERT_TRUE(later_disk);

  const Error err = WaitAuthorizedOnStandIn(earlier);
  EXPECT_EQ(err.code().number, 5101);
  EXPECT_NE(err.text().find("no code returned by the authorisation"), std::string::npos)
      << err.text();
  EXPECT_EQ(deleted_, std::vector<std::string>{"earlier"});

  ASSERT_NO_FATAL_FAILURE(Authorise(later_disk->GetAuthState()));
  const Error later_err = WaitAuthorizedOnStandIn(later);
  EXPECT_TRUE(later_err.ok()) << later_err.text();
  EXPECT_EQ(deleted_, std::vector<std::string>{"earlier"});
  Expire();
  EXPECT_TRUE(HasRemote(later));
  EXPECT_FALSE(HasRemote(earlier));
}

// An "s3AWS" connection whose remote points at s3rver: rclone addresses an AWS-provider remote
// by virtual host, which a loopback server cannot answer, so the section is rewritten to a
// path-style remote of provider Other; the connection's type stays "s3AWS", which chooses the
// write probe.
class S3Test : public WaitAuthorizedTest {
 protected:
  void SetUp() override {
    std::string why;
    bool required = false;
    if (!S3Server::Installed(&why, &required)) {
      if (required) FAIL() << why;
      GTEST_SKIP() << why;
    }
    WaitAuthorizedTest::SetUp();
    fs::create_directories(dir_ / "s3");
    auto server = S3Server::Start(dir_ / "s3", "probe");
    ASSERT_TRUE(server.ok()) << server.err.text();
    server_ = std::move(server.value);
    conn_.Name = "bucket";
    conn_.Type = "s3AWS";
    conn_.RootDir = "probe/backup";
    cds::Info info;
    info.AccessKeyId = "S3RVER";
    info.SecretAccessKey = "S3RVER";
    info.Region = "us-east-1";
    Create(conn_, info);
    const std::string name = conn_.CloudDiskName();
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"provider", "Other"},
                                                          {"endpoint", server_->endpoint()},
                                                          {"force_path_style", "true"}}) {
      ASSERT_TRUE(rclone_fs::engine::ConfigSetValue(name, key, value).ok());
    }
    // An S3 folder exists while an object lies under it: one lies in the connection's root.
    testsupport::WriteFile(dir_ / "existing.txt", "x");
    auto copied = rclone_fs::engine::Call(platform::context::Context(), "operations/copyfile",
                                          {{"srcFs", dir_.path().string()},
                                           {"srcRemote", "existing.txt"},
                                           {"dstFs", name + ":"},
                                           {"dstRemote", "probe/backup/existing.txt"}});
    ASSERT_TRUE(copied.ok()) << copied.err.text();
  }

  // The objects in the bucket, as s3rver keeps them on disk.
  std::vector<std::string> Objects() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "s3/probe")) {
      if (e.path().filename().string().find("velmorad_permission_probe") != std::string::npos) {
        found.push_back(e.path().filename().string());
      }
    }
    return found;
  }

  std::unique_ptr<S3Server> server_;
  Conn conn_;
};

TEST_F(S3Test, TheProbeFileIsWrittenAndRemoved) {
  const Error err = conn_.WaitAuthorized();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(Objects().empty());
  EXPECT_TRUE(deleted_.empty());
  EXPECT_TRUE(log_.records().empty());
  Expire();
  EXPECT_TRUE(HasRemote(conn_));
}

TEST_F(S3Test, AProbeThatCannotBeRemovedIsOnlyLogged) {
  InjectFaults({.remove = Error::New("remove refused")});
  const Error err = conn_.WaitAuthorized();
  ASSERT_TRUE(err.ok()) << err.text();
  // The probe file stayed, under the connection's root, holding the one byte "1".
  auto view = conn_.Fs(std::chrono::nanoseconds(0));
  ASSERT_TRUE(view.ok()) << view.err.text();
  auto probe = view.value->Open("/probe/backup/.velmorad_permission_probe");
  ASSERT_TRUE(probe.ok()) << probe.err.text();
  char content[8] = {};
  EXPECT_EQ(probe.value->Read(content).n, 1);
  EXPECT_EQ(content[0], '1');
  (void)probe.value->Close();
  const auto records = log_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, platform::slog::Level::kWarn);
  EXPECT_EQ(records[0].msg, "remove refused");
  EXPECT_EQ(records[0].attrs, (std::vector<platform::slog::Attr>{{"pos", "connectionProbe"}}));
  EXPECT_TRUE(deleted_.empty());
  Expire();
  EXPECT_TRUE(HasRemote(conn_));
}

TEST_F(S3Test, AWriteThatWritesNothingFails) {
  InjectFaults({.silent_writes = true});
  const Error err = conn_.WaitAuthorized();
  EXPECT_EQ(err.code().number, 5012);
  EXPECT_EQ(err.text(), "ErrInvalidConn");
  EXPECT_TRUE(Objects().empty());
  EXPECT_EQ(deleted_, std::vector<std::string>{"bucket"});
  Expire();
  EXPECT_FALSE(HasRemote(conn_));
}

TEST_F(WaitAuthorizedTest, NothingCreatedYet) {
  Conn conn;
  const Error err = conn.WaitAuthorized();
  EXPECT_EQ(err.code().number, 5101);
  EXPECT_EQ(err.text(), "ErrOperationFaild: should create conn first");
  EXPECT_TRUE(deleted_.empty());
}

}  // namespace
}  // namespace api::conn::model
