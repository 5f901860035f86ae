/*
 * Records return addresses now and looks up their names later. Capture only copies addresses;
 * Symbolise gives each one to libbacktrace, which reports back through OnPcInfo into a Frame. An
 * address that yields no function name is printed as it is.
 */
#include "platform/stack.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// libbacktrace's state is created once per process and is thread-safe after that.
backtrace_state* State() {
  static backtrace_state* state = backtrace_create_state(nullptr, /*threaded=*/1, nullptr, nullptr);
  return state;
}

// __cxa_demangle allocates its result with malloc, hence std::free. Names it cannot demangle, such
// as C functions, are returned unchanged.
std::string Demangle(const char* name) {
  if (name == nullptr) return "??";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Frame {
  std::string* out;
  bool found = false;
};

// Called once per function inlined at the address, so one address can add several lines. Returning
// 0 asks for the next.
int OnPcInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
  auto* frame = static_cast<Frame*>(data);
  if (function == nullptr) return 0;
  frame->found = true;
  *frame->out += fmt::format("  {} ({}:{})\n", Demangle(function), file ? file : "??", line);
  return 0;
}

void OnError(void*, const char*, int) {}

}  // namespace

StackTrace StackTrace::Capture(int skip) {
  StackTrace trace;
  // Eight spare slots: with `skip` up to 7, a deep stack still fills kMaxFrames.
  std::array<void*, kMaxFrames + 8> raw{};
  int n = backtrace(raw.data(), static_cast<int>(raw.size()));
  int first = std::min(n, skip + 1);  // leave out Capture itself
  for (int i = first; i < n && trace.size_ < kMaxFrames; ++i) trace.pcs_[trace.size_++] = raw[i];
  return trace;
}

std::string StackTrace::Symbolise() const {
  std::string out;
  for (int i = 0; i < size_; ++i) {
    auto pc = reinterpret_cast<uintptr_t>(pcs_[i]) - 1;  // a return address points past the call
    Frame frame{&out};
    if (State() != nullptr) backtrace_pcinfo(State(), pc, OnPcInfo, OnError, &frame);
    if (!frame.found) out += fmt::format("  {}\n", pcs_[i]);
  }
  return out;
}

}  // namespace platform
