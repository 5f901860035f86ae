// The backend registry: one entry per backend of the engine, read once from the engine's list of
// providers. Entries are process-wide and live for the life of the process; their open function
// and configuration callback can be replaced (each replacement is one step under the entry's lock,
// and callers that read the function get either the old or the new one).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rclone_fs/engine/engine.h"

namespace rclone_fs::engine {

class ConfigMap;
class Fs;
using FsPtr = std::shared_ptr<Fs>;

struct OptionExample {
  std::string Value;
  std::string Help;
  std::string Provider;
};

// One configuration option of a backend, as the engine describes it.
struct Option {
  std::string Name;
  std::string Help;
  std::string Provider;
  std::string DefaultStr;
  std::string Type;
  bool Required = false;
  bool IsPassword = false;
  bool Advanced = false;
  std::vector<OptionExample> Examples;
};

// Opens remote `name` at `root` with the remote's configuration `m`.
using NewFsFunc = std::function<Result<FsPtr>(const Context& ctx, const std::string& name,
                                              const std::string& root, ConfigMap& m)>;

// The interactive configuration of a backend (remote creation), step by step.
struct OAuth2Config {
  std::string ClientID;
  std::string ClientSecret;
  std::string AuthURL;
  std::string TokenURL;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
};
struct AuthResult {
  bool OK = false;
  std::string Code;
  std::map<std::string, std::string> Form;
};
using CheckAuthFn = std::function<Error(OAuth2Config& config, const AuthResult& auth)>;
struct OAuthOptions {
  std::shared_ptr<engine::OAuth2Config> OAuth2Config;
  CheckAuthFn CheckAuth;
};
struct ConfigIn {
  std::string State;
  std::string Result;
};
struct ConfigOut {
  std::string State;
  std::optional<engine::Option> Option;
  std::shared_ptr<OAuthOptions> OAuth;
  std::string Error;
  std::string Result;
};
using ConfigFunc = std::function<Result<std::shared_ptr<ConfigOut>>(
    const Context& ctx, const std::string& name, ConfigMap& m, const ConfigIn& in)>;

class RegInfo {
 public:
  RegInfo(std::string name, std::string description, std::string prefix,
          std::vector<Option> options);

  const std::string Name;
  const std::string Description;
  const std::string Prefix;
  const std::vector<Option> Options;

  NewFsFunc NewFs() const;
  void SetNewFs(NewFsFunc fn);
  ConfigFunc Config() const;  // empty when the backend has no dialogue of its own here
  void SetConfig(ConfigFunc fn);

  // Marks `tag` on the entry; true only for the first call with that tag. Lets a one-time
  // adjustment of the entry (a wrapped open function) be installed once per process.
  bool MarkOnce(const std::string& tag);

 private:
  mutable std::mutex mu_;
  NewFsFunc new_fs_;
  ConfigFunc config_;
  std::set<std::string> marks_;
};

// The entry of the backend called `name`, loading the registry on first use. An error when the
// engine has no such backend: "didn't find backend called \"<name>\"".
Result<std::shared_ptr<RegInfo>> Find(const std::string& name);
// Every entry, in the engine's order.
Result<std::vector<std::shared_ptr<RegInfo>>> Backends();

// The engine's own open function: records the options set on `m` during the open (already done
// by ConfigMap::Set), then asks the engine to build the remote.
Result<FsPtr> DefaultNewFs(const Context& ctx, const std::string& name, const std::string& root,
                           ConfigMap& m);

}  // namespace rclone_fs::engine
