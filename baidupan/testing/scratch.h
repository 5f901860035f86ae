// The project's test helpers, under the names the Baidu client's tests use.
#pragma once

#include "tests/support/scratch.h"

namespace baidupan::testing {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteFile;

}  // namespace baidupan::testing
