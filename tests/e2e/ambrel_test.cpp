// ambrel run on version-2.0 installations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Path of the program under test, taken from the AMBREL_PATH macro, so the build has to define
// that macro as a string.
const std::string kAmbrel = AMBREL_PATH;

// Section names match the link names that Links() puts in the database. The remark after "cid"
// checks that the version-2.0 reader cuts inline comments: the expected engine configuration holds
// plain "cid". There is no section for "bd", whose link takes its data from a token file instead.
constexpr const char* kEtc =
    "[ab]\ntype = box\nclient_id = cid ; a remark\ntoken = {\"access_token\":\"x\"}\n\n"
    "[s3]\ntype = s3\nprovider = AWS\naccess_key_id = AK\nsecret_access_key = SK\n"
    "region = us-east-1\nendpoint = https://s3.example\n";

// Stands in "rclone.conf" before a run. Both the comment and the remote have to survive the merge,
// and the tests compare them byte for byte.
constexpr const char* kForeign = "# kept\n[foreign]\ntype = local\n";

// A migrated section is named by the hex of the link name's bytes plus "-0": "ab" is 61 62, giving
// "6162-0", and "s3" gives "7333-0". Keys are padded to the longest one in their section, so a
// change in the writer's spacing fails the comparison too. The box section gains a token_url that
// its source section does not have, and the Baidu link gets no section.
constexpr const char* kExpectedEngineConfig =
    "# kept\n"
    "[foreign]\n"
    "type = local\n"
    "\n"
    "[6162-0]\n"
    "type      = box\n"
    "client_id = cid\n"
    "token     = {\"access_token\":\"x\"}\n"
    "token_url = https://relay.test/auth2/refreshToken?org_token_url="
    "https://box.test/api/oauth2/token\n"
    "\n"
    "[7333-0]\n"
    "type              = s3\n"
    "provider          = AWS\n"
    "access_key_id     = AK\n"
    "secret_access_key = SK\n"
    "region            = us-east-1\n"
    "endpoint          = https://s3.example\n";

// Builds a version-2.0 installation in a scratch folder, which tests alter before they run the
// program on it. SetUp writes the files but no database: a test that needs one calls CreateDb,
// usually with Links() and Tasks(), and then checks the exit status, the two output streams, the
// rows and the files left behind.
class AmbrelTest : public ::testing::Test {
 protected:
  // Two logs share the name "t1.log" in different folders, and "log/c.log" already exists with
  // content longer than its source. The first pair shows which copy wins when the tree is
  // flattened into "log", the second that an old target is truncated and not just overwritten at
  // its start.
  void SetUp() override {
    app_.WriteDefaultConfig();
    app_.WriteDeviceKey();
    app_.WriteEtcConf(kEtc);
    testsupport::WriteFile(app_.Path("rclone.conf"), kForeign);
    app_.WriteToken("bd", "{\"AccessToken\":\"a\",\"RefreshToken\":\"r\",\"Deadline\":1}\n");
    app_.WriteLog("a/t1.log", "A");
    app_.WriteLog("b/t1.log", "B");
    app_.WriteLog("c.log", "C");
    testsupport::WriteFile(app_.Path("log/c.log"), "longer content");
  }

  // The order matters: connection ids follow it, so "ab" becomes 1, "s3" 2 and "bd" 3, and the
  // expected task rows refer to those numbers.
  std::vector<fixture::Link> Links() const {
    return {{"Box", "ab", "2023-05-16 12:36:15", 1}, {"AmazonS3", "s3"}, {"baidu_netdisk", "bd"}};
  }

  // t1 has its fields filled in and a password that decrypts. t2 relies on the fixture's defaults
  // apart from its status. t3 carries a filter that is not switched on and a password that is not
  // base64.
  std::vector<fixture::SyncParameter> Tasks() const {
    fixture::SyncParameter t1{
        "t1", "ab", "/a", "/b", 2, 1, "*.tmp", 1, 100, DeviceKey().EncryptBase64("pw1"), 1};
    fixture::SyncParameter t2{"t2", "s3"};
    t2.status = 0;
    fixture::SyncParameter t3{"t3", "ab"};
    t3.status = 5;
    t3.filter_mod = 2;
    t3.filter_status = 2;
    t3.filter = "x";
    t3.password = "garbage!";
    return {t1, t2, t3};
  }

