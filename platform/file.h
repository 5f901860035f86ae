// Opening the files the tools read from an installation they do not control.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/fd.h"

namespace platform {

// Opens `path` read-only, following symbolic links, without ever waiting: a fifo would block the
// open or every read, and a device or socket may never end, so these are refused with
// "open <path>: not a regular file". A folder opens (its reads then fail with EISDIR). An open
// failure is "open <path>: <errno text>", its errno also given in `*open_errno` when asked for
// (0 otherwise).
Result<Fd> OpenForReading(const std::string& path, int* open_errno = nullptr);

}  // namespace platform
