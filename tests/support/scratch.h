// Per-test scratch folders, scoped environment variables and program runs for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;  // killed when its time was up
};

struct RunOptions {
  std::vector<std::string> env;  // extra "NAME=value" entries
  std::string cwd;               // empty: the caller's
  // Runs the program as this user id and group id, without supplementary groups (needs root).
  std::optional<std::pair<uid_t, gid_t>> user;
  // Kills the program (SIGKILL) when it runs longer; 0: no limit.
  std::chrono::milliseconds timeout{0};
};

// Runs `args` (args[0] is a path) with extra "NAME=value" environment entries, in `cwd` when set,
// and captures both output streams.
RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& cwd = {});
RunResult Run(const std::vector<std::string>& args, const RunOptions& options);

// Starts `args` as Run does, with both output streams going to /dev/null, and returns the
// child's process id at once (the caller waits for it).
pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& cwd = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace testsupport