  // Must stay declared before app_, which is built from it. Members are destroyed in reverse
  // order, so the folder also outlives the installation that uses it.
  testsupport::ScratchDir dir_;
  Installation app_{dir_};
};

TEST_F(AmbrelTest, MigratesAWholeInstallation) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  // The "!" in t3's password "garbage!" is at index 7, hence "input byte 7". A password that
  // cannot be decoded is only reported: the run still exits with 0 and t3 is stored with an empty
  // password.
  EXPECT_EQ(WithoutSlowStatementReports(run.out),
            "ERROR: conv task t3 error\nillegal base64 data at input byte 7\n");
  EXPECT_EQ(run.err, "");

  EXPECT_THAT(app_.Rows("SELECT * FROM conns ORDER BY id"),
              ElementsAre("1|0|ab|box|1|2023-05-16 12:36:15+00:00|0||||||",
                          "2|0|s3|s3AWS|0|2023-05-16 12:36:15+00:00|0||||AK|SK|https://s3.example",
                          "3|0|bd|baidupan|0|2023-05-16 12:36:15+00:00|0|我的硬件数据/Orvik_Baidu"
                          "|||||"));
  // The third number from the left after the name is the connection id: t1 and t3 point to 1
  // ("ab"), t2 to 2 ("s3"). t1's password is stored decrypted, as "pw1", and t3's pattern "x" is
  // gone because its filter status is 2.
  EXPECT_THAT(
      app_.Rows("SELECT * FROM tasks ORDER BY id"),
      ElementsAre("1|t1|0|0|1|/a|/b|2|pw1|2|100|*.tmp|0|0|600000000000|2097152|0|0|0|0|",
                  "2|t2|0|0|2|/Volume1/data|/backup|0||0|0||1|0|600000000000|2097152|0|0|0|0|",
                  "3|t3|0|0|1|/Volume1/data|/backup|0||2|0||1|0|600000000000|2097152|0|0|0|0|"));
  EXPECT_THAT(app_.Rows("SELECT * FROM settings"), ElementsAre("1|0|3|600000000000|2097152|0"));

  EXPECT_EQ(app_.Read("rclone.conf"), kExpectedEngineConfig);
  // 6264 is the hex of "bd". The token is copied as it stands, without being parsed or
  // reformatted.
  EXPECT_EQ(app_.Read("baidut-6264-0.conf"), app_.Read("token/bd"));
  // Both "a/t1.log" and "b/t1.log" land on this path, and the one from "b" is kept.
  EXPECT_EQ(app_.Read("log/t1.log"), "B");
  // Had the old file not been truncated, the tail of "longer content" would follow the "C".
  EXPECT_EQ(app_.Read("log/c.log"), "C");
  EXPECT_EQ(app_.Read("log/VelmoraTaskLog/Velmora/a/t1.log"), "A");  // sources stay
}

TEST_F(AmbrelTest, EveryLinkTypeGetsItsStoreType) {
  // Pairs of a version-2.0 link type and the type expected in conns. The two S3 kinds carry their
  // provider in the stored type.
  const std::pair<std::string, std::string> types[] = {
      {"Box", "box"},
      {"Pcloud", "pcloud"},
      {"Yandex", "yandex"},
      {"aliyun", "s3Alibaba"},
      {"Dropbox", "dropbox"},
      {"AmazonS3", "s3AWS"},
      {"OpenDrive", "opendrive"},
      {"BackblazeB2", "b2"},
      {"googledrive", "drive"},
      {"baidu_netdisk", "baidupan"},
  };
  std::vector<fixture::Link> links;
  std::string etc;
  std::vector<std::string> want;
  for (const auto& [v2_type, type] : types) {
    // The name comes from the size before the push, so the links are l1 to l10 in table order.
    const std::string name = "l" + std::to_string(links.size() + 1);
    links.push_back({v2_type, name});
    // A Baidu link is read from a token file, so it gets that instead of a section. The other
    // types share one section shape, whose two access keys are there for the S3 links, which fail
    // without a secret.
    if (type == "baidupan") {
      app_.WriteToken(name, "{}");
    } else {
      etc += "[" + name + "]\ntype = t\naccess_key_id = K\nsecret_access_key = S\n";
    }
    want.push_back(name + "|" + type);
  }
  app_.WriteEtcConf(etc);
  app_.CreateDb(fixture::Version::k20, links, {});
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  // Sorting by id keeps the order of the links. Sorting by name would put l10 before l2.
  EXPECT_EQ(app_.Rows("SELECT name, type FROM conns ORDER BY id"), want);
}

