// The tools on hostile installations. Every run ends with a clear message and status 2, or with
// the result of an ordinary run; never with a crash, a sanitizer report or a hang. The version-2
// files stay as they were, and nothing outside the install root changes.
#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "backend/api/conn/model/conn.h"
#include "platform/fd.h"
#include "tests/e2e/e2e.h"

namespace robust {
namespace {

namespace fs = std::filesystem;
using fixture::Version;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uid_t kNobody = 65534;

// The lock file that keeps runs on one installation apart.
constexpr const char* kLockFile = ".velmora-migration.lock";

const char* ToolOf(Version version) { return version == Version::k20 ? AMBREL_PATH : CORVITH_PATH; }

// What a run must end with: its status and a pattern that the start of standard error matches
// ("ROOT" stands for the install root).
struct Outcome {
  int status = 0;
  std::string err = "$";
};

std::string EscapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Every entry under `dir` but those `skip` names, with its content (a link as its target, a
// folder as "<dir>"); what a run may not change.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const fs::path& dir, const std::function<bool(const std::string&)>& skip) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (skip(rel)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else if (it->is_regular_file()) {
      tree[rel] = testsupport::ReadFile(it->path().string());
    } else {
      tree[rel] = "<special>";
    }
  }
  return tree;
}

// What the tools write: the version-3 database, the engine configuration, token files, copied
// logs. Everything else under the root is version-2 state, which the tools only read.
bool IsVersion3Output(const std::string& rel) {
  const std::string name = fs::path(rel).filename().string();
  return rel.starts_with("velmorad.db") || rel == "rclone.conf" || rel == kLockFile ||
         name.starts_with(".rclone.conf.tmp-") || name.starts_with("baidut-") ||
         (rel.starts_with("log/") && !rel.starts_with("log/VelmoraTaskLog"));
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(dir_ / "outside/secret.txt", "precious");
    fs::create_directories(dir_ / "outside/folder");
    testsupport::WriteFile(dir_ / "outside/folder/x.log", "outside log");
  }

  // A small installation: a Box link "ab" and a Baidu link "bd", a task on each, the default
  // configuration, "rclone.conf" with a foreign remote, one task log (2.0).
  void Arrange(Version version) {
    app_.WriteDefaultConfig();
    app_.WriteDeviceKey();
    app_.WriteEtcConf("[ab]\ntype = box\ntoken = {\"access_token\":\"x\"}\n");
    testsupport::WriteFile(app_.Path("rclone.conf"), "[foreign]\ntype = local\n");
    WriteTokenSource(version, "bd", R"({"access_token":"a","refresh_token":"r"})");
    const std::vector<fixture::Link> links = {{"Box", "ab"}, {"baidu_netdisk", "bd"}};
    if (version == Version::k20) {
      app_.CreateDb(version, links, {{"t1", "ab"}, {"t2", "bd"}});
      app_.WriteLog("a/t1.log", "A");
    } else {
      app_.CreateDb(version, links, {}, {{"t1", "ab"}, {"t2", "bd"}});
    }
  }

  void WriteTokenSource(Version version, const std::string& link, const std::string& text) {
    if (version == Version::k20) {
      app_.WriteToken(link, text);
    } else {
      app_.WriteTokenSource(link, text);
    }
  }

  std::string TokenSourcePath(Version version, const std::string& link) const {
    return app_.Path((version == Version::k20 ? "token/" : "scripts/baidu_netdisk/config/") + link);
  }

  // Runs the tool of `version` and checks what every run must hold; `as_nobody` runs it as an
  // unprivileged user when the test runs as root (otherwise as the test's own user).
  testsupport::RunResult RunChecked(Version version, const Outcome& want, bool as_nobody = false) {
    const auto outside = [&](const std::string& rel) {
      return rel == "app" || rel.starts_with("app/");
    };
    const auto output = [](const std::string& rel) { return IsVersion3Output(rel); };
    const Tree outside_before = Snapshot(dir_.path(), outside);
    const Tree inputs_before = Snapshot(app_.root(), output);

    testsupport::RunOptions options{e2e::ToolEnv(app_.key_path()), {}, {}, e2e::kToolTimeLimit};
    if (as_nobody && geteuid() == 0) options.user = {{kNobody, kNobody}};
    auto run = testsupport::Run({ToolOf(version), "-appRoot", app_.root()}, options);

    EXPECT_FALSE(run.timed_out) << "no end within " << e2e::kToolTimeLimit.count() << " s";
    EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("Sanitizer")));
    EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("runtime error")));
    EXPECT_EQ(run.status, want.status) << run.err.substr(0, 2000);
    std::string pattern = want.err;
    for (size_t at = pattern.find("ROOT"); at != std::string::npos; at = pattern.find("ROOT")) {
      pattern.replace(at, 4, EscapeRegex(app_.root()));
    }
    EXPECT_TRUE(std::regex_search(run.err.substr(0, 400), std::regex("^" + pattern)))
        << "standard error: " << run.err.substr(0, 400) << "\nwanted: " << pattern;
    EXPECT_EQ(Snapshot(dir_.path(), outside), outside_before) << "changed outside the root";
    EXPECT_EQ(Snapshot(app_.root(), output), inputs_before) << "changed version-2 state";
    return run;
  }

  // Removes the installation, also one that a case made read-only.
  void Reset() {
    std::error_code ec;
    if (!fs::exists(app_.root(), ec)) return;
    fs::permissions(app_.root(), fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(app_.root(), ec)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(app_.root());
  }

  // For runs as the unprivileged user: it must reach the installation and the device key and
  // own the installation, as the application's own user would.
  void HandOverToNobody() {
    if (geteuid() != 0) return;
    fs::permissions(dir_.path(), fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(app_.root())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(chown(app_.root().c_str(), kNobody, kNobody), 0);
  }

  testsupport::ScratchDir dir_;
  e2e::Installation app_{dir_};
};

// Cases run on both tools, each with its own expected outcome.
struct Case {
  const char* what;
  std::function<void(Version)> arrange;
  Outcome ambrel, corvith;
};

class HostileCaseTest : public HostileTest {
 protected:
  void RunCases(const std::vector<Case>& cases, bool as_nobody = false) {
    for (const Case& c : cases) {
      for (Version version : {Version::k20, Version::k22}) {
        SCOPED_TRACE(
            fmt::format("{} ({})", c.what, version == Version::k20 ? "ambrel" : "corvith"));
        Reset();
        Arrange(version);
        c.arrange(version);
        if (as_nobody) HandOverToNobody();
        RunChecked(version, version == Version::k20 ? c.ambrel : c.corvith, as_nobody);
      }
    }
  }

  void Replace(const std::string& relative, const std::function<void(const std::string&)> make) {
    fs::remove(app_.Path(relative));
    make(app_.Path(relative));
  }
  static void Fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }
  // A character device that reads as endless zero bytes.
  static void ZeroDevice(const std::string& path) {
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)), 0) << "needs root";
  }
};

