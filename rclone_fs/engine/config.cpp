/*
 * Turns each configuration operation into one engine call and its JSON reply into plain texts. A
 * single value is found by fetching its whole section, and a write passes the text check before
 * the engine is called. Nothing is cached here, so a read gives what the engine answers at that
 * moment.
 */
#include "rclone_fs/engine/config.h"

#include <fmt/core.h>

#include "platform/quote.h"

namespace rclone_fs::engine {
namespace {

bool BreaksALine(const std::string& text) {
  // The length 3 keeps the NUL in the set; a view made from the bare literal would end before it
  // and look for CR and LF only.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

Error CheckConfigText(const std::string& name, const std::map<std::string, std::string>& keys) {
  constexpr const char* kWhy = "holds a line break or a NUL byte";
  // The name goes first because the key's error quotes it, and each key goes before its value for
  // the same reason.
  if (BreaksALine(name)) return Error::New(fmt::format("the remote's name {}", kWhy));
  for (const auto& [key, value] : keys) {
    if (BreaksALine(key))
      return Error::New(fmt::format("a key of remote {} {}", platform::Quote(name), kWhy));
    if (BreaksALine(value)) {
      return Error::New(fmt::format("the value of {} {}", platform::Quote(key), kWhy));
    }
  }
  return {};
}

Result<std::map<std::string, std::string>> ConfigGetSection(const std::string& section) {
  auto reply = Call(Context(), "config/get", {{"name", section}});
  if (!reply.ok()) return reply.err;
  std::map<std::string, std::string> out;
  // A reply that is no object counts as an empty section, not as a failure.
  if (!reply.value.is_object()) return out;
  for (auto& [key, value] : reply.value.items()) {
    if (value.is_string()) out[key] = value.get<std::string>();
  }
  return out;
}

Result<std::string> ConfigGetValue(const std::string& section, const std::string& key) {
  auto keys = ConfigGetSection(section);
  if (!keys.ok()) return keys.err;
  auto it = keys.value.find(key);
  // A key stored with an empty value therefore looks the same as a missing one; only a failed
  // request gives an error.
  return it == keys.value.end() ? std::string() : it->second;
}

Result<std::vector<std::string>> ConfigListSections() {
  auto reply = Call(Context(), "config/listremotes", Json::object());
  if (!reply.ok()) return reply.err;
  std::vector<std::string> names;
  // On an object without "remotes" this adds a null member, which fails the array test below and
  // leaves the list empty.
  const Json& remotes = reply.value["remotes"];
  if (remotes.is_array()) {
    for (const auto& r : remotes) {
      if (r.is_string()) names.push_back(r.get<std::string>());
    }
  }
  return names;
}

Error ConfigDeleteRemote(const std::string& name) {
  return Call(Context(), "config/delete", {{"name", name}}).err;
}

Error ConfigSetValue(const std::string& name, const std::string& key, const std::string& value) {
  if (Error err = CheckConfigText(name, {{key, value}}); !err.ok()) return err;
  // A non-interactive update stores the key before the backend's configuration dialogue would ask
  // its first question; the question that comes back is not answered.
  Json input = {{"name", name},
                {"parameters", {{key, value}}},
                {"opt", {{"nonInteractive", true}, {"noObscure", true}}}};
  return Call(Context(), "config/update", input).err;
}

}  // namespace rclone_fs::engine