TEST_F(AmbrelTest, ASecondRunGivesTheSameState) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  ASSERT_EQ(app_.Run(kAmbrel).status, 0);
  const auto conns = app_.Rows("SELECT * FROM conns ORDER BY id");
  const auto tasks = app_.Rows("SELECT name, conn_id, encrypt_password FROM tasks ORDER BY id");
  ASSERT_EQ(app_.Run(kAmbrel).status, 0);
  // Row counts are compared here, which shows that a second run does not add the connections
  // again.
  EXPECT_EQ(app_.Rows("SELECT * FROM conns ORDER BY id").size(), conns.size());
  EXPECT_EQ(app_.Rows("SELECT name, conn_id, encrypt_password FROM tasks ORDER BY id").size(),
            tasks.size());
  EXPECT_THAT(app_.Rows("SELECT count(*) FROM settings"), ElementsAre("1"));
  // The sections from the first run are replaced in place: a second "6162-0" or a moved "foreign"
  // would break this equality.
  EXPECT_EQ(app_.Read("rclone.conf"), kExpectedEngineConfig);
}

TEST_F(AmbrelTest, FilterPatternsStayOnlyWhereFilteringIsOn) {
  std::vector<fixture::SyncParameter> tasks;
  // Status 1 alone keeps the pattern. The values 2 and -1 make sure the test is for exactly 1 and
  // not for nonzero.
  for (int64_t status : {0, 1, 2, -1}) {
    fixture::SyncParameter task{"t" + std::to_string(status), "ab"};
    task.filter = "*.tmp";
    task.filter_status = status;
    tasks.push_back(task);
  }
  app_.CreateDb(fixture::Version::k20, Links(), tasks);
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(app_.Rows("SELECT name, file_filter_patterns FROM tasks ORDER BY id"),
              ElementsAre("t0|", "t1|*.tmp", "t2|", "t-1|"));
}

TEST_F(AmbrelTest, WithoutDeviceKeyPasswordsAreDroppedWithANotice) {
  app_.CreateDb(fixture::Version::k20, Links(), {Tasks()[0]});
  std::filesystem::remove(app_.key_path());
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  // Only the start is compared, because the system's own error text follows the path. The run goes
  // on without the key, and the task is stored with an empty password.
  EXPECT_THAT(WithoutSlowStatementReports(run.out),
              StartsWith("ERROR: conv task t1 error\nopen " + app_.key_path()));
  EXPECT_THAT(app_.Rows("SELECT encrypt_password FROM tasks"), ElementsAre(""));
}

TEST_F(AmbrelTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-appRoot"}, 2, "flag needs an argument: -appRoot"},
      {{"-h"}, 0, "Usage of "},
  };
  // Help and both usage errors print the usage text to standard error, recognised here by the
  // description of the installation folder. They differ in the exit status: 0 for -h, 2 for a bad
  // command line.
  for (const auto& c : cases) {
    auto run = app_.Run(kAmbrel, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_THAT(run.err, HasSubstr("Velmora安装目录"));
  }
  EXPECT_FALSE(std::filesystem::exists(app_.Path("velmorad.db")));
}

