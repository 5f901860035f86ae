/*
 * Gives tests a folder and environment changes that undo themselves, and runs child programs. Run
 * and Start both build a Command in the parent, fork, and have the child call Exec; Start returns
 * the pid at once, while Run reads two pipes until both close and then reaps the child. The
 * environment is copied when the Command is built, so a ScopedEnv alive at that moment reaches the
 * child.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/velmora-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so the pattern holds the real path from
  // here on.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so that everything goes.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // is_directory follows links, so the link test keeps a folder outside the scratch tree from
    // being changed. The rights are added while the iterator still stands on the folder, before
    // increment tries to open it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The walk yields what lies below the root, not the root itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Kept as a string of its own, since a later setenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {

// A program to run, prepared before the fork: the child only redirects, changes folder and
// executes (no allocation after a fork in a process that may have other threads).
struct Command {
  Command(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& cwd, std::optional<std::pair<uid_t, gid_t>> user = std::nullopt)
      : args_(args), cwd_(cwd), user_(user) {
    // An entry of `env` replaces the inherited variable of the same name.
    auto overridden = [&](std::string_view entry) {
      // "PATH=/bin" gives "PATH"; an entry without '=' counts as a name as a whole.
      std::string_view name = entry.substr(0, entry.find('='));
      for (const auto& e : env) {
        if (std::string_view(e).substr(0, e.find('=')) == name) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) env_.emplace_back(*e);
    }
    env_.insert(env_.end(), env.begin(), env.end());
    // Pointers are taken once args_ and env_ are complete: growing either vector later could move
    // its strings and leave these dangling.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }

  // In the child: standard input from /dev/null, output to `out` and `err`, then the program.
  [[noreturn]] void Exec(int out, int err) {
    // The copies made by dup2 lack close-on-exec, so 1 and 2 survive execve while the pipe ends
    // they came from close.
    dup2(out, 1);
    dup2(err, 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) _exit(127);
    // The user id changes last, because without root's rights the groups could no longer be
    // changed.
    if (user_ &&
        (setgroups(0, nullptr) != 0 || setgid(user_->second) != 0 || setuid(user_->first) != 0)) {
      _exit(126);
    }
    execve(argv_[0], argv_.data(), envp_.data());
    // _exit leaves alone the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }

 private:
  std::vector<std::string> args_, env_;
  std::string cwd_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  std::vector<char*> argv_, envp_;
};

}  // namespace

pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd) {
  Command command(args, env, cwd);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    command.Exec(null_fd, null_fd);
  }
  return pid;
}

RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& cwd) {
  return Run(args, RunOptions{env, cwd});
}

RunResult Run(const std::vector<std::string>& args, const RunOptions& options) {
  Command command(args, options.env, options.cwd, options.user);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) command.Exec(out_pipe[1], err_pipe[1]);
  // While the parent held a write end, the reads below would never see end of input.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  // Both pipes are served in one loop: a child blocked on a full error pipe would never finish its
  // output, and the other way round.
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.timeout.count() > 0 && !result.timed_out) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);  // the pipes close when it is gone
        result.timed_out = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    // A time-out or an interrupted poll goes round again, where the time left is worked out
    // afresh.
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // A bare name such as "a.txt" has no parent folder to create.
  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace testsupport
