/*
 * Writes the message and the call stack to standard error, then ends the process without running
 * destructors or exit handlers.
 */
#include "platform/stop.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/error.h"

namespace platform {

void Stop(std::string_view message) {
  std::cout.flush();
  std::fflush(stdout);
  std::string out(message);
  out += "\n\ncall stack:\n";
  out += CurrentStack(1);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace platform