TEST_F(AmbrelTest, EmptyRootMeansTheWorkingDirectory) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  // The flag is given with an empty value, so the program can find the installation only through
  // the working directory passed as the last argument.
  auto run = app_.Run(kAmbrel, {"-appRoot="}, app_.root());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(app_.Rows("SELECT count(*) FROM tasks"), ElementsAre("3"));
}

TEST_F(AmbrelTest, RelativeConfLocationIsTakenFromTheWorkingDirectory) {
  // The database is put outside its usual place, and conf_location below names it relative to
  // dir_, which is the working directory of the run.
  app_.CreateDb(fixture::Version::k20, Links(), Tasks(), {}, dir_ / "elsewhere/v2.db");
  app_.WriteConfig("[Settings]\nmax_concurrent_name = 2\nconf_location = \"elsewhere/v2.db\"\n");
  auto run = app_.Run(kAmbrel, {}, dir_.path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(app_.Rows("SELECT count(*) FROM conns"), ElementsAre("3"));
}

TEST_F(AmbrelTest, NoConfigurationFileStopsBeforeAnyDatabase) {
  std::filesystem::remove(app_.Path("config/Velmora.conf"));
  auto run = app_.Run(kAmbrel);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("Velmora.conf"));
  // SQLite normally creates a missing file when it opens one, so the absence of both files shows
  // that neither the new nor the old database was opened.
  EXPECT_FALSE(std::filesystem::exists(app_.Path("velmorad.db")));
  EXPECT_FALSE(std::filesystem::exists(app_.Path("config/velmoraDB")));
}

TEST_F(AmbrelTest, A22DatabaseIsRefused) {
  app_.CreateDb(fixture::Version::k22, Links(), {}, {});
  auto run = app_.Run(kAmbrel);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, StartsWith("sync_parameter table not found\n"));
  // The new tables are there although the run failed, so they are created before the old
  // sync_parameter table is looked up.
  EXPECT_THAT(app_.Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              ElementsAre("conns", "settings", "tasks"));
}

// The steps run in the order connections, tasks, settings, and a failure ends the run with status
// 2. Rows saved before the failing item stay: with "ab" first and a bad second link, one
// connection remains, while a task or settings failure leaves all three from Links().
TEST_F(AmbrelTest, StepFailures) {
  struct Case {
    const char* what;
    std::vector<fixture::Link> links;
    std::vector<fixture::SyncParameter> tasks;
    std::string config;  // empty: the default
    // Expected start of standard error. It is a prefix because some messages continue with text
    // from the system.
    std::string message;
    // Rows expected in conns after the failure. The step from 1 to 0 between cases also shows that
    // connections of an earlier case do not linger.
    size_t conns;
  };
  const std::vector<Case> cases = {
      {"link without section",
       {{"Box", "ab"}, {"Dropbox", "nosection"}},
       {},
       "",
       "transform conns error: section \"nosection\" not found",
       1},
      {"S3 link without secret",
       {{"Box", "ab"}, {"aliyun", "ali"}},
       {},
       "",
       "transform conns error: error when getting key of section \"ali\": key "
       "\"secret_access_key\" not exists",
       1},
      {"Baidu link without token",
       {{"Box", "ab"}, {"baidu_netdisk", "nobd"}},
       {},
       "",
       "transform conns error: open \"" + app_.Path("token/nobd") + "\"",
       1},
      {"Baidu link naming another folder",
       {{"baidu_netdisk", "../etc"}},
       {},
       "",
       "transform conns error: link \"../etc\" leads outside its token folder",
       0},
      {"task without connection",
       Links(),
       {{"t1", "missing"}},
       "",
       "transform tasks error: record not found",
       3},
      {"settings without task count",
       Links(),
       {},
       "[TaskSettings]\nrolling_time = 1\n",
       "transform settings error: ErrSettingsConcurrentTaskCountInvalid",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "ali" has an access key but no secret, so its section is found and the failure comes from
    // the missing key. Its engine section is named "616c69-0", the hex of "ali".
    app_.WriteEtcConf(std::string(kEtc) + "[ali]\ntype = s3\naccess_key_id = K\n");
    // Rewritten for each case, since a case with its own configuration would otherwise affect
    // those after it.
    app_.WriteConfig(c.config.empty() ? "[Settings]\nmax_concurrent_name = 3\n" : c.config);
    app_.CreateDb(fixture::Version::k20, c.links, c.tasks);
    auto run = app_.Run(kAmbrel);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, StartsWith(c.message));
    EXPECT_THAT(app_.Rows("SELECT count(*) FROM conns"), ElementsAre(std::to_string(c.conns)));
  }
  // The settings are converted last, and every case fails at or before that step.
  EXPECT_THAT(app_.Rows("SELECT count(*) FROM settings"), ElementsAre("0"));
  // The S3 link's section was saved before its keys failed.
  EXPECT_THAT(app_.Read("rclone.conf"), HasSubstr("[616c69-0]"));
}

