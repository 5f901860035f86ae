/*
 * Turns the engine's `config/providers` reply into RegInfo entries on first use and answers
 * lookups from that list afterwards. Find and Backends both go through Load, which hands out
 * shared pointers, so a replaced open function or configuration callback is seen by later readers
 * of the entry. One mutex guards the list; another in each entry guards its replaceable parts.
 * DefaultNewFs, the open function an entry starts with, asks the engine about a remote and wraps
 * the answer in an Fs.
 */
#include "rclone_fs/engine/registry.h"

#include <fmt/core.h>

#include <atomic>

#include "platform/json_text.h"
#include "rclone_fs/engine/fs.h"
#include "rclone_fs/engine/oauth_backends.h"

namespace rclone_fs::engine {
namespace {

using platform::JsonTextField;

// A missing key or a value of another type, such as the string "true", counts as false.
bool Flag(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

Option ParseOption(const Json& o) {
  Option opt;
  opt.Name = JsonTextField(o, "Name");
  opt.Help = JsonTextField(o, "Help");
  opt.Provider = JsonTextField(o, "Provider");
  opt.DefaultStr = JsonTextField(o, "DefaultStr");
  opt.Type = JsonTextField(o, "Type");
  opt.Required = Flag(o, "Required");
  opt.IsPassword = Flag(o, "IsPassword");
  opt.Advanced = Flag(o, "Advanced");
  auto examples = o.find("Examples");
  if (examples != o.end() && examples->is_array()) {
    for (const auto& e : *examples) {
      opt.Examples.push_back(
          {JsonTextField(e, "Value"), JsonTextField(e, "Help"), JsonTextField(e, "Provider")});
    }
  }
  return opt;
}

struct Registry {
  std::mutex mu;
  bool loaded = false;
  std::vector<std::shared_ptr<RegInfo>> entries;
};

Registry& R() {
  // Never deleted, so entries stay usable while other static objects are destroyed at exit.
  static Registry* registry = new Registry;  // process-wide, like the engine
  return *registry;
}

Result<std::vector<std::shared_ptr<RegInfo>>> Load() {
  Registry& r = R();
  std::lock_guard lock(r.mu);
  if (r.loaded) return r.entries;
  // The lock is held across this call, so threads that arrive during the first load wait for it
  // instead of asking again. A failure leaves `loaded` false, and the next caller retries.
  auto reply = Call(Context(), "config/providers", Json::object());
  if (!reply.ok()) return reply.err;
  // A missing key becomes null here and fails the array test below.
  const Json& providers = reply.value["providers"];
  if (!providers.is_array()) return Error::New("engine gave no list of providers");
  for (const auto& p : providers) {
    std::vector<Option> options;
    if (auto it = p.find("Options"); it != p.end() && it->is_array()) {
      for (const auto& o : *it) options.push_back(ParseOption(o));
    }
    auto entry =
        std::make_shared<RegInfo>(JsonTextField(p, "Name"), JsonTextField(p, "Description"),
                                  JsonTextField(p, "Prefix"), std::move(options));
    entry->SetConfig(OAuthBackendConfig(entry->Name));
    r.entries.push_back(std::move(entry));
  }
  r.loaded = true;
  return r.entries;
}

}  // namespace

RegInfo::RegInfo(std::string name, std::string description, std::string prefix,
                 std::vector<Option> options)
    : Name(std::move(name)),
      Description(std::move(description)),
      Prefix(std::move(prefix)),
      Options(std::move(options)),
      new_fs_(DefaultNewFs) {}

// Gives a copy, so the caller can run the function after the lock is released, whatever SetNewFs
// does meanwhile.
NewFsFunc RegInfo::NewFs() const {
  std::lock_guard lock(mu_);
  return new_fs_;
}

void RegInfo::SetNewFs(NewFsFunc fn) {
  std::lock_guard lock(mu_);
  new_fs_ = std::move(fn);
}

ConfigFunc RegInfo::Config() const {
  std::lock_guard lock(mu_);
  return config_;
}

void RegInfo::SetConfig(ConfigFunc fn) {
  std::lock_guard lock(mu_);
  config_ = std::move(fn);
}

bool RegInfo::MarkOnce(const std::string& tag) {
  std::lock_guard lock(mu_);
  return marks_.insert(tag).second;
}

Result<std::shared_ptr<RegInfo>> Find(const std::string& name) {
  auto entries = Load();
  if (!entries.ok()) return entries.err;
  for (const auto& e : entries.value) {
    // The empty test keeps Find("") from matching the first backend without a prefix.
    if (e->Name == name || (!e->Prefix.empty() && e->Prefix == name)) return e;
  }
  return Error::New(fmt::format("didn't find backend called \"{}\"", name));
}

Result<std::vector<std::shared_ptr<RegInfo>>> Backends() { return Load(); }

Result<FsPtr> DefaultNewFs(const Context& ctx, const std::string& name, const std::string& root,
                           ConfigMap& m) {
  if (Error err = m.WriteError(); !err.ok()) return err;
  // The engine keeps the remotes it built by their text and would hand back one built from an
  // older configuration; an opening of its own, told apart by a parameter that no backend reads,
  // makes every open read the configuration as it is now.
  static std::atomic<uint64_t> openings = 0;
  // For name "gd" and root "docs" the first opening gives "gd,velmora_open=1:docs"; fetch_add
  // returns the old count, hence the + 1. Without a name the root is passed unchanged.
  std::string handle =
      name.empty() ? root
                   : fmt::format("{},velmora_open={}:{}", name, openings.fetch_add(1) + 1, root);
  auto info = Call(ctx, "operations/fsinfo", {{"fs", handle}});
  if (!info.ok()) return info.err;
  return std::make_shared<Fs>(name, root, std::move(handle), std::move(info.value));
}

}  // namespace rclone_fs::engine
