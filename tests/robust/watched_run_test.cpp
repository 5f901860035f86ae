// Runs watched by another user of the machine. The tools run as root, the watcher as nobody: it
// opens every file it may in the install root and in "log", before the run and over and over
// while it lasts, keeps every file it opened, and reads them all through those descriptors once
// the run has ended. No copy of a private task log and no new token may reach it, neither while
// the run writes them nor through a descriptor it opened on the file that they replace.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/support/waits.h"

namespace robust {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixture::Version;
using ::testing::Contains;
using ::testing::IsEmpty;

constexpr uid_t kNobody = 65534;
// What every private log and every new token holds, and nothing the watcher may read does.
constexpr std::string_view kSecret = "SECRET-";
// The watcher's own limit: it stops and reports by then even if never told to.
constexpr auto kWatchLimit = std::chrono::seconds(60);
// How long the test waits for the watcher to be ready, and for its report.
constexpr auto kHandOverLimit = std::chrono::seconds(20);

// Whether `fd` is readable (or closed at the other end) now.
bool ReadableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string FileId(dev_t device, ino_t inode) {
  return std::to_string(device) + ":" + std::to_string(inode);
}

// The id of the file at `path` as the watcher reports it.
std::string FileIdOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return FileId(info.st_dev, info.st_ino);
}

std::string ReadThrough(int fd) {
  std::string text;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// The watcher's work, in the child process, as nobody. Reports one line per file it opened,
// "held <device>:<inode> <path>" or, for a file that held a secret when read at the end,
// "SECRET <device>:<inode> <path>", with the path under which it was opened.
[[noreturn]] void Watch(const std::vector<std::string>& folders, int ready, int stop, int report) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    ::_exit(3);
  }
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, int>> held;
  const auto sweep = [&] {
    for (const std::string& folder : folders) {
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const int fd =
            ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            held.contains({info.st_dev, info.st_ino})) {
          ::close(fd);
          continue;
        }
        held[{info.st_dev, info.st_ino}] = {folder + "/" + entry->d_name, fd};
      }
      ::closedir(dir);
    }
  };
  sweep();
  if (::write(ready, "r", 1) != 1) ::_exit(4);
  const auto deadline = Clock::now() + kWatchLimit;
  while (Clock::now() < deadline && !ReadableNow(stop)) sweep();
  sweep();
  std::string lines;
  for (const auto& [id, file] : held) {
    const bool secret = ReadThrough(file.second).find(kSecret) != std::string::npos;
    lines += (secret ? "SECRET " : "held ") + FileId(id.first, id.second) + " " + file.first + "\n";
  }
  for (size_t at = 0; at < lines.size();) {
    const ssize_t n = ::write(report, lines.data() + at, lines.size() - at);
    if (n <= 0) ::_exit(5);
    at += static_cast<size_t>(n);
  }
  ::_exit(0);
}

// The watcher as the test sees it: started on `folders`, ready once it has opened what they
// held; Finish tells it to end and gives its report's lines.
class Watcher {
 public:
  explicit Watcher(const std::vector<std::string>& folders) {
    int ready[2], stop[2], report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the parent may hold the stop pipe's writing end: its close is the stop.
      for (int fd : {ready[0], stop[1], report[0]}) ::close(fd);
      Watch(folders, ready[1], stop[0], report[1]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(report[1]);
    ready_ = ready[0];
    stop_ = stop[1];
    report_ = report[0];
  }
  ~Watcher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {ready_, stop_, report_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool Ready() const {
    char c;
    ssize_t n = 0;
    return pid_ > 0 && HandedOver([&] { n = ::read(ready_, &c, 1); }) && n == 1;
  }

  std::vector<std::string> Finish() {
    ::close(std::exchange(stop_, -1));
    std::string text;
    const bool reported = HandedOver([&] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(report_, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
      }
    });
    if (!reported) {
      ADD_FAILURE() << "the watcher did not report within " << kHandOverLimit.count() << " s";
    }
    int status = 0;
    ::kill(pid_, SIGKILL);  // ended already unless it failed to report
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  // Runs `read` on a pipe from the watcher, within kHandOverLimit; past it the watcher is killed,
  // which closes the pipe and ends the read. True when it ended in time.
  bool HandedOver(const std::function<void()>& read) const {
    return testsupport::FinishesWithin(kHandOverLimit, read, [&] {
      if (pid_ > 0) ::kill(pid_, SIGKILL);
    });
  }

  pid_t pid_ = -1;
  int ready_ = -1, stop_ = -1, report_ = -1;
};

class WatchedRunTest : public ::testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to watch as another user";
    fs::permissions(dir_.path(), fs::perms(0755));  // nobody reaches the installation
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    if (::geteuid() == 0) ::umask(old_mask_);
  }

