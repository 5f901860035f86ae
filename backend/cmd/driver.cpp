#include "backend/cmd/driver.h"

#include <vector>

#include "platform/flags/flags.h"
#include "platform/stop.h"

namespace cmd {

std::string ParseAppRoot(int argc, char** argv) {
  std::vector<platform::flags::StringFlag> flags{{"appRoot", "Velmora安装目录", ""}};
  platform::flags::ParseOrExit(flags, argc, argv);
  return flags[0].value;
}

void StopOnError(const platform::Error& err, std::string_view step) {
  if (err) platform::Stop(std::string(step) + " error: " + err.text());
}

}  // namespace cmd
