// Opened remotes (`Fs`), their listing entries (stored objects and folders), and the
// configuration handed to an open (`ConfigMap`).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/time.h"
#include "rclone_fs/engine/engine.h"
#include "rclone_fs/engine/registry.h"

namespace rclone_fs::engine {

// The four digest kinds of the view, by the engine's names.
inline constexpr const char* kMd5 = "md5";
inline constexpr const char* kSha1 = "sha1";
inline constexpr const char* kSha256 = "sha256";
inline constexpr const char* kCrc32 = "crc32";

// The error of a digest query for a kind the backend does not offer: "hash type not supported".
Error ErrHashUnsupported();

// The configuration of one remote during an open: the section's keys, and the options set on it.
class ConfigMap {
 public:
  ConfigMap(std::string name, std::map<std::string, std::string> section);

  const std::string& name() const { return name_; }
  std::optional<std::string> Get(const std::string& key) const;
  // The open sees `value` at once, and the engine records it in the remote's section of the
  // configuration file and saves the file. A failed write is kept for `WriteError`.
  void Set(const std::string& key, const std::string& value);
  Error WriteError() const;
  // Every key with its value, as the open (or a configuration dialogue) sees them now.
  std::map<std::string, std::string> Values() const;

 private:
  std::string name_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
  Error write_error_;
};

// One entry of a listing, as the remote reports it.
struct Entry {
  std::string path;  // relative to the remote's root, "/"-separated
  std::string name;
  int64_t size = 0;
  platform::Time mod_time;
  bool is_dir = false;
  std::optional<std::map<std::string, std::string>> hashes;  // when asked for
};

// A listing entry as a node of a virtual file system sees it.
class DirEntry {
 public:
  virtual ~DirEntry() = default;
  virtual std::string Remote() const = 0;  // path relative to the remote's root
};

class Object;
using ObjectPtr = std::shared_ptr<Object>;

// An opened remote. Cheap to share; every operation is a request to the engine.
class Fs : public std::enable_shared_from_this<Fs> {
 public:
  // `handle` is the text the engine knows this opening by (see DefaultNewFs).
  Fs(std::string name, std::string root, std::string handle, Json info);

  const std::string& Name() const { return name_; }
  const std::string& Root() const { return root_; }
  // "name:root", the text the engine knows the remote by.
  const std::string& String() const { return string_; }
  // The engine's text of `path` below the root (for calls that take a whole remote).
  std::string Sub(const std::string& path) const;
  // The engine's text of this opening.
  const std::string& Handle() const { return handle_; }
  // The digest kinds (of the four above) that the backend offers.
  const std::vector<std::string>& Hashes() const { return hashes_; }
  bool HashSupported(const std::string& kind) const;
  bool CanMoveDirs() const { return dir_move_; }

  Result<std::vector<Entry>> List(const Context& ctx, const std::string& dir) const;
  // The entry at `path`, with its digests when `with_hashes`; nothing when there is none.
  Result<std::optional<Entry>> Stat(const Context& ctx, const std::string& path,
                                    bool with_hashes) const;
  Result<std::map<std::string, std::string>> HashesOf(const Context& ctx,
                                                      const std::string& path) const;
  Error Mkdir(const Context& ctx, const std::string& dir) const;
  Error Rmdir(const Context& ctx, const std::string& dir) const;
  Error DeleteFile(const Context& ctx, const std::string& path) const;
  Error MoveFile(const Context& ctx, const std::string& from, const std::string& to) const;
  Error MoveDir(const Context& ctx, const std::string& from, const std::string& to) const;
  // Stores the local file `local_dir`/`local_name` at `path`, consuming the local file.
  Error PutLocalFile(const Context& ctx, const std::string& local_dir,
                     const std::string& local_name, const std::string& path) const;
  Error SetModTime(const Context& ctx, const std::string& path, platform::Time t) const;
  Error ReadRange(const Context& ctx, const std::string& path, int64_t offset, int64_t length,
                  std::string* out) const;

  ObjectPtr NewObject(const Entry& e);

 private:
  std::string name_, root_, string_, handle_;
  std::vector<std::string> hashes_;
  bool dir_move_ = false;
};

// A stored object: a file whose content the remote holds.
class Object : public DirEntry {
 public:
  Object(std::shared_ptr<const Fs> fs, Entry e);
  std::string Remote() const override { return entry_.path; }
  const Entry& entry() const { return entry_; }
  // The digest of `kind`: the hexadecimal text, or the empty text and ErrHashUnsupported() when
  // the backend does not offer that kind. The first query for an object without digests fetches
  // all offered kinds in one request.
  Result<std::string> Hash(const Context& ctx, const std::string& kind) const;

 private:
  std::shared_ptr<const Fs> fs_;
  Entry entry_;
  mutable std::mutex mu_;
  mutable std::optional<std::map<std::string, std::string>> hashes_;
};

// A folder entry.
class Directory : public DirEntry {
 public:
  explicit Directory(std::string path) : path_(std::move(path)) {}
  std::string Remote() const override { return path_; }

 private:
  std::string path_;
};

// Opens the remote text "name:root" (or a local path) through its backend's registry entry, so
// that replaced open functions run for every open in the process.
Result<FsPtr> NewFs(const Context& ctx, const std::string& remote);

}  // namespace rclone_fs::engine