constexpr const char* kReaderError =
    "(key-value delimiter not found: |unclosed section: |missing closing key quote from )";

TEST_F(HostileCaseTest, DatabasesThatAreNoSQLiteDatabase) {
  const std::string v2 = "config/velmoraDB";
  RunCases({
      {"random bytes",
       [&](Version) { testsupport::WriteFile(app_.Path(v2), RandomBytes(8192, 1)); },
       {2, "file is not a database\n"},
       {2, "transform conns error: file is not a database\n"}},
      {"a database with damaged pages",
       [&](Version) {
         std::string db = testsupport::ReadFile(app_.Path(v2));
         ASSERT_GT(db.size(), 4096u);
         db.replace(100, db.size() - 100, RandomBytes(db.size() - 100, 2));
         testsupport::WriteFile(app_.Path(v2), db);
       },
       {2, "(database disk image is malformed|file is not a database)\n"},
       {2, "transform conns error: (database disk image is malformed|file is not a database)\n"}},
      {"a folder",
       [&](Version) { Replace(v2, [](auto p) { fs::create_directory(p); }); },
       {2, "unable to open database file\n"},
       {2, "unable to open database file\n"}},
      {"a fifo",
       [&](Version) { Replace(v2, Fifo); },
       {2, "disk I/O error\n"},
       {2, "disk I/O error\n"}},
      {"version-3 database of random bytes",
       [&](Version) { testsupport::WriteFile(app_.Path("velmorad.db"), RandomBytes(8192, 3)); },
       {2, "transform conns error: file is not a database\n"},
       {2, "transform conns error: file is not a database\n"}},
      {"version-3 database that is a folder",
       [&](Version) { Replace("velmorad.db", [](auto p) { fs::create_directory(p); }); },
       {2, "unable to open database file\n"},
       {2, "unable to open database file\n"}},
  });
}

