/*
 * Brings up the libraries and models the tools rely on, one Init call after another; StartUp
 * returns nothing, so callers have no result to check.
 */
#include "backend/cmd/startup.h"

#include "backend/api/conn/model/store.h"
#include "backend/api/errors.h"
#include "backend/api/task/model/manager.h"
#include "baidupan/conf/cnf.h"
#include "baidupan/log/log.h"
#include "linux/linux_lib.h"
#include "utils/utils.h"

namespace cmd {

void StartUp() {
  baidupan::conf::Init();
  baidupan::log::Init();
  api::Init();
  api::task::model::Init();
  linux_lib::Init();
  utils::Init();
  api::conn::model::Init();
}

}  // namespace cmd
