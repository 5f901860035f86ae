#include "backend/migration/ini_cache.h"

#include <algorithm>

namespace migration {
namespace {

IniCache* current = nullptr;  // the tools run their steps on one thread

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

IniCache::Scope::Scope() {
  if (current == nullptr) {
    current = new IniCache();
    owner_ = true;
  }
}

IniCache::Scope::~Scope() {
  if (owner_) {
    // The files are complete on disk for every reader already; this makes them durable.
    for (const std::string& path : current->unsynced_) (void)platform::ini::SyncToDisk(path);
    delete current;
    current = nullptr;
  }
}

platform::Result<std::shared_ptr<platform::ini::File>> IniCache::Load(
    const std::string& path, platform::ini::LoadFailure* failure) {
  struct stat identity {};
  const bool exists = ::stat(path.c_str(), &identity) == 0;
  if (current != nullptr && exists) {
    auto it = current->entries_.find(path);
    if (it != current->entries_.end() && SameFile(it->second.identity, identity)) {
      return it->second.file;
    }
  }
  auto loaded = platform::ini::File::Load(path, failure);
  if (!loaded.ok()) return loaded.err;
  auto file = std::make_shared<platform::ini::File>(std::move(loaded.value));
  if (current != nullptr && exists) current->entries_[path] = Entry{identity, file};
  return file;
}

platform::ini::File::Durability IniCache::SaveDurability() {
  return current != nullptr ? platform::ini::File::Durability::kDeferred
                            : platform::ini::File::Durability::kSynced;
}

void IniCache::Forget(const std::string& path) {
  if (current != nullptr) current->entries_.erase(path);
}

void IniCache::Saved(const std::string& path, std::shared_ptr<platform::ini::File> file) {
  if (current == nullptr) return;
  struct stat identity {};
  if (::stat(path.c_str(), &identity) != 0) {
    current->entries_.erase(path);
    return;
  }
  current->entries_[path] = Entry{identity, std::move(file)};
  if (std::find(current->unsynced_.begin(), current->unsynced_.end(), path) ==
      current->unsynced_.end()) {
    current->unsynced_.push_back(path);
  }
}

}  // namespace migration