TEST_F(HostileCaseTest, ConfigurationFiles) {
  const std::string conf = "config/Velmora.conf", etc = "etc/velmora.conf";
  const std::string long_line(1 << 20, 'x');
  std::string sections;
  for (int i = 0; i < 100000; ++i) sections += fmt::format("[s{}]\nk = {}\n", i, i);
  const auto append = [&](const std::string& relative, const std::string& text) {
    testsupport::WriteFile(app_.Path(relative), testsupport::ReadFile(app_.Path(relative)) + text);
  };
  const Outcome ok{0, "$"};
  RunCases({
      {"Velmora.conf of binary garbage",
       [&](Version) { testsupport::WriteFile(app_.Path(conf), RandomBytes(65536, 4)); },
       {2, kReaderError},
       {2, std::string("transform settings error: ") + kReaderError}},
      {"Velmora.conf of one 1 MiB line",
       [&](Version) { testsupport::WriteFile(app_.Path(conf), long_line); },
       {2, "key-value delimiter not found: ROOT/config/Velmora\\.conf line 1\n"},
       {2,
        "transform settings error: key-value delimiter not found: ROOT/config/Velmora\\.conf line "
        "1\n"}},
      {"Velmora.conf with a 1 MiB value",
       [&](Version) { append(conf, "[Other]\nlong = " + long_line + "\n"); }, ok, ok},
      {"Velmora.conf with 100,000 sections", [&](Version) { append(conf, sections); }, ok, ok},
      {"Velmora.conf past 64 MiB",
       [&](Version) { fs::resize_file(app_.Path(conf), 65 << 20); },
       {2, "read ROOT/config/Velmora\\.conf: larger than 67108864 bytes\n"},
       {2,
        "transform settings error: read ROOT/config/Velmora\\.conf: larger than 67108864 "
        "bytes\n"}},
      {"velmora.conf past 64 MiB",
       [&](Version) { fs::resize_file(app_.Path(etc), 65 << 20); },
       {2, "transform conns error: read ROOT/etc/velmora\\.conf: larger than 67108864 bytes\n"},
       {2, "transform conns error: read ROOT/etc/velmora\\.conf: larger than 67108864 bytes\n"}},
      {"Velmora.conf is a fifo",
       [&](Version) { Replace(conf, Fifo); },
       {2, "open ROOT/config/Velmora\\.conf: not a regular file\n"},
       {2, "transform settings error: open ROOT/config/Velmora\\.conf: not a regular file\n"}},
      {"Velmora.conf is an endless device",
       [&](Version) { Replace(conf, ZeroDevice); },
       {2, "open ROOT/config/Velmora\\.conf: not a regular file\n"},
       {2, "transform settings error: open ROOT/config/Velmora\\.conf: not a regular file\n"}},
      {"velmora.conf of binary garbage",
       [&](Version) { testsupport::WriteFile(app_.Path(etc), RandomBytes(65536, 5)); },
       {2, std::string("transform conns error: ") + kReaderError},
       {2, std::string("transform conns error: ") + kReaderError}},
      {"velmora.conf of one 1 MiB line",
       [&](Version) { testsupport::WriteFile(app_.Path(etc), long_line); },
       {2,
        "transform conns error: key-value delimiter not found: ROOT/etc/velmora\\.conf line 1\n"},
       {2,
        "transform conns error: key-value delimiter not found: ROOT/etc/velmora\\.conf line 1\n"}},
      {"velmora.conf with a 1 MiB value",
       [&](Version) { append(etc, "long = " + long_line + "\n"); }, ok, ok},
      {"velmora.conf with 100,000 sections", [&](Version) { append(etc, sections); }, ok, ok},
      {"velmora.conf is a fifo",
       [&](Version) { Replace(etc, Fifo); },
       {2, "transform conns error: open ROOT/etc/velmora\\.conf: not a regular file\n"},
       {2, "transform conns error: open ROOT/etc/velmora\\.conf: not a regular file\n"}},
      {"rclone.conf is a fifo",
       [&](Version) { Replace("rclone.conf", Fifo); },
       {2, "transform conns error: open ROOT/rclone\\.conf: not a regular file\n"},
       {2, "transform conns error: open ROOT/rclone\\.conf: not a regular file\n"}},
  });
}

