// What the three tools' mains share: the command line and the stop on a failed step.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace cmd {

// Parses the one option -appRoot (exits on -h or a bad command line) and returns its value.
std::string ParseAppRoot(int argc, char** argv);

// Stops the tool with "<step> error: <text>" when `err` is an error.
void StopOnError(const platform::Error& err, std::string_view step);

}  // namespace cmd
