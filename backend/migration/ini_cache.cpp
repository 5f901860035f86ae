/*
 * Keeps parsed files by path and hands back the kept object while the file's identity on disk
 * still matches. Load and Save both refresh the entry, and Save also notes the path so that the
 * destructor can flush it. Callers share one object, so an edit made after Load is visible to
 * later loads even before Save.
 */
#include "backend/migration/ini_cache.h"

#include <algorithm>

namespace migration {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  // Nanoseconds are compared too, or a rewrite of equal size within the same second could pass as
  // unchanged.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

IniCache::~IniCache() {
  // The files are complete on disk for every reader already; this makes them durable.
  for (const std::string& path : unsynced_) {
    platform::IgnoreError(platform::ini::SyncToDisk(path),
                          "the saved file is in place; only its durability is at stake");
  }
}

platform::Result<std::shared_ptr<platform::ini::File>> IniCache::Load(
    const std::string& path, platform::ini::LoadFailure* failure, platform::Links links,
    platform::ini::Reader reader) {
  // Taken before parsing: if the file is replaced in between, the entry holds the older identity
  // and the next Load parses again.
  struct stat identity {};
  // A link swapped in since the last load is another file: it is loaded, and refused, anew.
  const bool exists = (links == platform::Links::kRefuse ? ::lstat(path.c_str(), &identity)
                                                          : ::stat(path.c_str(), &identity)) == 0;
  if (exists) {
    auto it = entries_.find(path);
    if (it != entries_.end() && SameFile(it->second.identity, identity)) return it->second.file;
  }
  auto loaded = platform::ini::File::Load(path, failure, links, reader);
  if (!loaded.ok()) return loaded.err;
  auto file = std::make_shared<platform::ini::File>(std::move(loaded.value));
  if (exists) entries_[path] = Entry{identity, file};
  return file;
}

platform::Error IniCache::Save(const std::string& path, std::shared_ptr<platform::ini::File> file) {
  if (platform::Error err = file->Save(path, platform::ini::File::Durability::kDeferred)) {
    // The object may hold edits that never reached the disk, so the next Load must not return it.
    entries_.erase(path);
    return err;
  }
  struct stat identity {};
  if (::stat(path.c_str(), &identity) != 0) {
    entries_.erase(path);
    return {};
  }
  entries_[path] = Entry{identity, std::move(file)};
  // Listed once per path: ten saves of one file still lead to a single flush.
  if (std::find(unsynced_.begin(), unsynced_.end(), path) == unsynced_.end()) {
    unsynced_.push_back(path);
  }
  return {};
}

}  // namespace migration
