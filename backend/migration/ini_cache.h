// Within one connection step every link reloads "etc/velmora.conf" and "rclone.conf". A cache,
// in force while the step runs, hands back the file loaded before as long as the file on disk is
// the same one (device, inode, size, modification time), so a step over many links does not
// parse the same files again and again.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini/ini.h"

namespace migration {

class IniCache {
 public:
  // Installs a cache for the life of the object (one step); nested scopes share the outer one.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    bool owner_ = false;
  };

  // Loads `path`, from the cache when the file is unchanged; without a scope, always loads.
  // A caller that changes the file must then call Saved or Forget.
  static platform::Result<std::shared_ptr<platform::ini::File>> Load(
      const std::string& path, platform::ini::LoadFailure* failure = nullptr);
  // How a file changed within a step is saved: flushed to disk once, when the step ends, and at
  // every save when no step is running.
  static platform::ini::File::Durability SaveDurability();
  // Records that `file` was just saved to `path`.
  static void Saved(const std::string& path, std::shared_ptr<platform::ini::File> file);
  // Drops what is known of `path` (a changed copy that could not be saved).
  static void Forget(const std::string& path);

 private:
  struct Entry {
    struct stat identity {};
    std::shared_ptr<platform::ini::File> file;
  };
  std::map<std::string, Entry> entries_;
  std::vector<std::string> unsynced_;  // saved with deferred flushes
};

}  // namespace migration
