#include "platform/stdlog/stdlog.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace platform::stdlog {
namespace {

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log has nowhere to report its own failure
    data.remove_prefix(static_cast<size_t>(n));
  }
}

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
  return [](std::string_view line) { WriteAll(STDERR_FILENO, line); };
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
