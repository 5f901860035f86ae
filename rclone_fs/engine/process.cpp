#include "rclone_fs/engine/process.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <queue>

#include "platform/quote.h"
#include "platform/settings.h"

extern char** environ;

namespace rclone_fs::engine {
namespace {

using platform::Error;

constexpr size_t kTailLines = 200;
constexpr unsigned kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC

// The one thread that forks children. PR_SET_PDEATHSIG fires when the thread that forked a child
// ends, so children must come from a thread that lives as long as the process; it is never joined
// (the object is leaked on purpose) and ends with the process.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* spawner = new Spawner;
    return *spawner;
  }

  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.push([&task] { task(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::queue<std::function<void()>> jobs_;
};

// Inherited variables a child never sees: rclone and the cloud libraries it embeds read theirs as
// configuration (RCLONE_VERBOSE=1 stops rcd from starting, AWS_CA_BUNDLE breaks every s3 remote),
// and ours carry this program's settings and secrets.
bool Withheld(std::string_view name) {
  return name.starts_with("RCLONE_") || name.starts_with("AWS_") || name.starts_with("VELMORA_");
}

// The environment of a child: ours without the withheld variables, with `extra` replacing entries
// of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (Withheld(name)) continue;
    bool replaced = false;
    for (const auto& x : extra) {
      if (x.compare(0, name.size() + 1, std::string(name) + "=") == 0) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct ErrorSink {
  int child_end = -1;  // the child's standard error
  int our_end = -1;    // what we read it from
  Error err;
};

ErrorSink PipeSink() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {.err = Error::FromErrno("pipe", errno)};
  return {.child_end = fds[1], .our_end = fds[0]};
}

// An unlinked file: nothing is left behind, whoever ends first.
ErrorSink FileSink() {
  std::string base = platform::settings::Get("TMPDIR", "/tmp");
  if (base.empty()) base = "/tmp";
  std::string path = base + "/velmora-child-XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC | O_APPEND);
  if (fd < 0) return {.err = Error::FromErrno("cannot make a log file in " + base, errno)};
  unlink(path.c_str());
  // A second open file description: reading must not move the child's offset.
  int reader = open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) {
    int e = errno;
    close(fd);
    return {.err = Error::FromErrno("cannot read a log file in " + base, e)};
  }
  return {.child_end = fd, .our_end = reader};
}

struct Forked {
  pid_t pid = -1;
  int stderr_fd = -1;
  Error err;
};

// Runs on the spawner thread. Between fork and exec only async-signal-safe calls are made.
Forked ForkExec(const ChildSpec& spec) {
  std::vector<std::string> env = ChildEnvironment(spec.env);
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ErrorSink sink = spec.stderr_to_file ? FileSink() : PipeSink();
  if (!sink.err.ok()) return {.err = sink.err};
  int err_pipe[2] = {sink.our_end, sink.child_end}, exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close(err_pipe[0]);
    close(err_pipe[1]);
    return {.err = Error::FromErrno("pipe", e)};
  }
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent is already gone
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);  // the HTTP client has this process ignore it; the child must not
    setpgid(0, 0);  // a signal to our process group (a terminal's ^C) reaches us, not the child
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
    }
    dup2(err_pipe[1], 2);
    int exec_fd = exec_pipe[1];
    // Nothing but 0, 1 and 2 survives the exec (the report pipe closes on a successful exec).
    syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
    execvpe(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!write(exec_fd, &e, sizeof e);
    _exit(127);
  }
  int fork_errno = errno;
  close(err_pipe[1]);
  close(exec_pipe[1]);
  if (devnull >= 0) close(devnull);
  if (pid < 0) {
    close(err_pipe[0]);
    close(exec_pipe[0]);
    return {.err = Error::FromErrno("fork", fork_errno)};
  }
  int exec_errno = 0;
  ssize_t got;
  do {
    got = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  close(exec_pipe[0]);
  if (got == sizeof exec_errno) {
    close(err_pipe[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {.err = Error::FromErrno(fmt::format("cannot start program \"{}\"", spec.argv[0]),
                                    exec_errno)};
  }
  return {.pid = pid, .stderr_fd = err_pipe[0], .err = {}};
}

}  // namespace

platform::Result<std::unique_ptr<Child>> Child::Start(const ChildSpec& spec) {
  if (spec.argv.empty()) return Error::New("no program to start");
  Forked forked = Spawner::Get().Run([&spec] { return ForkExec(spec); });
  if (!forked.err.ok()) return forked.err;
  std::unique_ptr<Child> child(new Child);
  child->pid_ = forked.pid;
  child->program_ = spec.argv[0];
  child->reader_ = std::thread([c = child.get(), fd = forked.stderr_fd,
                                file = spec.stderr_to_file] { c->ReadLoop(fd, file); });
  return child;
}

Child::~Child() {
  if (!Exited()) {
    Signal(SIGTERM);
    if (!WaitFor(std::chrono::seconds(3))) Signal(SIGKILL);
  }
  if (reader_.joinable()) reader_.join();
}

bool Child::Ended() {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

// Reads standard error line by line until the child closes it (a pipe) or ends (a file, read
// again after each pause), then reaps the child.
void Child::ReadLoop(int fd, bool from_file) {
  std::string partial;
  char buf[4096];
  bool last_read = false;
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && from_file && !last_read) {
      // What was written before the end was seen is still read, once.
      last_read = Ended();
      if (!last_read) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    size_t start = 0, nl;
    std::vector<std::string> lines;
    while ((nl = partial.find('\n', start)) != std::string::npos) {
      lines.push_back(partial.substr(start, nl - start));
      start = nl + 1;
    }
    partial.erase(0, start);
    if (!lines.empty()) {
      std::lock_guard lock(mu_);
      for (auto& line : lines) {
        lines_.push_back(std::move(line));
        ++lines_seen_;
        if (lines_.size() > kTailLines) lines_.pop_front();
      }
      cv_.notify_all();
    }
  }
  close(fd);
  // Wait without reaping first, so that Signal (under the lock) never hits a recycled pid.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!partial.empty()) lines_.push_back(partial);
  exited_ = true;
  status_ = status;
  cv_.notify_all();
}

platform::Result<std::string> Child::WaitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  uint64_t checked = lines_seen_ - lines_.size();
  while (true) {
    uint64_t first = lines_seen_ - lines_.size();
    for (uint64_t i = std::max(checked, first); i < lines_seen_; ++i) {
      const std::string& line = lines_[i - first];
      if (match(line)) return line;
    }
    checked = lines_seen_;
    if (exited_) {
      lock.unlock();
      Error why = ExitError();
      return why.ok() ? Error::New(fmt::format("{} ended early", program_)) : why;
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && lines_seen_ == checked &&
        !exited_) {
      return Error::New(fmt::format("{} did not start within {} ms", program_, timeout.count()));
    }
  }
}

platform::Error Child::ExitError() {
  std::lock_guard lock(mu_);
  if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return {};
  std::string how = WIFSIGNALED(status_)
                        ? fmt::format("was killed by signal {}", WTERMSIG(status_))
                        : fmt::format("exited with status {}", WEXITSTATUS(status_));
  std::string tail;
  // The child's own lines, one to a line of the text.
  for (size_t i = lines_.size() > 5 ? lines_.size() - 5 : 0; i < lines_.size(); ++i) {
    tail += "\n" + platform::QuoteIfUnprintable(lines_[i]);
  }
  return Error::New(fmt::format("{} {}{}", program_, how, tail));
}

platform::Error Child::Wait() {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return exited_; });
  }
  return ExitError();
}

bool Child::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return exited_; });
}

bool Child::Exited() {
  std::lock_guard lock(mu_);
  return exited_;
}

void Child::Signal(int sig) {
  std::lock_guard lock(mu_);
  if (!exited_) kill(pid_, sig);  // not yet reaped: the pid still names our child
}

std::string Child::StderrTail() {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& line : lines_) out += line + "\n";
  return out;
}

}  // namespace rclone_fs::engine
