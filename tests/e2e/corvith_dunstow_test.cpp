// corvith and dunstow run on version-2.2 and 2.1 installations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/time.h"
#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kCorvith = CORVITH_PATH;
const std::string kDunstow = DUNSTOW_PATH;

class CorvithDunstowTest : public ::testing::Test {
 protected:
  // The "bd" source has text after its JSON object and an ampersand in its token, so a test that
  // converts it covers both. "bp" has no source yet: a test that uses Links() must write one
  // before its run.
  void SetUp() override {
    app_.WriteDefaultConfig();
    app_.WriteDeviceKey();
    app_.WriteEtcConf("[ab]\ntype = box\ntoken = {\"access_token\":\"x\"}\n");
    app_.WriteTokenSource(
        "bd", R"({"access_token":"a&b","refresh_token":"r","expires_in":2592000} extra)");
  }

  // Two type names, baidu_netdisk and baidupan, must both end as baidupan connections. The order
  // fixes the expected ids: ab is 1, bd 2 and bp 3.
  std::vector<fixture::Link> Links() const {
    return {{"Box", "ab"}, {"baidu_netdisk", "bd"}, {"baidupan", "bp"}};
  }

  // t3 carries a password that is not base64, so it is the row expected to fail, while t1 carries
  // one encrypted with the device key that SetUp writes and must come back as pw.
  std::vector<fixture::TaskTableRow> Tasks() const {
    fixture::TaskTableRow t1{"t1",   "ab", "/a", "/b", 3,
                             ".tmp", 1,    0,    10,   DeviceKey().EncryptBase64("pw")};
    fixture::TaskTableRow t2{"t2", "bd", "/c", "/d", 0, ".bak", 0, 1};
    fixture::TaskTableRow t3{"t3", "ab"};
    t3.encryption_pass = "garbage!";
    fixture::TaskTableRow t4{"t4", "ab"};
    t4.is_filter = 2;  // NULL file_suffix
    return {t1, t2, t3, t4};
  }

  testsupport::ScratchDir dir_;
  Installation app_{dir_};
};

