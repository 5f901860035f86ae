// Loading files and the atomic save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ini/ini.h"
#include "platform/ini/test_util.h"
#include "tests/support/ok.h"

namespace platform::ini {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder of its own, so a test can list the whole folder and notice a
// leftover temporary file.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, and
    // `pattern` holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "ini-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::permissions(dir_, fs::perms(0755));  // an unprivileged child must reach it
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions come back before the removal: a folder set to 0555 would otherwise keep
    // its files from being deleted when the tests do not run as root.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the mode changes. The chmod makes the mode exact, whatever the umask took away.
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the set-user-ID bit as well as the nine permission bits, so a mode such as
    // 04755 can be told from 0755.
    return st.st_mode & 07777;
  }
  // The names in a folder, to see that no temporary file was left behind.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename());
    // A directory iterator promises no order, so the names are sorted to compare them with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The two key names differ in length, so a saved Sample shows the padding: "type" gets one extra
  // blank to line up with "token".
  static File Sample() {
    File file;
    file.SectionOrCreate("remote").Set("type", "box");
    file.SectionOrCreate("remote").Set("token", "{\"a\":1}");
    return file;
  }

  fs::path dir_;
};

TEST_F(IniFileTest, LoadTellsMissingFromBroken) {
  LoadFailure failure;
  std::string missing = Path("missing.conf");
  Result<File> file = File::Load(missing, &failure);
  EXPECT_EQ(file.err.text(), "open " + missing + ": No such file or directory");
  EXPECT_EQ(failure, LoadFailure::kNotExist);

  // A missing parent folder gives the same errno as a missing file, hence the same failure kind.
  EXPECT_FALSE(File::Load(Path("no/such/folder.conf"), &failure).ok());
  EXPECT_EQ(failure, LoadFailure::kNotExist);

  // Something does exist at this path, so a caller that treats a missing file as empty must not
  // get kNotExist here.
  fs::create_directory(Path("folder"));
  file = File::Load(Path("folder"), &failure);
  EXPECT_EQ(file.err.text(), "open " + Path("folder") + ": not a regular file");
  EXPECT_EQ(failure, LoadFailure::kUnreadable);

  // This file opens and reads well; the parser is what refuses it, which makes it kInvalid rather
  // than kUnreadable.
  Write(Path("bad.conf"), "[x\n");
  file = File::Load(Path("bad.conf"), &failure);
  EXPECT_EQ(file.err.text(), "unclosed section: " + Path("bad.conf") + " line 1");
  EXPECT_EQ(failure, LoadFailure::kInvalid);

  Write(Path("good.conf"), "[Settings]\nconf_location = \"/a b/db\"\n");
  file = File::Load(Path("good.conf"), &failure);
  ASSERT_OK(file);
  EXPECT_EQ(failure, LoadFailure::kNone);
  EXPECT_EQ(file.value.String("Settings", "conf_location"), "/a b/db");

  // A file read only when it is no link: the link is unreadable, its target never read.
  fs::create_symlink(Path("good.conf"), Path("link.conf"));
  file = File::Load(Path("link.conf"), &failure, platform::Links::kRefuse);
  EXPECT_EQ(file.err.text(), "open " + Path("link.conf") + ": Too many levels of symbolic links");
  EXPECT_EQ(failure, LoadFailure::kUnreadable);
  // Refusal needs both the option and a link: the plain file loads with kRefuse, and the link
  // loads with the default.
  EXPECT_OK(File::Load(Path("good.conf"), &failure, platform::Links::kRefuse));
  EXPECT_OK(File::Load(Path("link.conf"), &failure));
}

