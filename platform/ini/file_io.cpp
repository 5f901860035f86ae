// Loading and the atomic save of an INI file. The save never leaves a half-written file at the
// path (platform/file's atomic save).
#include <errno.h>

#include "platform/file.h"
#include "platform/ini/ini.h"

namespace platform::ini {
namespace {

Result<std::string> ReadText(const std::string& path, LoadFailure* failure, Links links) {
  int open_errno = 0;
  Result<std::string> text = ReadWholeFile(path, File::kMaxFileBytes, &open_errno, links);
  if (!text.ok()) {
    *failure = open_errno == ENOENT ? LoadFailure::kNotExist : LoadFailure::kUnreadable;
  }
  return text;
}

}  // namespace

Result<File> File::Load(const std::string& path, LoadFailure* failure, Links links,
                         Reader reader) {
  LoadFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = LoadFailure::kNone;
  Result<std::string> text = ReadText(path, failure, links);
  if (!text.ok()) return text.err;
  Result<File> file = Parse(text.value, path, reader);
  if (!file.ok()) *failure = LoadFailure::kInvalid;
  return file;
}

void File::RemoveStaleTemporaries(const std::string& path) {
  platform::RemoveStaleTemporaries(path);
}

Error SyncToDisk(const std::string& path) { return platform::SyncToDisk(path); }

Error File::Save(const std::string& path, Durability durability) const {
  Result<std::string> text = SerializeExact();
  if (!text.ok()) return Error::New("save " + path + ": " + text.err.text());
  // The file holds cloud tokens and secret keys: readable by its owner alone when new.
  return SaveAtomically(path, text.value, 0600, durability == Durability::kSynced);
}

}  // namespace platform::ini
