// The configuration dialogue that precedes the creation of a remote.
#pragma once

#include <map>
#include <string>

#include "rclone_fs/engine/create.h"
#include "rclone_fs/engine/registry.h"

namespace rclone_fs::engine {

using Parameters = std::map<std::string, std::string>;

// Runs the configuration dialogue of backend `type` for the new remote `name` (the entry's
// configuration callback, as the store may have wrapped it) and gives the parameters to create it
// with: `params`, and for an OAuth backend what the authorisation brought (RunOAuthFlow): the
// token, the keys the dialogue set (pcloud's "hostname"), the client ID and secret when the
// device sends its own, and the answers to the engine's own questions that follow a token
// ("config_refresh_token" = "false"; for drive also "config_change_team_drive" = "false").
// A backend without a dialogue (or no such backend) gives `params` unchanged. Errors: a failed
// step, a step that asks a question (this adapter answers none), a failed authorisation.
Result<Parameters> RunConfigDialogue(const Context& ctx, const std::string& name,
                                     const std::string& type, const Parameters& params);

// Creates remote `name` on backend `type`: the dialogue above, then the engine's creation with
// the parameters it gave (CreateRemote with `opt`). A backend whose dialogue goes on after the
// token (onedrive asks the provider for the drives and offers the first) takes the defaults.
// A name, key or value that CheckConfigText refuses fails before the dialogue starts.
Error CreateRemoteInteractive(const Context& ctx, const std::string& name, const std::string& type,
                              const Parameters& params, const CreateOptions& opt = {});

}  // namespace rclone_fs::engine