TEST_F(IniFileTest, SaveCreatesANewFileReadableByItsOwnerOnly) {
  // Under umask 022 a file created in the usual way would be 0644, so the 0600 below must come
  // from the save. The old mask returns before the assertion, because a failed one leaves the test
  // at once and would pass the changed mask on to later tests.
  mode_t old_mask = ::umask(022);
  std::string path = Path("rclone.conf");
  Error err = Sample().Save(path);
  ::umask(old_mask);
  ASSERT_OK(err);
  EXPECT_EQ(Read(path), "[remote]\ntype  = box\ntoken = {\"a\":1}\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"rclone.conf"});
}

// The mode and owner of a replaced file come from the file itself: a link at the path would lend
// its target's (another user's, world-writable) to the secret-holding new file.
TEST_F(IniFileTest, SaveRefusesASymbolicLinkAndLeavesItsTarget) {
  std::string target = Path("elsewhere.conf");
  Write(target, "[old]\n");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  // Giving a file to another user takes privilege, so the foreign owner is set up only as root;
  // otherwise the target stays the test user's own.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  std::string path = Path("rclone.conf");
  std::filesystem::create_symlink(target, path);
  Error err = Sample().Save(path);
  EXPECT_EQ(err.text(), "save " + path + ": stat: Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(Read(target), "[old]\n");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"elsewhere.conf", "rclone.conf"}));
}

// The file holds secrets: an existing file keeps its owner's bits and loses every other.
TEST_F(IniFileTest, SaveLeavesAnExistingFileReadableByItsOwnerAlone) {
  // Each pair is the mode before and after the save, the second being the first masked with 0600:
  // 0640 loses the group's read bit, 0400 gains no write bit, and 04755 loses the set-user-ID and
  // execute bits too.
  for (auto [mode, saved] : {std::pair{0600u, 0600u}, {0640u, 0600u}, {0604u, 0600u},
                             {0400u, 0400u}, {04755u, 0600u}}) {
    std::string path = Path("rclone.conf");
    Write(path, "old", mode);
    Error err = Sample().Save(path);
    ASSERT_OK(err);
    EXPECT_EQ(Mode(path), saved) << std::oct << mode;
    // Loading the file back shows that the old text was replaced whole, not only that the mode is
    // right.
    EXPECT_EQ(testing::Dump(File::Load(path).value), testing::Dump(Sample()));
  }
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"rclone.conf"});
}

