// Reading the engine's log output, as its command runner hands it back.
#pragma once

#include <string>
#include <string_view>

namespace rclone_fs::engine {

// The last record of the engine's log output `out`, from the last line that starts with a log
// time ("2006/01/02 15:04:05 ") on, without the line breaks that end it: a name or path in it may
// hold line breaks of its own. The whole output when no line is stamped.
std::string LastLogRecord(std::string_view out);

}  // namespace rclone_fs::engine