TEST_F(HostileCaseTest, TokenFiles) {
  const std::string token = "baidut-6264-0.conf";  // of the link "bd"
  const Outcome not_regular{2,
                            "transform conns error: open ROOT/baidut-6264-0\\.conf: not a regular "
                            "file\n"};
  const Outcome open_source_fails{
      2, "transform conns error: open ROOT/(token|scripts/baidu_netdisk/config)/bd: "};
  RunCases({
      {"the token source is a fifo",
       [&](Version v) {
         fs::remove(TokenSourcePath(v, "bd"));
         Fifo(TokenSourcePath(v, "bd"));
       },
       {2, "transform conns error: open \"ROOT/token/bd\": not a regular file\n"},
       {2,
        "transform conns error: open \"ROOT/scripts/baidu_netdisk/config/bd\": not a regular file\n"}},
      {"the token source is an endless device",
       [&](Version v) {
         fs::remove(TokenSourcePath(v, "bd"));
         ZeroDevice(TokenSourcePath(v, "bd"));
       },
       {2, "transform conns error: open \"ROOT/token/bd\": not a regular file\n"},
       {2,
        "transform conns error: open \"ROOT/scripts/baidu_netdisk/config/bd\": not a regular file\n"}},
      {"the token file is a link to a file outside",
       [&](Version) { fs::create_symlink(dir_ / "outside/secret.txt", app_.Path(token)); },
       {2,
        "transform conns error: open ROOT/baidut-6264-0\\.conf: Too many levels of symbolic "
        "links\n"},
       {2,
        "transform conns error: open ROOT/baidut-6264-0\\.conf: Too many levels of symbolic "
        "links\n"}},
      {"the token file is a fifo", [&](Version) { Fifo(app_.Path(token)); }, not_regular,
       not_regular},
      {"the token file is a folder",
       [&](Version) { fs::create_directory(app_.Path(token)); },
       {2, "transform conns error: open ROOT/baidut-6264-0\\.conf: Is a directory\n"},
       {2, "transform conns error: open ROOT/baidut-6264-0\\.conf: Is a directory\n"}},
      {"the token file is an endless device", [&](Version) { ZeroDevice(app_.Path(token)); },
       not_regular, not_regular},
      // 2.0 copies the source byte for byte; 2.1/2.2 read it whole, under a cap.
      {"a token source past 1 MiB",
       [&](Version v) { fs::resize_file(TokenSourcePath(v, "bd"), 2 << 20); },
       {0, "$"},
       {2,
        "transform conns error: read \"ROOT/scripts/baidu_netdisk/config/bd\": larger than 1048576 "
        "bytes\n"}},
  });
}

