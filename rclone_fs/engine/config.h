// The engine's configuration file, read and written through the engine (rclone keeps its own
// file). Each call is one engine request and starts the engine if needed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rclone_fs/engine/engine.h"

namespace rclone_fs::engine {

// The engine writes a remote's name, keys and values into its file as they stand: a line break
// there would add keys or sections, and a NUL cuts the value for other readers. Every path that
// hands texts to the engine's configuration checks them here first. The error names the remote
// or the key, never the value (it may be a password).
Error CheckConfigText(const std::string& name, const std::map<std::string, std::string>& keys);

// The value of `key` in section `section`; the empty text when the section or the key is missing.
Result<std::string> ConfigGetValue(const std::string& section, const std::string& key);
// All keys of a section (empty when it is missing).
Result<std::map<std::string, std::string>> ConfigGetSection(const std::string& section);
// The section names in file order.
Result<std::vector<std::string>> ConfigListSections();
// Removes the remote's section and saves the file; a missing remote is no error.
Error ConfigDeleteRemote(const std::string& name);
// Sets `key` = `value` in the remote's section exactly as given (no obscuring) and saves the file.
// Refused as CheckConfigText refuses.
Error ConfigSetValue(const std::string& name, const std::string& key, const std::string& value);

}  // namespace rclone_fs::engine
