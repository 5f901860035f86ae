// Secrets drawn at random: credentials of the engine child, states of authorisations.
#pragma once

#include <cstddef>
#include <string>

namespace rclone_fs::engine {

// `bytes` bytes from the kernel's random source, in lower-case hex.
std::string RandomHex(size_t bytes);

}  // namespace rclone_fs::engine
