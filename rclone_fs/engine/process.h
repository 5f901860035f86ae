// Children of the engine: rclone programs started by this process.
//
// Every child is forked from one spawner thread that lives as long as the process, and asks the
// kernel (PR_SET_PDEATHSIG) to end it with SIGTERM when that thread dies, so no child outlives the
// process, whichever way the process ends. Children get no inherited descriptors besides standard
// input (/dev/null), standard output (/dev/null) and standard error (a pipe that this process
// drains, or a file it reads, keeping the last lines for diagnostics). Their environment is ours
// without any RCLONE_*, AWS_* or VELMORA_* variable (rclone reads the first two as configuration;
// the last are our own settings and secrets), plus what the `ChildSpec` adds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace rclone_fs::engine {

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  // Added to (or replacing in) the filtered environment, as "NAME=value". The way to hand a child
  // its secrets: never on the command line, which other users of the machine can read.
  std::vector<std::string> env;
  // Standard error goes to a file (unlinked at once, under $TMPDIR or /tmp) instead of a pipe,
  // for a child that must go on writing after this process died: on a pipe, its first line after
  // our end closed kills it with SIGPIPE.
  bool stderr_to_file = false;
};

class Child {
 public:
  // Starts the child. A program that cannot be executed is an error naming it.
  static platform::Result<std::unique_ptr<Child>> Start(const ChildSpec& spec);
  ~Child();  // kills the child if it still runs, and reaps it

  pid_t pid() const { return pid_; }

  // Waits until a line of standard error satisfies `match` and returns it; an error when the child
  // ends first or `timeout` passes.
  platform::Result<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                            std::chrono::milliseconds timeout);
  // Waits until the child has ended. Nothing for exit status 0, else an error with the status and
  // the last lines of standard error.
  platform::Error Wait();
  // Like Wait, but gives up after `timeout` (true when the child ended).
  bool WaitFor(std::chrono::milliseconds timeout);
  bool Exited();
  void Signal(int sig);
  // The last lines the child wrote on standard error.
  std::string StderrTail();

 private:
  Child() = default;
  void ReadLoop(int fd, bool from_file);
  bool Ended();  // the child has ended (not reaped yet)
  platform::Error ExitError();

  pid_t pid_ = -1;
  std::string program_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;  // the last lines of standard error
  uint64_t lines_seen_ = 0;
  bool exited_ = false;
  int status_ = 0;
  std::thread reader_;
};

}  // namespace rclone_fs::engine