// Only a Baidu link name that leads outside "token" is refused; one that stays inside is read
// there, the folder itself included (its copy fails and is ignored: an empty token file).
TEST_F(AmbrelTest, BaiduLinkNamesInsideTheTokenFolderAreRead) {
  testsupport::WriteFile(app_.Path("token/sub/bd"), "deeper");
  std::filesystem::create_directories(dir_ / "elsewhere");
  testsupport::WriteFile(dir_ / "elsewhere/bd", "outside");
  // By its text "token/lnk" is inside the folder, but it resolves to "elsewhere". A check on the
  // spelling of the name alone would accept it.
  std::filesystem::create_symlink(dir_ / "elsewhere", app_.Path("token/lnk"));
  // The slash in "sub/bd" is encoded as 2f, so the token file still lies directly in the
  // installation root. An empty name has empty hex, which leaves "baidut--0.conf".
  const struct {
    std::string name, token_file, content;
  } inside[] = {
      {"sub/bd", "baidut-7375622f6264-0.conf", "deeper"},
      {"", "baidut--0.conf", ""},
      {".", "baidut-2e-0.conf", ""},
  };
  for (const auto& c : inside) {
    SCOPED_TRACE(c.name);
    app_.CreateDb(fixture::Version::k20, {{"baidu_netdisk", c.name}}, {});
    auto run = app_.Run(kAmbrel);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(app_.Read(c.token_file), c.content);
  }
  // These leave the folder through a symbolic link, an absolute path, and "..". In "sub/../../etc"
  // the first ".." only returns to "token" and the second one leaves it. "lnk/bd" names a file
  // that exists, so its refusal cannot come from a failed open.
  for (const std::string name : {"lnk/bd", "/etc/passwd", "sub/../../etc", ".."}) {
    SCOPED_TRACE(name);
    app_.CreateDb(fixture::Version::k20, {{"baidu_netdisk", name}}, {});
    auto run = app_.Run(kAmbrel);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, StartsWith("transform conns error: link \"" + name +
                                    "\" leads outside its token folder\n"));
  }
}

// A token source that is a folder opens, but its copy fails, which is ignored: the connection is
// saved with a token file that nothing was written into, and the links after it are converted.
TEST_F(AmbrelTest, ATokenSourceThatIsAFolderLeavesTheTokenFileEmpty) {
  // Writing a file below "token/pan" makes "pan" itself a folder.
  testsupport::WriteFile(app_.Path("token/pan/inside"), "{\"AccessToken\":\"a\"}\n");
  app_.CreateDb(fixture::Version::k20, {{"baidu_netdisk", "pan"}, {"Box", "ab"}}, {});
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(app_.Rows("SELECT name, type, root_dir FROM conns ORDER BY id"),
              ElementsAre("pan|baidupan|我的硬件数据/Orvik_Baidu", "ab|box|"));
  const std::string token_file = app_.Path("baidut-70616e-0.conf");
  // Checked with ASSERT because file_size throws on a missing file. 70616e is the hex of "pan".
  ASSERT_TRUE(std::filesystem::is_regular_file(token_file));
  EXPECT_EQ(std::filesystem::file_size(token_file), 0u);
}

