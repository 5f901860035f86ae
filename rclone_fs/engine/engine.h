// The sync engine: our adapter over the rclone program.
//
// The engine is process-wide. Nothing of it runs until the first operation that needs it: then one
// `rclone rcd` child is started (see process.h), listening on 127.0.0.1 with an ephemeral port and
// with a user name and password drawn at random and handed over through its environment; every
// request carries those credentials. The child ends with the process.
//
// Setting the configuration path starts nothing, so programs that only set it (the migration
// tools) run where rclone is not installed; the operations that need the engine then fail with an
// error naming the program.
//
// All functions are safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/context/context.h"
#include "platform/error.h"

namespace rclone_fs::engine {

using Json = nlohmann::json;
using platform::Error;
using platform::Result;
using platform::context::Context;

// Prepares the engine for use as a library. Starts nothing; calling it again does nothing.
void Initialise();

// Points the engine at its configuration file. A relative path is made absolute against the
// working directory of this moment. Starts nothing; an engine child already running is ended and
// the next operation starts one on the new file. An error when the path cannot be made absolute.
Error SetConfigPath(const std::string& path);
// The absolute configuration path, or the empty text when none was set.
std::string ConfigPath();

// One remote-control call: `method` is the path ("operations/list"), `input` its JSON object.
// Starts the child on first need; it waits for the start of a child, or for another call's probe
// of a child that stopped answering in time, no longer than `ctx` allows. The engine's failures
// come back with the engine's own text (as EngineText gives it); an ended `ctx` aborts the request
// and gives the context's error. A `ctx` without a deadline gets the default one
// (settings::EngineCallTimeout), which gives "context deadline exceeded"; the connection of an
// aborted request is dropped, never reused.
Result<Json> Call(const Context& ctx, const std::string& method, const Json& input);

// A long call (a copy, a move): runs `method` as a job of the engine and follows it until it
// ends, giving what Call would have given. Its total time is bounded by `ctx` only; it fails with
// "context deadline exceeded" when the job makes no progress (bytes, checks, transfers, deletes,
// renames) for settings::EngineIdleTimeout, or when the engine does not answer while it is
// followed. A job abandoned because `ctx` ended or it stalled is stopped.
Result<Json> Transfer(const Context& ctx, const std::string& method, const Json& input);

// Reads bytes [offset, offset + length) of file `path` of the remote `remote` ("name:root") and
// appends them to `out` (fewer at the end of the file). `length` < 0 reads to the end. Bounded by
// `ctx` in total, and by settings::EngineIdleTimeout for each wait on the engine ("context
// deadline exceeded").
Error ReadRange(const Context& ctx, const std::string& remote, const std::string& path,
                int64_t offset, int64_t length, std::string* out);

// An error with a text of the engine's own (a reply, a log line), which may echo a remote's name
// or a path: as it is when it prints as it is, else quoted and escaped (platform::Quote), so that
// no line break or control sequence of it reaches our messages.
Error EngineText(std::string_view text);

// Counters for tests and measurements: requests sent to the engine since the process started.
uint64_t RequestCount();
// The pid of the running engine child, or 0 when none runs.
pid_t ChildPid();
// The loopback port of the running engine child, or 0 when none runs.
int ListenPort();

}  // namespace rclone_fs::engine
