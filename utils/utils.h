// Start-up values of the utility library. Set by Init(), read-only afterwards; nothing guards
// them for concurrent use.
#pragma once

#include <random>
#include <regex>

namespace utils {

// Seeded with the start-up time in nanoseconds since the Unix epoch.
extern std::mt19937_64 seededRand;

// " Birth: (.*)\n": the "Birth:" line of a file-status listing; group 1 is the birth time.
extern std::regex fileCreateTimeExp;

// Sets the values above. Runs once at start-up, after linux_lib::Init(); cannot fail.
void Init();

}  // namespace utils
