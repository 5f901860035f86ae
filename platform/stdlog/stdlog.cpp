#include "platform/stdlog/stdlog.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace platform::stdlog {
namespace {

struct State {
  std::mutex mu;
  Output output = StandardError();
};

State& S() {
  static State* state = new State;  // lives as long as the process: logging in exit paths works
  return *state;
}

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

}  // namespace

Output StandardError() {
  return [](std::string_view line) {
    IgnoreError(WriteAll(STDERR_FILENO, line, "standard error"),
                "a log has nowhere to report its own failure");
  };
}

void Print(std::string_view message) {
  std::string line = Stamp();
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  Output output;
  {
    std::lock_guard lock(S().mu);
    output = S().output;
  }
  // Called without the lock, so that an output may take locks of its own (a capture does).
  output(line);
}

Output SetOutput(Output output) {
  std::lock_guard lock(S().mu);
  Output previous = std::move(S().output);
  S().output = output ? std::move(output) : StandardError();
  return previous;
}

}  // namespace platform::stdlog
