// Within one connection step every link reloads "etc/velmora.conf" and "rclone.conf". The step's
// cache hands back the file loaded before as long as the file on disk is the same one (device,
// inode, size, modification time), so a step over many links does not parse the same files again
// and again. Files saved through it are flushed to disk once, when the cache ends.
//
// Owned by one step on one thread, for the step's duration.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/ini/ini.h"

namespace migration {

class IniCache {
 public:
  IniCache() = default;
  ~IniCache();  // flushes the files saved through the cache
  IniCache(const IniCache&) = delete;
  IniCache& operator=(const IniCache&) = delete;

  // Loads `path` (read by `reader`, File::Load), from the cache when the file is unchanged. A
  // caller that changes the file must then call Save. A path is always loaded with one reader.
  // With Links::kRefuse a symbolic link at `path` is never read.
  platform::Result<std::shared_ptr<platform::ini::File>> Load(
      const std::string& path, platform::ini::LoadFailure* failure = nullptr,
      platform::Links links = platform::Links::kFollow,
      platform::ini::Reader reader = platform::ini::Reader::kOwn);
  // Saves `file` to `path` with the flush left for the end of the cache, and keeps it as the
  // file loaded from there; after a failure nothing is kept of `path`.
  platform::Error Save(const std::string& path, std::shared_ptr<platform::ini::File> file);

 private:
  struct Entry {
    struct stat identity {};
    std::shared_ptr<platform::ini::File> file;
  };
  std::map<std::string, Entry> entries_;
  std::vector<std::string> unsynced_;  // saved with deferred flushes
};

}  // namespace migration
