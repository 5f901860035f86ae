// A call stack captured cheaply as raw return addresses and symbolised only when printed.
#pragma once

#include <array>
#include <string>

namespace platform {

class StackTrace {
 public:
  // Captures the caller's stack, leaving out `skip` frames above the caller.
  static StackTrace Capture(int skip = 0);
  // One line per frame: "function (file:line)" where debug information allows, else the address.
  std::string Symbolise() const;

 private:
  static constexpr int kMaxFrames = 32;
  std::array<void*, kMaxFrames> pcs_{};
  int size_ = 0;
};

}  // namespace platform
