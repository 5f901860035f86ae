#include "rclone_fs/engine/oauth_create.h"

#include <fmt/core.h>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/create.h"
#include "rclone_fs/engine/fs.h"
#include "rclone_fs/engine/oauth_flow.h"

namespace rclone_fs::engine {

Result<Parameters> RunConfigDialogue(const Context& ctx, const std::string& name,
                                     const std::string& type, const Parameters& params) {
  // Without such a backend there is no dialogue: the engine's creation gives its own refusal.
  auto entry = Find(type);
  ConfigFunc config = entry.ok() ? entry.value->Config() : ConfigFunc();
  if (!config) return params;
  // No section exists yet: what the dialogue sets stays in the map until the remote is created.
  ConfigMap m("", params);
  auto out = config(ctx, name, m, ConfigIn{});
  if (!out.ok()) return out.err;
  const ConfigOut* step = out.value.get();
  if (step == nullptr || !step->OAuth) {
    if (step != nullptr && !step->Error.empty()) return Error::New(step->Error);
    if (step != nullptr && step->Option) {
      return Error::New(fmt::format("backend {} asked \"{}\", which creation cannot answer", type,
                                    step->Option->Name));
    }
    return m.Values();
  }
  auto token = RunOAuthFlow(ctx, *step->OAuth);
  if (!token.ok()) return token.err;
  Parameters result = m.Values();
  result["token"] = token.value;
  result["config_refresh_token"] = "false";
  if (type == "drive") result["config_change_team_drive"] = "false";
  if (const auto& c = step->OAuth->OAuth2Config; c && !c->ClientID.empty()) {
    // Later refreshes must use the client that obtained the token.
    result["client_id"] = c->ClientID;
    if (!c->ClientSecret.empty()) result["client_secret"] = c->ClientSecret;
  }
  return result;
}

Error CreateRemoteInteractive(const Context& ctx, const std::string& name, const std::string& type,
                              const Parameters& params, const CreateOptions& opt) {
  // CreateRemote refuses these as well, but only after the whole authorisation.
  if (Error err = CheckConfigText(name, params); !err.ok()) return err;
  auto parameters = RunConfigDialogue(ctx, name, type, params);
  if (!parameters.ok()) return parameters.err;
  return CreateRemote(ctx, name, type, parameters.value, opt);
}

}  // namespace rclone_fs::engine
