/*
 * Until Init() runs, the generator has its default seed and the pattern is empty.
 */
#include "utils/utils.h"

#include <chrono>
#include <cstdint>

namespace utils {

std::mt19937_64 seededRand;
std::regex fileCreateTimeExp;

void Init() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  seededRand.seed(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()));
  // `.` does not match a line feed, so group 1 ends with its line.
  fileCreateTimeExp = std::regex(R"( Birth: (.*)\n)", std::regex::ECMAScript);
}

}  // namespace utils