// A run removes what a killed run left of its own saves in the install root, the temporary files
// of "rclone.conf" and of token files, and nothing else: not the temporaries of a file whose name
// only starts like one of them, nor those of unrelated files.
TEST_F(AmbrelTest, OnlyTheTemporariesOfItsOwnFilesAreRemoved) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  // A temporary is named by a dot, the target's file name, ".tmp-" and 16 hex digits. The last one
  // belongs to a link "old" (6f6c64) that is not in this database, so token temporaries have to be
  // recognised by the form of their name and not by the current links.
  const std::vector<std::string> ours = {".rclone.conf.tmp-0123456789abcdef",
                                         ".baidut-6264-0.conf.tmp-0123456789abcdef",
                                         ".baidut-6f6c64-0.conf.tmp-fedcba9876543210"};
  // ".rclone.conf.bak" begins like a file of ours, which a plain prefix match would wrongly
  // remove. The temporary of "velmorad.db" stays as well.
  const std::vector<std::string> others = {".rclone.conf.bak.tmp-0123456789abcdef",
                                           ".other.tmp-0123456789abcdef",
                                           ".velmorad.db.tmp-0123456789abcdef"};
  for (const auto& names : {ours, others}) {
    for (const std::string& name : names) testsupport::WriteFile(app_.Path(name), "left");
  }
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& name : ours)
    EXPECT_FALSE(std::filesystem::exists(app_.Path(name))) << name;
  for (const std::string& name : others) EXPECT_EQ(app_.Read(name), "left") << name;
}

TEST_F(AmbrelTest, TaskWithoutConnectionIsReportedOnStandardOutput) {
  app_.CreateDb(fixture::Version::k20, Links(), {{"t1", "missing"}});
  auto run = app_.Run(kAmbrel);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.out, HasSubstr("record not found"));
}