  testsupport::ScratchDir dir_;
  e2e::Installation app_{dir_};
  mode_t old_mask_ = 0;
};

// Private logs, half of them over an old copy readable by all, public logs beside them; a Baidu
// link over an old token file readable by all. The watcher holds the old files from before the
// run; it must read only what it could read before, and the public copies.
TEST_P(WatchedRunTest, NoSecretIsEverOpenToAnotherUser) {
  const Version version = GetParam();
  const bool v20 = version == Version::k20;
  constexpr int kLogs = 40;
  app_.WriteDefaultConfig();
  app_.WriteDeviceKey();
  app_.WriteEtcConf("");
  const std::string token =
      std::string("{\"access_token\":\"") + std::string(kSecret) + "a\",\"refresh_token\":\"r\"}";
  if (v20) {
    app_.WriteToken("bd", token);
  } else {
    app_.WriteTokenSource("bd", token);
  }
  testsupport::WriteFile(app_.Path("baidut-6264-0.conf"), "{\"AccessToken\":\"old\"}\n");
  fs::create_directories(app_.Path("log"));
  std::vector<std::string> public_copies;
  for (int i = 0; v20 && i < kLogs; ++i) {
    const std::string name = "p" + std::to_string(i) + ".log";
    app_.WriteLog("private/" + name, std::string(kSecret) + std::string(64 << 10, 'x'));
    ASSERT_EQ(::chmod(app_.Path("log/VelmoraTaskLog/Velmora/private/" + name).c_str(), 0600), 0);
    if (i % 2 == 0) testsupport::WriteFile(app_.Path("log/" + name), "old copy");
    app_.WriteLog("public/o" + std::to_string(i) + ".log", "public");
    public_copies.push_back(app_.Path("log/o" + std::to_string(i) + ".log"));
  }
  app_.CreateDb(version, {{"baidu_netdisk", "bd"}}, {});

  const std::string old_token = FileIdOf(app_.Path("baidut-6264-0.conf"));
  Watcher watcher({app_.root(), app_.Path("log")});
  ASSERT_TRUE(watcher.Ready()) << "the watcher did not start";
  auto run = app_.Run(v20 ? AMBREL_PATH : CORVITH_PATH);
  const std::vector<std::string> seen = watcher.Finish();
  ASSERT_EQ(run.status, 0) << run.err;

  std::set<std::string> held;
  std::vector<std::string> secrets;
  for (const std::string& line : seen) {
    std::istringstream fields(line);
    std::string kind, id;
    fields >> kind >> id;
    held.insert(id);
    if (kind == "SECRET") secrets.push_back(line);
  }
  EXPECT_THAT(secrets, IsEmpty());
  // The watcher did watch: it held the old token file from before the run, and every public copy.
  EXPECT_THAT(held, Contains(old_token));
  for (const std::string& copy : public_copies) EXPECT_THAT(held, Contains(FileIdOf(copy))) << copy;
  // The run did write the secrets, for their owner alone.
  EXPECT_NE(app_.Read("baidut-6264-0.conf").find(kSecret), std::string::npos);
  if (v20) {
    EXPECT_NE(app_.Read("log/p0.log").find(kSecret), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, WatchedRunTest, ::testing::Values(Version::k20, Version::k22),
                         [](const auto& info) {
                           return info.param == Version::k20 ? "ambrel" : "corvith";
                         });

}  // namespace
}  // namespace robust