// The save needs to create a temporary file beside `path`, which a folder without write permission
// prevents although the old file itself is writable. The child reports by exit code: 0 for an
// error that names the path, 1 when the save succeeded, 2 for an error without the path, 3 when it
// could not give up root. The group is changed before the user, since a process that is no longer
// root may not change its group.
TEST_F(IniFileTest, SaveIntoAReadOnlyFolderLeavesTheOldFile) {
  fs::create_directory(Path("ro"));
  std::string path = Path("ro/rclone.conf");
  Write(path, "[old]\nk = v\n", 0644);
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  // Root writes into any folder; the save runs as an unprivileged user in a child then.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        Error err = Sample().Save(path);
        bool named = err.text().find(path) != std::string::npos;
        std::_Exit(err.ok() ? 1 : named ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read(path), "[old]\nk = v\n");
  EXPECT_EQ(Mode(path), 0644u);
  EXPECT_EQ(Names(Path("ro")), std::vector<std::string>{"rclone.conf"});
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  std::string path = Path("rclone.conf");
  Write(path, "[old]\n", 0600);
  File big;
  big.SectionOrCreate("s").Set("k", std::string(100000, 'x'));

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // Only the soft limit goes down, so the process may raise it again without privilege. The value
  // of 100000 bytes is far past 4096, so the write of the temporary file must fail.
  small.rlim_cur = 4096;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails (EFBIG)
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Limit and signal handler belong to the whole process, so both are put back right after this
  // call, before the checks can write anything.
  Error err = big.Save(path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(err.text(), "save " + path + ": write: File too large");
  EXPECT_EQ(Read(path), "[old]\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"rclone.conf"});
}

// The failures come from different stages: no folder for the temporary file, a folder where the
// file should go, and content that has no exact form.
TEST_F(IniFileTest, SaveFailuresNameThePath) {
  std::string no_folder = Path("none/rclone.conf");
  Error err = Sample().Save(no_folder);
  EXPECT_EQ(err.text(), "save " + no_folder + ": create temporary file: No such file or directory");

  fs::create_directory(Path("folder"));
  EXPECT_NE(Sample().Save(Path("folder")).text().find(Path("folder")), std::string::npos);

  std::string path = Path("rclone.conf");
  Write(path, "[old]\n");
  File unwritable;
  // A line feed in a section name cannot be read back, so SerializeExact refuses and the save ends
  // before the old file is touched.
  unwritable.SectionOrCreate("a\nb");
  err = unwritable.Save(path);
  EXPECT_EQ(err.text().rfind("save " + path + ": ", 0), 0u) << err.text();
  EXPECT_EQ(Read(path), "[old]\n");
}

TEST_F(IniFileTest, StaleTemporariesOfTheFileAreRemoved) {
  Write(Path("rclone.conf"), "[old]\n");
  // These two names fit the pattern: a dot, the file's name, ".tmp-" and sixteen lower-case hex
  // digits. What they hold does not matter, one being cut short and the other empty.
  Write(Path(".rclone.conf.tmp-0123456789abcdef"), "[cut");
  Write(Path(".rclone.conf.tmp-fedcba9876543210"), "");
  // Each of these misses the pattern in one way: upper-case digits, too few digits, another file's
  // name, no leading dot, a longer name, a shorter name.
  for (const char* other :
       {".rclone.conf.tmp-0123456789ABCDEF", ".rclone.conf.tmp-0123",
        ".other.conf.tmp-0123456789abcdef", "rclone.conf.tmp-0123456789abcdef",
        ".rclone.conf.bak.tmp-0123456789abcdef", ".rclone.con.tmp-0123456789abcdef"}) {
    Write(Path(other), "not ours");
  }
  // A folder stays even when its name fits the pattern.
  fs::create_directory(Path(".rclone.conf.tmp-00000000000000ff"));
  File::RemoveStaleTemporaries(Path("rclone.conf"));
  EXPECT_EQ(Names(dir_),
            (std::vector<std::string>{
                ".other.conf.tmp-0123456789abcdef", ".rclone.con.tmp-0123456789abcdef",
                ".rclone.conf.bak.tmp-0123456789abcdef", ".rclone.conf.tmp-00000000000000ff",
                ".rclone.conf.tmp-0123", ".rclone.conf.tmp-0123456789ABCDEF", "rclone.conf",
                "rclone.conf.tmp-0123456789abcdef"}));
  File::RemoveStaleTemporaries(Path("missing/rclone.conf"));  // no folder: nothing happens
}

TEST_F(IniFileTest, MergeIntoAnExistingFileKeepsOtherSectionsAndComments) {
  std::string path = Path("rclone.conf");
  Write(path,
        "# remotes\n[keep]\ntype = local\n\n[6162-0]\n; the old token\ntoken = old\nextra = 1\n");
  Result<File> file = File::Load(path);
  ASSERT_OK(file);
  // One reference serves all three changes, as no section is appended between them.
  Section& remote = file.value.SectionOrCreate("6162-0");
  remote.Set("type", "box");
  remote.Set("token", "new");
  remote.Set("token_url", "https://relay/x");
  ASSERT_OK(file.value.Save(path));
  // "token" keeps its place and its comment, while the new keys follow "extra" in the order they
  // were set. The names are padded to the nine characters of "token_url"; the padding is worked
  // out per section, so "[keep]" looks as before.
  EXPECT_EQ(Read(path),
            "# remotes\n[keep]\ntype = local\n\n"
            "[6162-0]\n; the old token\ntoken     = new\nextra     = 1\ntype      = box\n"
            "token_url = https://relay/x\n");
}

}  // namespace
}  // namespace platform::ini