// A missing install root stops both tools with the database layer's error, not the lock's.
TEST_F(CorvithDunstowTest, AMissingInstallRootGivesTheDatabaseError) {
  for (const std::string& tool : {kCorvith, kDunstow}) {
    auto run = app_.Run(tool, {"-appRoot", dir_ / "missing"});
    EXPECT_EQ(run.status, 2) << tool;
    EXPECT_THAT(run.err, ::testing::StartsWith("unable to open database file\n")) << tool;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(CorvithDunstowTest, CorvithMigratesA22Installation) {
  app_.WriteTokenSource("bp", R"({"access_token":"p","refresh_token":"q"})");
  app_.CreateDb(fixture::Version::k22, Links(), {}, Tasks());
  const int64_t before = platform::Time::Now().seconds;
  auto run = app_.Run(kCorvith);
  const int64_t after = platform::Time::Now().seconds;
  ASSERT_EQ(run.status, 0) << run.err;
  // The eighth character of garbage! is the first outside the base64 alphabet, hence byte 7
  // counted from zero. The bad task is reported on standard output and left out; the status stays
  // 0, and t4 after it is still converted.
  EXPECT_EQ(WithoutSlowStatementReports(run.out),
            "ERROR: conv task error illegal base64 data at input byte 7\n");

  EXPECT_THAT(app_.Rows("SELECT id, name, type, root_dir FROM conns ORDER BY id"),
              ElementsAre("1|ab|box|", "2|bd|baidupan|我的硬件数据/Orvik_Baidu",
                          "3|bp|baidupan|我的硬件数据/Orvik_Baidu"));
  EXPECT_THAT(app_.Rows("SELECT name, conn_id, local_path, remote_path, mode, encrypt_password, "
                        "status, file_max_bytes, file_filter_patterns, file_filter_mode, "
                        "polling_interval, upload_max_bytes_per_second FROM tasks ORDER BY id"),
              ElementsAre("t1|1|/a|/b|3|pw|2|10|.tmp|1|600000000000|2097152",
                          "t2|2|/c|/d|0||2|0||1|600000000000|2097152",
                          "t4|1|/Volume1/data|/backup|0||2|0||1|600000000000|2097152"));
  EXPECT_THAT(app_.Rows("SELECT * FROM settings"), ElementsAre("1|0|3|600000000000|2097152|0"));

  // The file name holds the link name as hexadecimal bytes: b is 62 and d is 64, so bd gives 6264.
  // The ampersand comes out as its JSON escape.
  const std::string token = app_.Read("baidut-6264-0.conf");
  const std::string head = "{\"AccessToken\":\"a\\u0026b\",\"RefreshToken\":\"r\",\"Deadline\":";
  ASSERT_THAT(token, StartsWith(head));
  // stoll stops at the closing brace. The upper bound below shows that the source's expires_in of
  // 2592000 is not added: a sum would lie far past the end of the run.
  const int64_t deadline = std::stoll(token.substr(head.size()));
  EXPECT_GE(deadline, before);
  EXPECT_LE(deadline, after);
  EXPECT_EQ(token.substr(token.size() - 2), "}\n");
  EXPECT_THAT(app_.Read("rclone.conf"), HasSubstr("[6162-0]\ntype      = box\n"));
}

TEST_F(CorvithDunstowTest, DunstowAppliesThe21FilterRules) {
  app_.WriteTokenSource("bp", R"({"access_token":"p","refresh_token":"q"})");
  app_.CreateDb(fixture::Version::k21, Links(), {}, Tasks());
  auto run = app_.Run(kDunstow);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WithoutSlowStatementReports(run.out),
            "ERROR: conv task error illegal base64 data at input byte 7\n");
  // The rows are those of the 2.2 test, but the filter reads differently: t1 gets mode 0 rather
  // than 1, and t2 keeps .bak, which 2.2 drops.
  EXPECT_THAT(app_.Rows("SELECT name, file_filter_patterns, file_filter_mode, status FROM tasks "
                        "ORDER BY id"),
              ElementsAre("t1|.tmp|0|2", "t2|.bak|1|2", "t4||1|2"));
}

// Dunstow runs over the output Corvith left, so equal rows also mean that a rerun adds no
// duplicate connection. The task list is empty to keep the comparison to connections.
TEST_F(CorvithDunstowTest, BothToolsConvertConnectionsAlike) {
  app_.WriteTokenSource("bp", R"({"access_token":"p","refresh_token":"q"})");
  app_.CreateDb(fixture::Version::k22, Links(), {}, {});
  ASSERT_EQ(app_.Run(kCorvith).status, 0);
  const auto by_corvith = app_.Rows("SELECT * FROM conns ORDER BY id");
  const std::string engine = app_.Read("rclone.conf");
  ASSERT_EQ(app_.Run(kDunstow).status, 0);
  EXPECT_EQ(app_.Rows("SELECT * FROM conns ORDER BY id"), by_corvith);
  EXPECT_EQ(app_.Read("rclone.conf"), engine);
}

TEST_F(CorvithDunstowTest, ASecondRunWritesTheTokenFromItsStart) {
  app_.WriteTokenSource("bp", R"({"access_token":"p","refresh_token":"q"})");
  app_.CreateDb(fixture::Version::k22, Links(), {}, {});
  // A longer old file shows how the tool writes: it overwrites from offset 0 and does not
  // truncate. With a ten-digit deadline the line feed falls at index 60, so 200 - 60 - 1 = 139 of
  // the old x bytes must remain.
  testsupport::WriteFile(app_.Path("baidut-6270-0.conf"), std::string(200, 'x'));
  ASSERT_EQ(app_.Run(kCorvith).status, 0);
  const std::string token = app_.Read("baidut-6270-0.conf");
  EXPECT_EQ(token.size(), 200u);
  const size_t line_end = token.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_THAT(token.substr(0, line_end), StartsWith("{\"AccessToken\":\"p\""));
  EXPECT_EQ(token.substr(line_end + 1), std::string(200 - line_end - 1, 'x'));
}

// A token source that opens but cannot be decoded still leaves the token file made (empty here),
// as one that cannot be opened does not.
TEST_F(CorvithDunstowTest, StepFailures) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    bool token_file = true;
  };
  // Connections are converted before tasks and settings, so a failure in either of the later steps
  // finds the token file already made.
  const std::vector<Case> cases = {
      {"no version-2 database", [&] { std::filesystem::remove(app_.Path("config/velmoraDB")); },
       "transform conns error: no such table: link_table", false},
      {"token source missing",
       [&] { std::filesystem::remove(app_.Path("scripts/baidu_netdisk/config/bp")); },
       "transform conns error: open \"" + app_.Path("scripts/baidu_netdisk/config/bp") + "\"",
       false},
      {"token source not JSON", [&] { app_.WriteTokenSource("bp", "<html>"); },
       "transform conns error: token source \"" + app_.Path("scripts/baidu_netdisk/config/bp") +
           "\""},
      {"token source without refresh token",
       [&] { app_.WriteTokenSource("bp", R"({"access_token":"p"})"); },
       "transform conns error: token source \"" + app_.Path("scripts/baidu_netdisk/config/bp") +
           "\": no string member \"refresh_token\""},
      {"no task table", [&] { app_.CreateDb(fixture::Version::k20, Links(), {}); },
       "transform tasks error: no such table: task_table"},
      {"no configuration file", [&] { std::filesystem::remove(app_.Path("config/Velmora.conf")); },
       "transform settings error: open " + app_.Path("config/Velmora.conf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_.WriteDefaultConfig();
    app_.WriteTokenSource("bp", R"({"access_token":"p","refresh_token":"q"})");
    app_.CreateDb(fixture::Version::k22, Links(), {}, {});
    // A token file left by the case before would satisfy the check below even if this run made
    // none. The case's own change comes after all the resets, which would otherwise undo it.
    std::filesystem::remove(app_.Path("baidut-6270-0.conf"));
    c.arrange();
    auto run = app_.Run(kCorvith);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, StartsWith(c.message));
    EXPECT_EQ(std::filesystem::exists(app_.Path("baidut-6270-0.conf")), c.token_file);
  }
}

TEST_F(CorvithDunstowTest, BaiduLinkNamingAnotherFolderNeverReachesTheFileSystem) {
  // A link name is the last part of its token source path: under scripts/baidu_netdisk/config this
  // one would lead to scripts/etc/passwd. The count of 0 shows that the database was set up but no
  // connection was stored.
  app_.CreateDb(fixture::Version::k22, {{"baidu_netdisk", "../../etc/passwd"}}, {}, {});
  auto run = app_.Run(kCorvith);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, StartsWith("transform conns error: link \"../../etc/passwd\" leads "
                                  "outside its token folder"));
  EXPECT_THAT(app_.Rows("SELECT count(*) FROM conns"), ElementsAre("0"));
}

}  // namespace
}  // namespace e2e
