// Stopping the process: the message on standard error, the call stack after it, exit status 2.
// Nothing written before is undone; buffered standard output is flushed first.
#pragma once

#include <string_view>

namespace platform {

[[noreturn]] void Stop(std::string_view message);

}  // namespace platform
