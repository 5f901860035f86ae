#include "utils/cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace utils {
namespace {

// Closes a descriptor once, ignoring EINTR (on Linux the descriptor is released even then).
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Starts the program with `out` as its standard output and error. Returns the child's pid, or -1
// when it could not be started (posix_spawnp reports exec failures, PATH lookup included).
pid_t Spawn(const Cmd& cmd, int out) {
  if (cmd.args.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // The HTTP client has this process ignore SIGPIPE; the child gets the default back.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  pid_t pid = -1;
  if (posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO) == 0) {
    // The caller's `env` is deliberately ignored: the child gets the process environment.
    if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads until end of input. A read error ends the reading early; the caller then closes the
// pipe so the child cannot block on a full one.
void ReadAll(int fd, std::string& buffer) {
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// True when the child exited with status 0.
bool WaitSucceeded(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

platform::Error RunCmd(const Cmd& cmd) {
  std::string buffer;
  int fds[2];
  // O_CLOEXEC keeps both ends out of children that other threads start meanwhile; the dup2 in
  // our own child clears it on its copies 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return platform::Error::Coded({}, buffer);
  int read_end = fds[0];
  int write_end = fds[1];

  pid_t pid = Spawn(cmd, write_end);
  CloseFd(write_end);  // only the child may hold a writer, so EOF comes when it is done
  if (pid < 0) {
    CloseFd(read_end);
    return platform::Error::Coded({}, buffer);
  }
  ReadAll(read_end, buffer);
  CloseFd(read_end);
  if (WaitSucceeded(pid)) return {};
  return platform::Error::Coded({}, buffer);
}

}  // namespace utils
