// The process's standard log: the default log through which the engine adapter writes its
// messages (for example the link of an OAuth authorisation). Each message becomes one line,
// prefixed with the local date and time ("2006/01/02 15:04:05 "), written to the log's output.
//
// The output is process-wide and can be swapped; it starts as standard error. An output is called
// with whole lines, possibly from several threads at once, and must not log itself. All functions
// are safe to call from any thread.
#pragma once

#include <fmt/core.h>

#include <functional>
#include <string_view>

namespace platform::stdlog {

// Takes one whole line, its newline included.
using Output = std::function<void(std::string_view line)>;

// Writes `message` as one line (a newline is added unless it ends with one).
void Print(std::string_view message);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// Makes `output` the log's output and returns the one it replaces. Lines being written at that
// moment may still reach the previous output.
Output SetOutput(Output output);

// The output that writes to standard error (the starting one).
Output StandardError();

}  // namespace platform::stdlog
