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
    if (state == '\0' || std::string_view("TZX").find(state) == std::string_view::npos) {
      return false;
    }
    any = true;
  }
  return !ec && any;
}

}  // namespace

bool StopAndWait(pid_t pid) {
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
  spec.argv = {platform::settings::RcloneProgram(),
               "serve",
               "webdav",
               folder,
               "--addr",
               "127.0.0.1:0",
               "--config",
               "/dev/null"};
  spec.env = {"RCLONE_USER=" + user, "RCLONE_PASS=" + pass};
  auto child = Child::Start(spec);
  if (!child.ok()) return child.err;
  constexpr std::string_view kStarted = "WebDav Server started on ";
  auto line = child.value->WaitForLine(
      [&](const std::string& l) { return l.find(kStarted) != std::string::npos; },
      std::chrono::seconds(20));
  if (!line.ok()) return line.err;
  auto server = std::unique_ptr<WebDavServer>(new WebDavServer);
  server->url_ = line.value.substr(line.value.find(kStarted) + kStarted.size());
  server->child_ = std::move(child.value);
  return server;
}

bool Gone(pid_t pid) {
  const char state = ProcState("/proc/" + std::to_string(pid) + "/stat");
  return state == '\0' || state == 'Z' || state == 'X';
}

bool Reaped(pid_t pid) {
  const std::filesystem::path entry = "/proc/" + std::to_string(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (std::filesystem::exists(entry, ec)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace rclone_fs::engine::testing
