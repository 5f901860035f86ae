/*
 * Fills a buffer from getrandom, then spells it out as hex text.
 */
#include "rclone_fs/engine/random.h"

#include <fmt/core.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace rclone_fs::engine {

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  // One call may return fewer bytes than asked for.
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out;
  // Padded to two digits: 10 becomes "0a", not "a".
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace rclone_fs::engine
