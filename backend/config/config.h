// File names of the version-3 state, relative to the install root (or the working directory).
#pragma once

namespace config {

inline constexpr const char* DB_PATH = "velmorad.db";
inline constexpr const char* RCLONE_CONFIG_PATH = "rclone.conf";

}  // namespace config
