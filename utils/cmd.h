// Running an external program and collecting what it prints.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace utils {

// An external command: `args[0]` is the program (looked up on PATH when it has no "/"), the rest
// are its arguments. No shell is involved. `env` is not used: the command always runs with a
// copy of this process's environment (see RunCmd).
struct Cmd {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// Runs `cmd` and waits for it to end. Standard output and standard error go to one buffer in the
// order their bytes arrive; standard input is /dev/null; the working folder is the process's own;
// the environment is a copy of the process's current one, whatever `cmd.env` holds.
// Returns nothing when the command started and exited with status 0 (the output is discarded).
// Otherwise - start failure, non-zero status, or death by signal - returns a coded error with no
// code and no inner error whose text is the captured output (empty when it never started); the
// cause itself is not reported. Blocks the calling thread; calls share nothing and may run
// concurrently. Never logs, never retries.
platform::Error RunCmd(const Cmd& cmd);

}  // namespace utils
