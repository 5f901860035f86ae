/*
 * Starts throwaway servers for tests and watches processes through /proc. Both Start functions
 * build a ChildSpec and pass it to StartAnnounced, which waits for the line where the server
 * prints its address, because the port is chosen only at run time. StopAndWait, Gone and Reaped
 * judge a process by its /proc entries, not by waitpid, so it need not be a child of the caller.
 */
#include "rclone_fs/engine/testing.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/settings.h"

namespace rclone_fs::engine::testing {
namespace {

// The state letter after the command name in the /proc stat file `stat` ('T' stopped, 'Z' and
// 'X' gone); '\0' when the file cannot be read.
char ProcState(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  // The command name may itself hold spaces and parentheses, so the search starts from the end: in
  // "42 (a) b) S 1" the last ')' is followed by a space and then 'S'.
  const auto end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '\0' : line[end + 2];
}

// True when every thread of `pid` is stopped or already gone.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    const char state = ProcState(task.path() / "stat");
    // A thread that ended between the listing and this read counts as not stopped; StopAndWait
    // then looks again.
    if (state == '\0' || std::string_view("TZX").find(state) == std::string_view::npos) {
      return false;
    }
    any = true;
  }
  // An unreadable or empty task folder is no proof of a stop.
  return !ec && any;
}

// Starts `spec`, a server that announces its address after `marker` in a line of its standard
// error, and gives what follows the marker; the child goes to `child`.
platform::Result<std::string> StartAnnounced(const ChildSpec& spec, std::string_view marker,
                                             std::unique_ptr<Child>* child) {
  auto started = Child::Start(spec);
  if (!started.ok()) return started.err;
  auto line = started.value->WaitForLine(
      [&](const std::string& l) { return l.find(marker) != std::string::npos; },
      std::chrono::seconds(20));
  // On this return `started` still owns the Child, and `*child` is left untouched.
  if (!line.ok()) return line.err;
  *child = std::move(started.value);
  return line.value.substr(line.value.find(marker) + marker.size());
}

}  // namespace

bool StopAndWait(pid_t pid) {
  // Nothing here sends SIGCONT, so the process stays stopped after a true and may be stopped after
  // a timeout.
  if (::kill(pid, SIGSTOP) != 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!AllThreadsStopped(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool FuseWorks(std::string* why) {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("/dev/fuse cannot be opened: ") + strerror(errno);
    return false;
  }
  close(fd);
  if (access("/bin/fusermount3", X_OK) != 0 && access("/usr/bin/fusermount3", X_OK) != 0 &&
      access("/bin/fusermount", X_OK) != 0 && access("/usr/bin/fusermount", X_OK) != 0) {
    *why = "no fusermount program (package fuse3)";
    return false;
  }
  return true;
}

platform::Result<std::unique_ptr<WebDavServer>> WebDavServer::Start(const std::string& folder,
                                                                    const std::string& user,
                                                                    const std::string& pass) {
  ChildSpec spec;
  // Port 0 lets the system pick a free one, and /dev/null keeps the user's own rclone
  // configuration file out of the test.
  spec.argv = {platform::settings::RcloneProgram(),
               "serve",
               "webdav",
               folder,
               "--addr",
               "127.0.0.1:0",
               "--config",
               "/dev/null"};
  spec.env = {"RCLONE_USER=" + user, "RCLONE_PASS=" + pass};
  auto server = std::unique_ptr<WebDavServer>(new WebDavServer);
  auto url = StartAnnounced(spec, "WebDav Server started on ", &server->child_);
  if (!url.ok()) return url.err;
  server->url_ = url.value;
  return server;
}

bool S3Server::Installed(std::string* why, bool* required) {
  const char* want = std::getenv("VELMORA_REQUIRE_S3RVER");
  *required = want != nullptr && std::string_view(want) == "1";
  if (access(S3RVER_PATH, X_OK) == 0) return true;
  *why = std::string("s3rver is not installed at ") + S3RVER_PATH +
         " (scripts/bootstrap.sh installs it)";
  if (*required) *why += "; VELMORA_REQUIRE_S3RVER=1 requires it";
  return false;
}

platform::Result<std::unique_ptr<S3Server>> S3Server::Start(const std::string& folder,
                                                            const std::string& bucket) {
  // The exec makes s3rver take over the shell's process, so signals to the child reach it
  // directly. $0 is S3RVER_PATH and "$@" the arguments from "-d" on, quoted so that a folder name
  // with spaces stays whole.
  ChildSpec spec;
  // s3rver announces its address on standard output; the child's pipe is standard error.
  spec.argv = {
      "/bin/sh", "-c", R"(exec "$0" "$@" >&2)", S3RVER_PATH, "-d", folder, "-a", "127.0.0.1",
      "-p",      "0",  "--configure-bucket",    bucket};
  auto server = std::unique_ptr<S3Server>(new S3Server);
  auto address = StartAnnounced(spec, "listening on ", &server->child_);
  if (!address.ok()) return address.err;
  server->endpoint_ = "http://" + address.value;
  return server;
}

// An unreadable stat file means gone here, whereas AllThreadsStopped takes it as not yet stopped.
bool Gone(pid_t pid) {
  const char state = ProcState("/proc/" + std::to_string(pid) + "/stat");
  return state == '\0' || state == 'Z' || state == 'X';
}

bool Reaped(pid_t pid) {
  const std::filesystem::path entry = "/proc/" + std::to_string(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  // A zombie keeps its /proc entry until its parent waits for it, so this can outlast Gone.
  // Nothing here reaps; if no one else does, the wait times out.
  while (std::filesystem::exists(entry, ec)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace rclone_fs::engine::testing
