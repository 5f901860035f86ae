// A regular expression fixed at start-up and compiled at its first use: compiling costs more than
// the rest of a tool's start-up, and most runs never match anything.
#pragma once

#include <mutex>
#include <regex>
#include <string>

namespace platform {

class LazyRegex {
 public:
  // Sets the pattern (ECMAScript syntax); call before the first use.
  void Set(std::string pattern) { pattern_ = std::move(pattern); }
  const std::string& pattern() const { return pattern_; }

  // The compiled expression; thread-safe.
  const std::regex& operator*() const {
    std::call_once(once_, [this] { regex_ = std::regex(pattern_, std::regex::ECMAScript); });
    return regex_;
  }

 private:
  std::string pattern_;
  mutable std::once_flag once_;
  mutable std::regex regex_;
};

}  // namespace platform
