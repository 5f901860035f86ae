// The hooks through which the connection model's storage operations tell the embedding program
// what happened, and their test seams. The hooks hold harmless defaults (they do nothing) until
// the embedding program replaces them, before any operation runs; they are only read afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "backend/api/conn/model/conn.h"
#include "platform/fs/fs.h"

namespace api::conn::model {

// Called by CalcCapacity's background task, on that task's thread, with the connection's ID and
// its available space in bytes.
extern std::function<void(int64_t id, int64_t availableSpace)> FuncUpdateConnAvaiableSpace;

// Called by WaitAuthorized, once, when it fails after the pending disk was found.
extern std::function<void(const Conn& conn)> FuncDeleteConn;

// Test seam: WaitAuthorized probes through the view this returns for its own (by default the
// view itself), so that a test can make single view operations fail.
extern std::function<platform::fs::FileSystemPtr(platform::fs::FileSystemPtr)> probeViewForTesting;

// Test seam: the CalcCapacity tasks still running.
int RunningCapacityTasks();

}  // namespace api::conn::model
