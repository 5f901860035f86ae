#include "backend/cmd/startup.h"

#include "backend/api/errors.h"

namespace cmd {

void StartUp() {
  api::Init();
}

}  // namespace cmd
