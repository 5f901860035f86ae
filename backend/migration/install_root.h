// The install root (-appRoot) and every file and folder the tools use under it: those of the
// version-2 installation they read and those of the version-3 layout they write. Each tool's
// main builds one from its command line and hands it to the steps; no step spells a path of its
// own. A value, read-only after construction.
//
// Paths are joined and cleaned lexically (platform::JoinPath), nothing is looked up on disk. An
// empty root is the working directory: the paths are then relative ("config/velmoraDB").
#pragma once

#include <string>
#include <string_view>

namespace migration {

class InstallRoot {
 public:
  explicit InstallRoot(std::string root) : root_(std::move(root)) {}

  const std::string& path() const { return root_; }
  // The root as a folder to open: "." for an empty root.
  std::string Folder() const { return root_.empty() ? "." : root_; }
  // Any name under the root; an empty root leaves it relative.
  std::string Join(std::string_view relative) const;

  // Version 2.
  std::string V2Config() const { return Join("config/Velmora.conf"); }
  // The 2.1 and 2.2 databases always; 2.0's unless V2Config names another.
  std::string V2Database() const { return Join("config/velmoraDB"); }
  // The engine sections of the version-2 links.
  std::string V2EngineLinks() const { return Join("etc/velmora.conf"); }
  // The Baidu token files of 2.0 links, and the Baidu token sources (JSON) of 2.1 and 2.2 links.
  std::string V2BaiduTokens() const { return Join("token"); }
  std::string V2BaiduTokenSources() const { return Join("scripts/baidu_netdisk/config"); }
  static constexpr std::string_view kV2TaskLogs = "log/VelmoraTaskLog/Velmora";
  std::string V2TaskLogs() const { return Join(kV2TaskLogs); }

  // Version 3.
  std::string Database() const;
  std::string EngineConfig() const;
  static constexpr std::string_view kLogs = "log";
  std::string Logs() const { return Join(kLogs); }
  // The token file of a Baidu connection, by its storage name ("baidut-….conf").
  std::string BaiduTokenFile(std::string_view storage_name) const { return Join(storage_name); }
  // Keeps two runs on one installation apart.
  std::string LockFile() const { return Join(".velmora-migration.lock"); }

 private:
  std::string root_;
};

}  // namespace migration