// Permission bits do not stop root: these run the tool as an unprivileged user that owns the
// installation.
TEST_F(HostileCaseTest, UnreadableAndUnwritableFiles) {
  const auto mode = [&](const std::string& path, int bits) {
    fs::permissions(path, static_cast<fs::perms>(bits));
  };
  RunCases(
      {
          {"an unreadable token source",
           [&](Version v) { mode(TokenSourcePath(v, "bd"), 0); },
           {2, "transform conns error: open \"ROOT/token/bd\": Permission denied\n"},
           {2,
            "transform conns error: open \"ROOT/scripts/baidu_netdisk/config/bd\": Permission "
            "denied\n"}},
          {"a read-only token file",
           [&](Version) {
             testsupport::WriteFile(app_.Path("baidut-6264-0.conf"), "old");
             mode(app_.Path("baidut-6264-0.conf"), 0444);
           },
           {2, "transform conns error: open ROOT/baidut-6264-0\\.conf: Permission denied\n"},
           {2, "transform conns error: open ROOT/baidut-6264-0\\.conf: Permission denied\n"}},
          {"an unreadable Velmora.conf",
           [&](Version) { mode(app_.Path("config/Velmora.conf"), 0); },
           {2, "open ROOT/config/Velmora\\.conf: Permission denied\n"},
           {2, "transform settings error: open ROOT/config/Velmora\\.conf: Permission denied\n"}},
          {"a read-only install root",
           [&](Version) { mode(app_.root(), 0555); },
           {2, "open ROOT/\\.velmora-migration\\.lock: Permission denied\n"},
           {2, "open ROOT/\\.velmora-migration\\.lock: Permission denied\n"}},
      },
      /*as_nobody=*/true);
}

TEST_F(HostileTest, ReadOnlyInstallRootAfterARun) {
  for (Version version : {Version::k20, Version::k22}) {
    SCOPED_TRACE(version == Version::k20 ? "ambrel" : "corvith");
    Reset();
    Arrange(version);
    ASSERT_EQ(app_.Run(ToolOf(version)).status, 0);
    HandOverToNobody();
    fs::permissions(app_.root(), fs::perms(0555));
    const Tree before = Snapshot(app_.root(), [](const std::string&) { return false; });
    // The first link saves "rclone.conf", which needs a new file beside it.
    RunChecked(version,
               {2,
                "transform conns error: save ROOT/rclone\\.conf: create temporary file: "
                "Permission denied\n"},
               /*as_nobody=*/true);
    EXPECT_EQ(Snapshot(app_.root(), [](const std::string&) { return false; }), before);
  }
}

// Names with line feeds, quotes, "=", comment marks and bytes that are no UTF-8 go through as
// they are; only a link whose section cannot be written in "etc/velmora.conf" fails.
TEST_F(HostileTest, LinkAndTaskNamesWithAwkwardBytes) {
  const std::vector<std::string> names = {"new\nline",    "quo\"te's",        "a=b:c",
                                          "\xff\xfe\x80", "semi;colon #hash", " padded "};
  for (Version version : {Version::k20, Version::k22}) {
    SCOPED_TRACE(version == Version::k20 ? "ambrel" : "corvith");
    Reset();
    Arrange(version);
    std::vector<fixture::Link> links;
    std::vector<fixture::SyncParameter> tasks20;
    std::vector<fixture::TaskTableRow> tasks2x;
    std::string etc;
    std::vector<std::string> want_conns, want_tasks, sections;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string box = "box " + names[i], baidu = "bd " + names[i];
      links.push_back({"baidu_netdisk", baidu});
      const size_t baidu_id = links.size();
      WriteTokenSource(version, baidu, R"({"access_token":"a","refresh_token":"r"})");
      want_conns.push_back(baidu + "|baidupan");
      if (names[i].find('\n') == std::string::npos) {
        links.push_back({"Box", box});
        etc += "[" + box + "]\ntype = box\n";
        want_conns.push_back(box + "|box");
        sections.push_back("[" + api::conn::model::cloudDiskName(0, box) + "]");
      }
      const std::string task = "task " + names[i];
      tasks20.push_back({task, baidu});
      tasks2x.push_back({task, baidu});
      want_tasks.push_back(task + "|" + std::to_string(baidu_id));
    }
    app_.WriteEtcConf(etc);
    app_.CreateDb(version, links, tasks20, tasks2x);
    RunChecked(version, {0, "$"});
    EXPECT_THAT(app_.Rows("SELECT name, type FROM conns ORDER BY id"),
                ElementsAreArray(want_conns));
    EXPECT_THAT(app_.Rows("SELECT name, conn_id FROM tasks ORDER BY id"),
                ElementsAreArray(want_tasks));
    const std::string engine = app_.Read("rclone.conf");
    for (const std::string& section : sections) EXPECT_THAT(engine, ::testing::HasSubstr(section));

    // A Box link whose name holds a line feed (or a NUL) has no section that could be found; the
    // message names it with its control characters escaped, on one line.
    app_.CreateDb(version, {{"Box", "box new\nline"}}, {}, {});
    RunChecked(version,
               {2, EscapeRegex("transform conns error: section \"box new\\nline\" not found\n")});
    app_.CreateDb(version, {{"Box", std::string("link\n[evil]\0", 12)}}, {}, {});
    RunChecked(version, {2, EscapeRegex("transform conns error: section \"link\\n[evil]\\x00\" "
                                        "not found\n")});
  }
}

