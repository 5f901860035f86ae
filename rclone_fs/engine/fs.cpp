/*
 * Turns operations on an opened remote into JSON requests to the engine, and reads the replies
 * back into entries, digests and errors. NewFs is the way in: it splits the remote text, loads the
 * configuration section, finds the backend by the section's type and runs that backend's open
 * function. An Fs does not change after construction, so its methods need no lock; they name the
 * remote by its handle, or through Sub where a request takes a whole remote text. Objects keep
 * their Fs alive through a shared pointer and cache digests under their own mutex.
 */
#include "rclone_fs/engine/fs.h"

#include <fmt/core.h>

#include <ctime>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/log_record.h"

namespace rclone_fs::engine {
namespace {

// The order here is the order in which an Fs lists its digest kinds; a kind that is not here is
// dropped from replies.
constexpr const char* kKinds[] = {kMd5, kSha1, kSha256, kCrc32};

// Takes a field only when it is present with the expected JSON type, so a missing or odd value
// leaves the default (size 0, not a folder) instead of failing the listing. `hashes` is set,
// perhaps to an empty map, whenever the reply carries a "Hashes" object; unset means that no
// digests came.
Entry ParseEntry(const Json& item) {
  Entry e;
  if (auto it = item.find("Path"); it != item.end() && it->is_string()) e.path = *it;
  if (auto it = item.find("Name"); it != item.end() && it->is_string()) e.name = *it;
  if (auto it = item.find("Size"); it != item.end() && it->is_number_integer()) e.size = *it;
  if (auto it = item.find("IsDir"); it != item.end() && it->is_boolean()) e.is_dir = *it;
  if (auto it = item.find("ModTime"); it != item.end() && it->is_string()) {
    if (auto t = platform::ParseSqlite(it->get<std::string>())) e.mod_time = *t;
  }
  if (auto it = item.find("Hashes"); it != item.end() && it->is_object()) {
    std::map<std::string, std::string> hashes;
    for (const char* kind : kKinds) {
      if (auto h = it->find(kind); h != it->end() && h->is_string()) hashes[kind] = *h;
    }
    e.hashes = std::move(hashes);
  }
  return e;
}

// Joins with exactly one added slash where needed: "a" and "b" or "a/" and "b" both give "a/b". An
// empty side adds no slash, so a path at the root stays relative.
std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// The form `rclone touch --timestamp` reads: UTC, nanoseconds, no zone.
std::string TouchTime(platform::Time t) {
  time_t secs = static_cast<time_t>(t.seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The nanoseconds are padded to
  // nine digits: 0 seconds and 5 nanoseconds give 1970-01-01T00:00:00.000000005.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t.nanos);
}

}  // namespace

Error ErrHashUnsupported() {
  static const Error kErr = Error::New("hash type not supported");
  return kErr;
}

ConfigMap::ConfigMap(std::string name, std::map<std::string, std::string> section)
    : name_(std::move(name)), values_(std::move(section)) {}

std::optional<std::string> ConfigMap::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void ConfigMap::Set(const std::string& key, const std::string& value) {
  {
    // The lock is dropped before the engine call, so readers do not wait while the configuration
    // is saved. They can see the new value before that write succeeds, and also when it fails.
    std::lock_guard lock(mu_);
    values_[key] = value;
  }
  if (name_.empty()) return;  // a local path has no section
  Error err = ConfigSetValue(name_, key, value);
  std::lock_guard lock(mu_);
  // The first failure is the one kept; a later successful write does not clear it.
  if (!err.ok() && write_error_.ok()) write_error_ = err;
}

std::map<std::string, std::string> ConfigMap::Values() const {
  std::lock_guard lock(mu_);
  return values_;
}

Error ConfigMap::WriteError() const {
  std::lock_guard lock(mu_);
  return write_error_;
}

Fs::Fs(std::string name, std::string root, std::string handle, Json info)
    : name_(std::move(name)), root_(std::move(root)), handle_(std::move(handle)) {
  string_ = name_.empty() ? root_ : name_ + ":" + root_;
  if (auto it = info.find("Hashes"); it != info.end() && it->is_array()) {
    // Looping over kKinds on the outside gives `hashes_` a fixed order, whatever order the engine
    // replied in.
    for (const char* kind : kKinds) {
      for (const auto& h : *it) {
        if (h.is_string() && h.get<std::string>() == kind) hashes_.push_back(kind);
      }
    }
  }
  if (auto f = info.find("Features"); f != info.end() && f->is_object()) {
    if (auto d = f->find("DirMove"); d != f->end() && d->is_boolean()) dir_move_ = *d;
  }
}

std::string Fs::Sub(const std::string& path) const {
  if (path.empty()) return handle_;
  // Cuts the root off the end of the handle to keep whatever stands before it, so the handle must
  // end with `root_`. With handle "r:a/b", root "a/b" and path "c", the prefix is "r:" and the
  // result "r:a/b/c".
  std::string prefix = handle_.substr(0, handle_.size() - root_.size());
  return prefix + JoinPath(root_, path);
}

bool Fs::HashSupported(const std::string& kind) const {
  for (const auto& h : hashes_) {
    if (h == kind) return true;
  }
  return false;
}

Result<std::vector<Entry>> Fs::List(const Context& ctx, const std::string& dir) const {
  auto reply = Call(ctx, "operations/list",
                    {{"fs", handle_}, {"remote", dir}, {"opt", {{"noMimeType", true}}}});
  if (!reply.ok()) return reply.err;
  std::vector<Entry> out;
  // On a reply without "list" this yields null, which is no array, so the caller gets an empty
  // listing and no error.
  const Json& list = reply.value["list"];
  if (list.is_array()) {
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(ParseEntry(item));
  }
  return out;
}

Result<std::optional<Entry>> Fs::Stat(const Context& ctx, const std::string& path,
                                      bool with_hashes) const {
  Json opt = {{"noMimeType", true}};
  bool hashes = with_hashes && !hashes_.empty();
  if (hashes) {
    opt["showHash"] = true;
    opt["hashTypes"] = hashes_;
  }
  auto reply = Call(ctx, "operations/stat", {{"fs", handle_}, {"remote", path}, {"opt", opt}});
  if (!reply.ok()) return reply.err;
  const Json& item = reply.value["item"];
  if (!item.is_object()) return std::optional<Entry>();
  Entry e = ParseEntry(item);
  // An empty map, unlike an unset one, marks the digests as already asked for, so an Object built
  // from this entry does not request them again.
  if (with_hashes && !e.is_dir && !e.hashes) e.hashes.emplace();  // asked: none offered
  return std::optional<Entry>(std::move(e));
}

Result<std::map<std::string, std::string>> Fs::HashesOf(const Context& ctx,
                                                        const std::string& path) const {
  auto e = Stat(ctx, path, true);
  if (!e.ok()) return e.err;
  // Stat reports a missing path as success with no entry; here that becomes an error, since a
  // caller could not tell it from a file without digests.
  if (!e.value) return Error::New("object not found");
  return e.value->hashes.value_or(std::map<std::string, std::string>{});
}

Error Fs::Mkdir(const Context& ctx, const std::string& dir) const {
  return Call(ctx, "operations/mkdir", {{"fs", handle_}, {"remote", dir}}).err;
}

Error Fs::Rmdir(const Context& ctx, const std::string& dir) const {
  return Call(ctx, "operations/rmdir", {{"fs", handle_}, {"remote", dir}}).err;
}

Error Fs::DeleteFile(const Context& ctx, const std::string& path) const {
  return Call(ctx, "operations/deletefile", {{"fs", handle_}, {"remote", path}}).err;
}

Error Fs::MoveFile(const Context& ctx, const std::string& from, const std::string& to) const {
  return Transfer(ctx, "operations/movefile",
                  {{"srcFs", handle_}, {"srcRemote", from}, {"dstFs", handle_}, {"dstRemote", to}})
      .err;
}

Error Fs::MoveDir(const Context& ctx, const std::string& from, const std::string& to) const {
  // This request takes whole remotes rather than a remote and a path, so both folders are spelled
  // out with Sub.
  return Transfer(ctx, "sync/move",
                  {{"srcFs", Sub(from)},
                   {"dstFs", Sub(to)},
                   {"deleteEmptySrcDirs", true},
                   {"createEmptySrcDirs", true}})
      .err;
}

Error Fs::PutLocalFile(const Context& ctx, const std::string& local_dir,
                       const std::string& local_name, const std::string& path) const {
  // A move: on a local remote of the same file system it is a rename, elsewhere a copy that
  // consumes the staged file. The engine skips a move whose source looks unchanged (the same
  // size, and the same time or one it cannot compare) and only deletes the source; told to
  // ignore times, it always transfers, so a close always stores what was written.
  return Transfer(ctx, "operations/movefile",
                  {{"srcFs", local_dir},
                   {"srcRemote", local_name},
                   {"dstFs", handle_},
                   {"dstRemote", path},
                   {"_config", {{"IgnoreTimes", true}}}})
      .err;
}

Error Fs::SetModTime(const Context& ctx, const std::string& path, platform::Time t) const {
  // The remote-control API has no call that sets a modification time; its command runner runs
  // the engine's own touch, on the same configuration file.
  Json args = Json::array({"--no-create", "--timestamp=" + TouchTime(t), Sub(path)});
  Json input = {{"command", "touch"}, {"arg", args}};
  if (std::string config = ConfigPath(); !config.empty()) input["opt"] = {{"config", config}};
  auto reply = Call(ctx, "core/command", input);
  if (!reply.ok()) return reply.err;
  // The command can fail although the request itself succeeded. That failure shows only as a flag
  // in the reply, with the reason taken from the last log record of the command's output.
  if (auto e = reply.value.find("error"); e != reply.value.end() && e->is_boolean() && *e) {
    return EngineText(LastLogRecord(reply.value.value("result", "")));
  }
  return {};
}

Error Fs::ReadRange(const Context& ctx, const std::string& path, int64_t offset, int64_t length,
                    std::string* out) const {
  return engine::ReadRange(ctx, handle_, path, offset, length, out);
}

// Needs an Fs that is already owned by a shared_ptr; otherwise shared_from_this throws.
ObjectPtr Fs::NewObject(const Entry& e) { return std::make_shared<Object>(shared_from_this(), e); }

Object::Object(std::shared_ptr<const Fs> fs, Entry e) : fs_(std::move(fs)), entry_(std::move(e)) {
  if (entry_.hashes) hashes_ = entry_.hashes;
}

Result<std::string> Object::Hash(const Context& ctx, const std::string& kind) const {
  if (!fs_->HashSupported(kind)) return ErrHashUnsupported();
  // Held during the fetch too, so that simultaneous first queries lead to one request. A failed
  // fetch leaves `hashes_` unset, and the next query tries again.
  std::lock_guard lock(mu_);
  if (!hashes_) {
    auto fetched = fs_->HashesOf(ctx, entry_.path);
    if (!fetched.ok()) return fetched.err;
    hashes_ = std::move(fetched.value);
  }
  auto it = hashes_->find(kind);
  // An offered kind that this object lacks gives empty text without an error.
  return it == hashes_->end() ? std::string() : it->second;
}

Result<FsPtr> NewFs(const Context& ctx, const std::string& remote) {
  size_t colon = remote.find(':');
  // A colon marks a remote only when a name stands before it and no slash does: "r:a/b" is a
  // remote, while "a/b:c", ":x" and "a/b" are local paths.
  if (colon == std::string::npos || colon == 0 || remote.find('/') < colon) {
    ConfigMap m("", {});
    return DefaultNewFs(ctx, "", remote, m);  // a local path
  }
  std::string name = remote.substr(0, colon);
  std::string root = remote.substr(colon + 1);
  auto section = ConfigGetSection(name);
  if (!section.ok()) return section.err;
  auto type = section.value.find("type");
  if (type == section.value.end() || type->second.empty()) {
    return Error::New("didn't find section in config file");
  }
  auto entry = Find(type->second);
  if (!entry.ok()) return entry.err;
  // Moving the section out ends the use of `type`, so the backend lookup has to come first. `m`
  // lives only until this function returns; an open function must not keep a reference to it.
  ConfigMap m(name, std::move(section.value));
  NewFsFunc open = entry.value->NewFs();
  return open(ctx, name, root, m);
}

}  // namespace rclone_fs::engine
