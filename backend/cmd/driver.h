// What the three tools' mains share: the command line, the stop on a failed step, and the run of
// the 2.1 and 2.2 tools.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "backend/migration/install_root.h"
#include "platform/db/db.h"
#include "platform/error.h"

namespace cmd {

// Parses the one option -appRoot (exits on -h or a bad command line) and returns its value.
std::string ParseAppRoot(int argc, char** argv);

// Stops the tool with "<step> error: <text>" when `err` is an error.
void StopOnError(const platform::Error& err, std::string_view step);

// The 2.1 and 2.2 tools: the same steps in the same order but for the version's databases and
// task step. Returns the exit status, or stops the tool at the first failed step.
struct FixedLayoutSteps {
  std::pair<platform::db::DbHandle, platform::db::DbHandle> (*prepare_db)(
      const migration::InstallRoot& root);
  platform::Error (*transform_tasks)(platform::db::DbHandle& v2, platform::db::DbHandle& v3);
};
int RunFixedLayoutTool(int argc, char** argv, const FixedLayoutSteps& steps);

}  // namespace cmd
