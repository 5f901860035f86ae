// Creating a remote in the engine's configuration, through the remote-control API's
// config/create (never a command line: passwords and keys would show in the process list).
#pragma once

#include <map>
#include <string>

#include "rclone_fs/engine/engine.h"

namespace rclone_fs::engine {

struct CreateOptions {
  // Obscure every password option of the backend. Without it the engine obscures only values
  // that do not already read as obscured, and stores a password that happens to read so (a long
  // one of letters and digits) as it is, to be revealed into something else later.
  bool obscure = false;
};

// Creates remote `name` on backend `type` with the backend options `parameters` (text values)
// and saves the configuration file. The backend's dialogue runs without prompting: what it would
// ask must be in `parameters` (an OAuth backend's token and the answers that follow it), and a
// question it still puts is answered with the engine's own default (AnswerWithDefaults, as
// onedrive's choice of drive). The engine's refusal comes back with its own text. A name, key or
// value that CheckConfigText refuses fails before anything reaches the engine. An answer that
// carries an error, a question without a default or a dialogue that keeps asking is a failure too;
// the section the engine has written by then (one of backend `type`) is deleted. Blocks for one
// engine request and one per question answered (two more on a failure), bounded by `ctx`.
Error CreateRemote(const Context& ctx, const std::string& name, const std::string& type,
                   const std::map<std::string, std::string>& parameters,
                   const CreateOptions& opt = {});

}  // namespace rclone_fs::engine