// The engine program on PATH, as the store finds it.
std::string EngineProgram() {
  // getenv returns null when PATH is unset, and a std::string must not be built from null.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The bound includes path.size() so that an empty last entry is still tried. For "/a:/b", size
  // 5, start goes 0, 3, 6: it tries "/a/rclone" and "/b/rclone", then stops. The min turns "no
  // colon found" into the end of the string.
  for (size_t start = 0; start <= path.size();) {
    size_t colon = std::min(path.find(':', start), path.size());
    std::string candidate = path.substr(start, colon - start) + "/rclone";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  // Without a match the bare name is passed on, so the failure shows up where the program is run.
  return "rclone";
}

// The engine program run with `args`, bounded as a tool run is.
testsupport::RunResult RunEngine(std::vector<std::string> args) {
  args.insert(args.begin(), EngineProgram());
  return RunTool(args, {});
}

// The engine's own reading of the file, as JSON.
nlohmann::json EngineDump(const std::string& config) {
  auto dump = RunEngine({"--config", config, "config", "dump"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object. The next
  // check then fails and shows the output. EXPECT is used because ASSERT cannot be used in a
  // function that returns a value.
  auto read = nlohmann::json::parse(dump.out, nullptr, false);
  EXPECT_TRUE(read.is_object()) << dump.out;
  return read;
}

// An "rclone.conf" that the engine cannot read, or refuses, stops the step before anything is
// merged into it: its remotes are not lost, and the engine is not handed a file it refuses.
TEST_F(AmbrelTest, EngineConfigThatTheEngineRefusesIsLeftAsItWas) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  const struct {
    std::string text, error;
  } cases[] = {
      {"[foreign\ntype = local\n", "key-value delimiter not found: ROOT/rclone.conf line 1"},
      {"[foreign]\ntype = local\n[]\ntype = local\n",
       "empty section name not allowed: ROOT/rclone.conf line 4"},
      {"[foreign]\ntype = local\n= x\n", "could not parse line: ROOT/rclone.conf line 3"},
      {"[foreign]\ntype = local\n: x\n", "could not parse line: ROOT/rclone.conf line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::WriteFile(app_.Path("rclone.conf"), c.text);
    // Confirms that the engine itself refuses the text, so the cases cannot drift away from what
    // it really rejects.
    EXPECT_NE(RunEngine({"--config", app_.Path("rclone.conf"), "config", "dump"}).status, 0);
    auto run = app_.Run(kAmbrel);
    EXPECT_EQ(run.status, 2);
    std::string error = c.error;
    error.replace(error.find("ROOT"), 4, app_.root());
    EXPECT_THAT(run.err, StartsWith("transform conns error: " + error + "\n"));
    EXPECT_EQ(app_.Read("rclone.conf"), c.text);
  }
}

// Every form the writer gives a key or a value of "rclone.conf" reads back in the engine itself
// exactly as meant: blanks at the ends, wide Unicode blanks, comment marks, quotes, backticks.
// Remotes that were there keep what the engine read in them: one the engine wrote itself, with a
// value between three double quotes that closes at the last on its line, and one written by hand
// with keys that the engine renames or drops.
TEST_F(AmbrelTest, EngineReadsEveryWrittenFormAsMeant) {
  const std::string config = app_.Path("rclone.conf");
  const auto Dump = [&] { return EngineDump(config); };
  std::filesystem::remove(config);
  // The value holds both three double quotes and a backtick, so neither kind of quoting can
  // enclose it without its own mark also appearing inside.
  auto created = RunEngine({"--config", config, "config", "create", "written", "webdav",
                            "url=http://x", "user=p\"\"\"q`r", "--no-obscure"});
  ASSERT_EQ(created.status, 0) << created.err;
  ASSERT_THAT(app_.Read("rclone.conf"), HasSubstr("user = \"\"\"p\"\"\"q`r\"\"\"\n"));
  // Here the engine reads " ; not a comment" as part of the url, whereas the version-2.0 file
  // drops a remark after a value. The two files need different reading rules. The repeated "-"
  // keys are numbered by the engine, so the second is read as "#2".
  testsupport::WriteFile(config, app_.Read("rclone.conf") +
                                     "\n[foreign]\ntype = webdav\nurl = http://x/#frag ; not a "
                                     "comment\ndescription = \"quoted\"\nuser = a \\\npass = `  p  "
                                     "`\n- = first\n` ` = dropped\n\"\" = dropped\n- = second\n");
  // Taken before the migration, as the reference for the two remotes that must not change.
  const nlohmann::json before = Dump();
  const nlohmann::json foreign = before["foreign"];
  ASSERT_EQ(foreign["url"], "http://x/#frag ; not a comment");
  ASSERT_EQ(foreign["#2"], "second");
  ASSERT_EQ(before["written"]["user"], "p\"\"\"q`r");
  const std::map<std::string, std::string> meant = {
      {"type", "webdav"},
      {"plain", "value \"in\" 'quotes'"},
      {"marks", "a#b; c"},
      {"edges", "  spaced  "},
      {"wide", "x\u3000"},
      {"tick", "a`b"},
      {"tick_edges", " a`b "},
      {"quoted", "\"q\""},
      {"single", "'s'"},
      {"backslash", "end\\"},
      {"a=b", "key with a delimiter"},
      {"k`x", "key with a backtick"},
      {"empty", ""},
  };
  // The same pairs as in "meant", quoted for the version-2.0 reader: backticks protect comment
  // marks, outer blanks and quotes, and three double quotes enclose text that itself contains a
  // backtick.
  app_.WriteEtcConf(
      "[forms]\ntype = webdav\nplain = value \"in\" 'quotes'\nmarks = `a#b; c`\n"
      "edges = `  spaced  `\nwide = `x\u3000`\ntick = \"\"\"a`b\"\"\"\n"
      "tick_edges = \"\"\" a`b \"\"\"\nquoted = `\"q\"`\nsingle = `'s'`\nbackslash = `end\\`\n"
      "`a=b` = key with a delimiter\n\"\"\"k`x\"\"\" = key with a backtick\nempty =\n");
  app_.CreateDb(fixture::Version::k20, {{"OpenDrive", "forms"}}, {});
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string written = app_.Read("rclone.conf");
  // These are the forms that need quoting in the output. Checking the raw text as well shows how
  // they were written, not only that they read back.
  for (const char* form :
       {"`  spaced  `", "`x\u3000`", "\"\"\" a`b \"\"\"", "`\"q\"`", "`a=b`", "\"\"\"k`x\"\"\""}) {
    EXPECT_THAT(written, HasSubstr(form));
  }

  auto read = Dump();
  using Section = std::map<std::string, std::string>;
  // 666f726d73 is the hex of "forms". Comparing whole maps also catches a key that was added,
  // renamed or lost, which a lookup per key could miss.
  EXPECT_EQ(read["666f726d73-0"].get<Section>(), meant);
  EXPECT_EQ(read["foreign"], foreign);
  EXPECT_EQ(read["written"], before["written"]);
}

// A link key or value that would not read back as it is fails the step, naming the connection
// and the key, and "rclone.conf" stays as it was: a value over several lines (LF, or a lone CR
// that other readers take for one) would leave the file unreadable; the engine renames a key "-"
// and drops an empty or one-blank key.
TEST_F(AmbrelTest, LinkKeysThatWouldNotReadBackFailTheStepAndLeaveTheEngineConfig) {
  // Each line is added to the section "bad". In the first two, the text after the break would read
  // as a section of its own if it were written out unchanged.
  const struct {
    std::string line, error;
  } cases[] = {
      {"url = \"\"\"http://x\n[rootfs]\ntype = local\"\"\"",
       "the value of key \"url\" holds a line break"},
      {"url = http://x\r[rootfs]\rtype = local", "the value of key \"url\" holds a line break"},
      {"- = rootfs", "key \"-\" cannot be written so that the engine reads it back"},
      {"` ` = rootfs", "key \" \" cannot be written so that the engine reads it back"},
      {" = rootfs", "key \"\" cannot be written so that the engine reads it back"},
  };
  app_.CreateDb(fixture::Version::k20, {{"OpenDrive", "bad"}}, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    app_.WriteEtcConf("[bad]\ntype = webdav\n" + c.line + "\n");
    auto run = app_.Run(kAmbrel);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err,
                StartsWith("transform conns error: connection \"bad\": " + c.error + "\n"));
    // The word "rootfs" is in the value of every case, so its absence shows that the message names
    // the key without printing the value.
    EXPECT_THAT(run.err, Not(HasSubstr("rootfs")));
    EXPECT_EQ(app_.Read("rclone.conf"), kForeign);
  }
}

TEST_F(AmbrelTest, EngineConfigKeepsItsPermissionBits) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  // The file is saved through a temporary, so the mode has to be carried over to the new file.
  // 0600 makes a loss of it visible if the default is wider.
  ASSERT_EQ(chmod(app_.Path("rclone.conf").c_str(), 0600), 0);
  ASSERT_EQ(app_.Run(kAmbrel).status, 0);
  struct stat info {};
  ASSERT_EQ(stat(app_.Path("rclone.conf").c_str(), &info), 0);
  // The mask leaves out the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AmbrelTest, LogWalkCopiesOnlyRegularFiles) {
  app_.CreateDb(fixture::Version::k20, Links(), Tasks());
  testsupport::WriteFile(dir_ / "outside.txt", "secret");
  const std::string tree = app_.Path("log/VelmoraTaskLog/Velmora");
  // Following this link would copy the content of a file from outside the log tree.
  std::filesystem::create_symlink(dir_ / "outside.txt", tree + "/a/link.log");
  // Opening a FIFO for reading blocks until a writer appears, so a walk that tried to copy it
  // could hang.
  ASSERT_EQ(mkfifo((tree + "/a/fifo.log").c_str(), 0644), 0);
  auto run = app_.Run(kAmbrel);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(app_.Path("log/link.log")));
  EXPECT_FALSE(std::filesystem::exists(app_.Path("log/fifo.log")));
  // Ordinary logs are still copied when the same folder holds entries that are skipped.
  EXPECT_EQ(app_.Read("log/t1.log"), "B");
}

}  // namespace
}  // namespace e2e
