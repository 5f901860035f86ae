// Runs the tools' start-up and reports what it left behind, for the start-up test:
//   coded=<code number of ErrConnNotFound>
//   engine=<configuration path the engine was pointed at> child=<pid of a running engine, 0>
// and writes one record through the task model's logger on standard error.
#include <cstdio>

#include "backend/api/conn/model/store.h"
#include "backend/api/errors.h"
#include "backend/api/task/model/manager.h"
#include "backend/cmd/startup.h"
#include "rclone_fs/engine/engine.h"

int main() {
  cmd::StartUp();
  std::printf("coded=%lld\nengine=%s child=%d store=%d\n",
              static_cast<long long>(api::ErrConnNotFound.code().number),
              rclone_fs::engine::ConfigPath().c_str(),
              static_cast<int>(rclone_fs::engine::ChildPid()),
              api::conn::model::store != nullptr ? 1 : 0);
  api::task::model::log.Error("probe", {{"name", "t"}});
  return 0;
}