// Only regular files of the log tree are copied: links are not followed (nothing outside the
// tree is read through them), a fifo does not hang the walk, a device or socket is passed over.
TEST_F(HostileTest, LogTreeWithLinksFifosDevicesAndSockets) {
  Arrange(Version::k20);
  const std::string tree = app_.Path("log/VelmoraTaskLog/Velmora");
  app_.WriteLog("b/t2.log", "B");
  fs::create_symlink(dir_ / "outside/secret.txt", tree + "/a/link.log");
  fs::create_symlink(dir_ / "outside/folder", tree + "/linked-folder");
  ASSERT_EQ(mkfifo((tree + "/a/fifo.log").c_str(), 0644), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(mknod((tree + "/a/zero.log").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
  } else {
    std::printf("not root: no device node in the log tree\n");
  }
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = tree + "/b/socket.log";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  RunChecked(Version::k20, {0, "$"});
  close(sock);
  std::vector<std::string> copied;
  for (const auto& entry : fs::directory_iterator(app_.Path("log"))) {
    if (entry.is_regular_file()) copied.push_back(entry.path().filename());
  }
  std::sort(copied.begin(), copied.end());
  EXPECT_THAT(copied, ElementsAre("t1.log", "t2.log"));
  EXPECT_EQ(app_.Read("log/t2.log"), "B");
}

// A fifo or a folder at a copy target's name is refused like a target that cannot be opened: the
// copying ends there, without waiting for a reader.
TEST_F(HostileTest, LogTargetThatIsAFifoEndsTheCopying) {
  Arrange(Version::k20);
  app_.WriteLog("a/t1.log", std::string(1 << 20, 'A'));  // more than a pipe holds
  app_.WriteLog("b/t2.log", "B");
  ASSERT_EQ(mkfifo(app_.Path("log/t1.log").c_str(), 0644), 0);
  RunChecked(Version::k20, {0, "$"});
  EXPECT_FALSE(fs::exists(app_.Path("log/t2.log")));
}

// A copy target that is a link is not followed: the copying ends there.
TEST_F(HostileTest, LogTargetThatIsALinkIsNotWrittenThrough) {
  Arrange(Version::k20);
  fs::create_symlink(dir_ / "outside/secret.txt", app_.Path("log/t1.log"));
  RunChecked(Version::k20, {0, "$"});
  EXPECT_EQ(testsupport::ReadFile(dir_ / "outside/secret.txt"), "precious");
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Under a umask of 022 the files that hold secrets are readable by their owner alone, whether a
// run creates them or finds them readable by others (an existing file loses only those bits);
// a task-log copy takes its source's mode within 0644.
TEST_F(HostileTest, SecretFilesEndPrivate) {
  const std::vector<std::string> secrets = {"rclone.conf", "velmorad.db", "baidut-6264-0.conf"};
  for (Version version : {Version::k20, Version::k22}) {
    SCOPED_TRACE(version == Version::k20 ? "ambrel" : "corvith");
    Reset();
    Arrange(version);
    const mode_t old_mask = umask(022);
    // The installation's own "rclone.conf" is 0644: it receives secrets all the same.
    ASSERT_EQ(chmod(app_.Path("rclone.conf").c_str(), 0644), 0);
    if (version == Version::k20) {
      app_.WriteLog("b/private.log", "P");
      app_.WriteLog("b/run.log", "R");
      ASSERT_EQ(chmod(app_.Path("log/VelmoraTaskLog/Velmora/b/private.log").c_str(), 0600), 0);
      ASSERT_EQ(chmod(app_.Path("log/VelmoraTaskLog/Velmora/b/run.log").c_str(), 0775), 0);
    }
    RunChecked(version, {0, "$"});
    for (const std::string& name : secrets) EXPECT_EQ(ModeOf(app_.Path(name)), 0600u) << name;
    if (version == Version::k20) {
      EXPECT_EQ(ModeOf(app_.Path("log/t1.log")), 0644u);
      EXPECT_EQ(ModeOf(app_.Path("log/private.log")), 0600u);
      EXPECT_EQ(ModeOf(app_.Path("log/run.log")), 0644u);
    }

    // Made readable by others before a second run; one made tighter stays as tight.
    for (const std::string& name : secrets) ASSERT_EQ(chmod(app_.Path(name).c_str(), 0664), 0);
    ASSERT_EQ(chmod(app_.Path("rclone.conf").c_str(), 0400), 0);
    RunChecked(version, {0, "$"});
    umask(old_mask);
    EXPECT_EQ(ModeOf(app_.Path("rclone.conf")), 0400u);
    EXPECT_EQ(ModeOf(app_.Path("velmorad.db")), 0600u);
    EXPECT_EQ(ModeOf(app_.Path("baidut-6264-0.conf")), 0600u);
  }
}

// A symbolic link at "rclone.conf" or "velmorad.db" is refused before anything is written: the
// link's target, here another user's world-writable file, never lends its owner or mode to the
// secrets, and is never written.
TEST_F(HostileCaseTest, SymbolicLinksAtTheSecretFilesAreRefused) {
  const auto link_to_foreign = [&](const std::string& name) {
    const std::string target = dir_ / ("outside/" + name);
    testsupport::WriteFile(target, "foreign");
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    }
    fs::remove(app_.Path(name));
    fs::create_symlink(target, app_.Path(name));
  };
  RunCases({
      {"rclone.conf",
       [&](Version) { link_to_foreign("rclone.conf"); },
       {2, "ROOT/rclone\\.conf is a symbolic link: refused\n"},
       {2, "ROOT/rclone\\.conf is a symbolic link: refused\n"}},
      {"velmorad.db",
       [&](Version) { link_to_foreign("velmorad.db"); },
       {2, "ROOT/velmorad\\.db is a symbolic link: refused\n"},
       {2, "ROOT/velmorad\\.db is a symbolic link: refused\n"}},
  });
}

// An install root that is missing or no folder stops the run with the error of the step that
// first needs it, as for any missing file; no lock file is made anywhere for it.
TEST_F(HostileCaseTest, InstallRootThatIsNoFolder) {
  RunCases({
      {"missing",
       [&](Version) { fs::remove_all(app_.root()); },
       {2, "open ROOT/config/Velmora\\.conf: No such file or directory\n"},
       {2, "unable to open database file\n"}},
      {"a regular file",
       [&](Version) {
         fs::remove_all(app_.root());
         testsupport::WriteFile(app_.root(), "not a folder");
       },
       {2, "open ROOT/config/Velmora\\.conf: Not a directory\n"},
       {2, "unable to open database file\n"}},
  });
  EXPECT_FALSE(fs::exists(dir_ / kLockFile));
}

// Names swapped for links while runs go on: a run reads and writes the file that is there when
// it opens it, never a link's target, however the swaps fall. The targets are an empty file
// that SQLite would make a database of, and a root-only file whose secret a read through the
// link would copy into the new "rclone.conf".
TEST_F(HostileTest, SecretFilesSwappedForLinksDuringRuns) {
  constexpr int kRuns = 16;
  const std::string secret = "[foreign]\nkey = root only\n";
  for (auto [name, content] : {std::pair{"velmorad.db", std::string()}, {"rclone.conf", secret}}) {
    SCOPED_TRACE(name);
    Reset();
    Arrange(Version::k20);
    const std::string target = dir_ / "outside/target";
    testsupport::WriteFile(target, content);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    const std::string path = app_.Path(name);
    const std::string empty = app_.Path("empty"), link = app_.Path("link");
    std::atomic<bool> done{false}, leaked{false};
    // What a run saved since the last swap holds nothing read through the link.
    const auto check_saved = [&] {
      platform::Fd saved(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      char buffer[4096];
      const ssize_t n = saved ? read(saved.get(), buffer, sizeof buffer) : 0;
      if (n > 0 && std::string(buffer, n).find("root only") != std::string::npos) leaked = true;
    };
    std::jthread swapper([&] {
      std::error_code ec;
      while (!done) {
        check_saved();
        platform::Fd(open(empty.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        fs::rename(empty, path, ec);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        check_saved();
        fs::create_symlink(target, link, ec);
        fs::rename(link, path, ec);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (int i = 0; i < kRuns; ++i) {
      auto run = app_.Run(AMBREL_PATH);
      EXPECT_FALSE(run.timed_out);
      EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("Sanitizer")));
    }
    done = true;
    swapper.join();
    EXPECT_EQ(testsupport::ReadFile(target), content) << "written through the link";
    EXPECT_EQ(ModeOf(target), 0644u);
    EXPECT_FALSE(leaked) << "the link's target was copied into " << name;
  }
}

// Links at "log" or "log/VelmoraTaskLog" are not followed: the task logs behind them are not
// read, and nothing is written where they lead.
TEST_F(HostileTest, LinkedLogFoldersAreSkipped) {
  struct LinkCase {
    const char* link;        // made a link to outside/logs
    const char* tree_under;  // where the outside tree holds the task logs
  } cases[] = {{"log", "VelmoraTaskLog/Velmora"}, {"log/VelmoraTaskLog", "Velmora"}};
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    Reset();
    Arrange(Version::k20);
    const fs::path outside = dir_ / "outside/logs";
    fs::remove_all(outside);
    testsupport::WriteFile((outside / c.tree_under / "a/far.log").string(), "far");
    fs::remove_all(app_.Path(c.link));
    fs::create_directories(fs::path(app_.Path(c.link)).parent_path());
    fs::create_symlink(outside, app_.Path(c.link));
    RunChecked(Version::k20, {0, "$"});
    EXPECT_FALSE(fs::exists(outside / "far.log"));
    EXPECT_FALSE(fs::exists(outside / "t1.log"));
    EXPECT_FALSE(fs::exists(fs::path(app_.Path("log")) / "far.log"));
  }
}

// A second run on an installation that a run is working on stops at once; a lock left by a
// killed run (the file without a holder) blocks nothing.
TEST_F(HostileTest, OverlappingRunsAreRefused) {
  for (Version version : {Version::k20, Version::k22}) {
    SCOPED_TRACE(version == Version::k20 ? "ambrel" : "corvith");
    Reset();
    Arrange(version);
    platform::Fd lock(open(app_.Path(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    RunChecked(version,
               {2,
                "another run is migrating this installation \\(ROOT/\\.velmora-migration\\.lock "
                "is locked\\)\n"});
    EXPECT_FALSE(fs::exists(app_.Path("velmorad.db")));
    lock.reset();
    RunChecked(version, {0, "$"});
    EXPECT_THAT(e2e::QueryRows(app_.Path("velmorad.db"), "SELECT count(*) FROM conns"),
                ElementsAre("2"));
  }
}

}  // namespace
}  // namespace robust
