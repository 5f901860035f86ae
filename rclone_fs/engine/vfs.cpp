/*
 * Answers file and folder operations by laying the VFS's own records (files not stored yet,
 * folders made here, folder times, cached listings) over what the remote reports. Operations clean
 * their path and go through Lookup, which sets the precedence between those sources; a change then
 * calls the remote and afterwards updates the records and drops the affected listings under mu_.
 * Requests to the remote run without mu_, and since Lookup, MakeNode and Entries take that
 * non-recursive mutex themselves, they must be called without it. A write's `storing` mutex is
 * taken before mu_, as Rename does.
 */
#include "rclone_fs/engine/vfs.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>

#include "platform/path.h"
#include "rclone_fs/engine/handles.h"

namespace rclone_fs::engine {
namespace {

// The root is the empty string, so "a/b" gives "a", while "a" and "" both give "".
std::string Parent(const std::string& clean) {
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? std::string() : clean.substr(0, slash);
}

// The empty root gets no slash, which keeps the result a clean path usable as a map key.
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Whether `path` is `dir` or lies below it.
bool Inside(const std::string& path, const std::string& dir) {
  // The slash test keeps "ab" out of "a". Clean paths never start with a slash, so an empty `dir`
  // matches only itself, not the whole tree.
  return path == dir || (path.size() > dir.size() && path[dir.size()] == '/' &&
                         path.compare(0, dir.size(), dir) == 0);
}

// Moves the entries of `m` at or below `from` to the same places below `to`; `merge(kept,
// moved)` settles one that meets an entry already there.
template <typename Map, typename Merge>
void MoveKeys(Map& m, const std::string& from, const std::string& to, Merge merge) {
  // Entries are all taken out before any goes back. With `from` "a" and `to` "a/b", an entry put
  // back during the walk would match again.
  std::vector<typename Map::node_type> moved;
  for (auto it = m.begin(); it != m.end();) {
    // Extracting an entry invalidates its iterator, so the next one is taken first.
    auto next = std::next(it);
    if (Inside(it->first, from)) moved.push_back(m.extract(it));
    it = next;
  }
  for (auto& n : moved) {
    // From "d" to "e", the key "d/f" becomes "e" + "/f", and "d" itself becomes "e".
    n.key() = to + n.key().substr(from.size());
    auto placed = m.insert(std::move(n));
    // A refused insert hands the node back in `placed.node`, so the moved value is still there to
    // merge into the one that stayed.
    if (!placed.inserted) merge(placed.position->second, placed.node.mapped());
  }
}

// Matches part of the text, so the error is still recognised when the remote wraps it in more
// words.
bool DirNotFound(const Error& err) {
  return err.text().find("directory not found") != std::string::npos;
}

struct LiveVfs {
  std::mutex mu;
  std::vector<std::shared_ptr<Vfs>> all;
};

LiveVfs& Live() {
  // Never deleted, so no destructor runs at process exit while other threads may still be using a
  // VFS.
  static LiveVfs* live = new LiveVfs;  // VFSes are never shut down
  return *live;
}

std::mutex& CurrentMu() {
  static std::mutex mu;
  return mu;
}

// The reference may be used only while CurrentMu is held; the public functions copy in or out
// under it.
VfsOptions& Current() {
  static VfsOptions opt = DefaultVfsOptions();
  return opt;
}

Error Named(const char* text) { return Error::New(text); }

}  // namespace

// Each function keeps one static Error and returns copies of it, which is what lets callers test
// `err == NotExist()`. An error made afresh from the same text is no substitute.
#define VELMORA_VFS_ERROR(fn, text)        \
  Error fn() {                             \
    static const Error kErr = Named(text); \
    return kErr;                           \
  }
VELMORA_VFS_ERROR(NotExist, "file does not exist")
VELMORA_VFS_ERROR(Exist, "file already exists")
VELMORA_VFS_ERROR(NotEmpty, "directory not empty")
VELMORA_VFS_ERROR(IsDirectory, "is a directory")
VELMORA_VFS_ERROR(NotDirectory, "not a directory")
VELMORA_VFS_ERROR(ReadOnlyFs, "read only file system")
VELMORA_VFS_ERROR(NotImplemented, "function not implemented")
VELMORA_VFS_ERROR(Permission, "permission denied")
VELMORA_VFS_ERROR(BadDescriptor, "bad file descriptor")
VELMORA_VFS_ERROR(InvalidSeek, "invalid seek")
VELMORA_VFS_ERROR(Closed, "file already closed")
#undef VELMORA_VFS_ERROR

VfsOptions DefaultVfsOptions() {
  VfsOptions opt;
  opt.UID = static_cast<uint32_t>(getuid());
  opt.GID = static_cast<uint32_t>(getgid());
  return opt;
}

VfsOptions CurrentVfsOptions() {
  std::lock_guard lock(CurrentMu());
  return Current();
}

void SetCurrentVfsOptions(const VfsOptions& opt) {
  std::lock_guard lock(CurrentMu());
  Current() = opt;
}

// For example "../a//b/" becomes "a/b", and "" or "/" becomes "", the root.
std::string CleanPath(const std::string& path) {
  // Cleaned as if under the root, so ".." never climbs above it; then without the root's slash.
  return platform::CleanPath("/" + path).substr(1);
}

Node::Node(std::string path, Entry info, uint32_t mode, std::shared_ptr<engine::DirEntry> entry)
    : path_(std::move(path)), info_(std::move(info)), mode_(mode), entry_(std::move(entry)) {}

std::string Node::Name() const {
  size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::shared_ptr<Vfs> Vfs::New(const FsPtr& fs, const VfsOptions* opt) {
  VfsOptions options = opt != nullptr ? *opt : DefaultVfsOptions();
  LiveVfs& live = Live();
  // Held over both the search and the insertion, so two simultaneous calls for an equal remote
  // cannot each add a VFS.
  std::lock_guard lock(live.mu);
  for (const auto& v : live.all) {
    if (v->fs_->String() == fs->String() && v->opt_ == options) return v;
  }
  // The constructor is private, which rules out make_shared.
  auto v = std::shared_ptr<Vfs>(new Vfs(fs, options));
  live.all.push_back(v);
  return v;
}

Vfs::Vfs(FsPtr fs, VfsOptions opt) : fs_(std::move(fs)), opt_(std::move(opt)) {}

// `path` replaces whatever path and name the entry carried, since listing entries and view-only
// ones may come without the full path.
NodePtr Vfs::MakeNode(const std::string& path, const Entry& e) {
  Entry info = e;
  info.path = path;
  info.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::shared_ptr<engine::DirEntry> entry;
  uint32_t mode;
  if (info.is_dir) {
    // With DirPerms 0777 and Umask 022 the permission bits are 0755; FilePerms 0666 gives 0644 in
    // the same way.
    mode = ((opt_.DirPerms & ~opt_.Umask) & platform::fs::kModePerm) | platform::fs::kModeDir;
    std::lock_guard lock(mu_);
    // A time set through Chtimes outranks the one the remote reports.
    if (auto t = dir_times_.find(path); t != dir_times_.end()) info.mod_time = t->second;
    entry = std::make_shared<Directory>(path);
  } else {
    mode = (opt_.FilePerms & ~opt_.Umask) & platform::fs::kModePerm;
    entry = fs_->NewObject(info);
  }
  return std::make_shared<Node>(path, std::move(info), mode, std::move(entry));
}

Result<NodePtr> Vfs::Lookup(const std::string& path, bool with_hashes) {
  std::string p = CleanPath(path);
  // The root is taken to exist without asking the remote. This also ends the climb through parents
  // further down.
  if (p.empty()) {
    Entry root;
    root.is_dir = true;
    root.mod_time = platform::Time::Now();
    return MakeNode("", root);
  }
  std::string parent = Parent(p);
  // Copied out of the locked block because MakeNode locks mu_ again for folders.
  std::optional<Entry> cached;
  {
    std::lock_guard lock(mu_);
    // Checked first, as neither a listing nor the remote knows the file yet. The null entry in the
    // node is how Remove, Rename and Chtimes recognise such a file.
    if (auto it = pending_.find(p); it != pending_.end()) {
      Entry e;
      e.path = p;
      e.size = it->second.size;
      e.mod_time = it->second.mod_time;
      uint32_t mode = (opt_.FilePerms & ~opt_.Umask) & platform::fs::kModePerm;
      return std::make_shared<Node>(p, e, mode, nullptr);
    }
    auto listing = listings_.find(parent);
    // Goes before the listing, which may lack an empty folder that the remote does not keep.
    if (auto made = made_.find(p); made != made_.end()) {
      cached.emplace();
      cached->is_dir = true;
      cached->mod_time = made->second;
    } else if (listing != listings_.end() &&
               std::chrono::steady_clock::now() - listing->second.when < opt_.DirCacheTime) {
      // Strips the parent and its slash: for "a/b" the name starts at 2, for a top-level "b" at 0.
      auto it = listing->second.entries.find(p.substr(parent.empty() ? 0 : parent.size() + 1));
      // A listing within its time is taken as complete, so a missing name is answered without a
      // request.
      if (it == listing->second.entries.end()) return NotExist();
      cached = it->second;
    }
  }
  if (cached) return MakeNode(p, *cached);
  auto e = fs_->Stat(Context(), p, with_hashes);
  if (!e.ok()) {
    // Remotes report a path below a file in their own words; say what the folders say.
    auto up = Lookup(parent, false);
    if (!up.ok()) return up.err;
    if (!up.value->IsDir()) return NotDirectory();
    return e.err;
  }
  // Success without a value means that the remote holds nothing at this path.
  if (!e.value) return NotExist();
  return MakeNode(p, *e.value);
}

Result<NodePtr> Vfs::Stat(const std::string& path) { return Lookup(path, true); }

Result<std::map<std::string, Entry>> Vfs::Entries(const std::string& dir) {
  Fetch fetch;
  {
    std::lock_guard lock(mu_);
    auto it = listings_.find(dir);
    if (it != listings_.end() &&
        std::chrono::steady_clock::now() - it->second.when < opt_.DirCacheTime) {
      return it->second.entries;
    }
    // Registered in the same locked section that missed the cache, so a change made during the
    // request can mark it stale. The pointer is to a local, so it must be removed before this
    // function returns.
    fetching_.emplace(dir, &fetch);
  }
  auto list = fs_->List(Context(), dir);
  // Stays locked to the end: no change can slip in between the stale check and storing the
  // listing.
  std::lock_guard lock(mu_);
  for (auto [it, end] = fetching_.equal_range(dir); it != end; ++it) {
    // Several threads may be fetching the same folder, so the record is found by its address, not
    // by the key alone.
    if (it->second == &fetch) {
      fetching_.erase(it);
      break;
    }
  }
  if (!list.ok()) {
    if (!DirNotFound(list.err)) return list.err;
    // A folder made here and still empty is unknown to remotes that keep no empty folders.
    if (made_.count(dir) != 0) return std::map<std::string, Entry>();
    return NotExist();
  }
  Listing listing;
  listing.when = std::chrono::steady_clock::now();
  for (auto& e : list.value) {
    if (e.is_dir) made_.erase(Join(dir, e.name));  // the remote keeps it now
    // Copied first, as `e` is moved from in the same call that needs its name as the key.
    std::string name = e.name;
    listing.entries.emplace(std::move(name), std::move(e));
  }
  // A stale result still goes to this caller but is not cached. A DirCacheTime of zero or less
  // turns caching off.
  if (!fetch.stale && opt_.DirCacheTime > std::chrono::nanoseconds::zero()) {
    listings_[dir] = listing;
  }
  return listing.entries;
}

Result<std::vector<NodePtr>> Vfs::ReadDir(const std::string& dir) {
  std::string d = CleanPath(dir);
  auto node = Lookup(d, false);
  if (!node.ok()) return node.err;
  if (!node.value->IsDir()) return NotDirectory();
  auto entries = Entries(d);
  if (!entries.ok()) return entries.err;
  // Keyed by name, which sorts the result and lets a view-only node replace a listed one of the
  // same name.
  std::map<std::string, NodePtr> nodes;
  for (const auto& [name, e] : entries.value) nodes[name] = MakeNode(Join(d, name), e);
  // Only paths are gathered under the lock; the lookups follow after it is released, because they
  // take it themselves.
  std::vector<std::string> shown;  // by the view only: new files and folders
  {
    std::lock_guard lock(mu_);
    for (const auto& [path, info] : pending_) {
      if (Parent(path) == d) shown.push_back(path);
    }
    for (const auto& [path, when] : made_) {
      if (Parent(path) == d) shown.push_back(path);
    }
  }
  for (const auto& path : shown) {
    auto n = Lookup(path, false);
    // A path that was removed or renamed since it was gathered fails its lookup and is left out.
    if (n.ok()) nodes[n.value->Name()] = n.value;
  }
  std::vector<NodePtr> out;
  out.reserve(nodes.size());
  for (auto& [name, n] : nodes) out.push_back(std::move(n));
  return out;
}

void Vfs::ChangedLocked(const std::string& dir, bool below) {
  for (auto it = listings_.begin(); it != listings_.end();) {
    const bool hit = below ? Inside(it->first, dir) : it->first == dir;
    it = hit ? listings_.erase(it) : std::next(it);
  }
  // Requests under way cannot be recalled, so they are only marked; the thread that started each
  // one removes its record.
  for (auto& [folder, fetch] : fetching_) {
    if (below ? Inside(folder, dir) : folder == dir) fetch->stale = true;
  }
}

void Vfs::Forget(const std::string& dir) {
  std::lock_guard lock(mu_);
  ChangedLocked(dir);
}

// A file's size and time are cached in the listing of its folder, so that is the listing to drop.
void Vfs::ForgetParent(const std::string& path) { Forget(Parent(CleanPath(path))); }

Vfs::OpenWritePtr Vfs::OpenWriting(const std::string& path, bool created) {
  auto w = std::make_shared<OpenWrite>();
  w->path = path;
  w->created = created;
  std::lock_guard lock(mu_);
  if (created) {
    // Handles that create the same file share one record, and the count keeps it until the last of
    // them closes.
    auto& p = pending_[path];
    ++p.handles;
    p.mod_time = platform::Time::Now();
  }
  writes_.push_back(w);
  return w;
}

// Returns a copy made under the lock, because a rename can change the path at any moment.
std::string Vfs::PathOf(const OpenWrite& w) {
  std::lock_guard lock(mu_);
  return w.path;
}

void Vfs::SetPendingSize(const OpenWrite& w, int64_t size) {
  std::lock_guard lock(mu_);
  if (!w.created) return;
  // The record is gone if the file was removed while open; the size is then ignored.
  if (auto it = pending_.find(w.path); it != pending_.end()) it->second.size = size;
}

void Vfs::ClosedWriting(const OpenWritePtr& w) {
  std::lock_guard lock(mu_);
  if (w->created) {
    auto it = pending_.find(w->path);
    if (it != pending_.end() && --it->second.handles <= 0) pending_.erase(it);
    // Keeps a later SetPendingSize for this write from touching a record that now belongs to other
    // handles.
    w->created = false;
  }
  writes_.erase(std::remove(writes_.begin(), writes_.end(), w), writes_.end());
}

Error Vfs::RequireFolder(const std::string& dir) {
  auto node = Lookup(dir, false);
  if (!node.ok()) return node.err;
  return node.value->IsDir() ? Error() : NotDirectory();
}

Result<HandlePtr> Vfs::OpenFile(const std::string& path, int flags, uint32_t mode) {
  (void)mode;  // remotes keep no permission bits
  using namespace platform::fs;
  std::string p = CleanPath(path);
  int access = flags & kAccessMode;
  bool write = access != kReadOnly;
  // Creating and truncating change the remote even with read-only access, so they are refused as
  // well.
  if (opt_.ReadOnly && (write || (flags & (kCreate | kTruncate)) != 0)) return ReadOnlyFs();
  auto node = Lookup(p, true);
  // Only a missing file may go on to be created; other failures, such as a parent that is a file,
  // are returned as they are.
  if (!node.ok() && !(node.err == NotExist())) return node.err;
  if (!node.ok()) {
    if ((flags & kCreate) == 0) return NotExist();
    if (Error err = RequireFolder(Parent(p)); !err.ok()) return err;
    return NewWriteHandle(shared_from_this(), p, flags, nullptr);
  }
  // Tested before the folder check, so an exclusive create on an existing folder reports Exist,
  // not IsDirectory.
  if ((flags & kCreate) != 0 && (flags & kExclusive) != 0) return Exist();
  if (node.value->IsDir()) {
    if (write) return IsDirectory();
    return NewDirHandle(shared_from_this(), node.value);
  }
  // Read access with truncation still alters the file, so it gets a write handle.
  if (!write && (flags & kTruncate) == 0) return NewReadHandle(shared_from_this(), node.value);
  return NewWriteHandle(shared_from_this(), p, flags, node.value);
}

Error Vfs::Mkdir(const std::string& path, uint32_t mode) {
  (void)mode;  // remotes keep no permission bits
  std::string p = CleanPath(path);
  if (p.empty()) return Exist();
  if (opt_.ReadOnly) return ReadOnlyFs();
  auto node = Lookup(p, false);
  // Making a folder that exists succeeds; only a file in its place is an error.
  if (node.ok()) return node.value->IsDir() ? Error() : Exist();
  if (!(node.err == NotExist())) return node.err;
  if (Error err = RequireFolder(Parent(p)); !err.ok()) return err;
  Error err = fs_->Mkdir(Context(), p);
  std::lock_guard lock(mu_);
  // Recorded whether or not the remote keeps empty folders; a later listing of the parent that
  // shows the folder drops the record.
  if (err.ok()) made_[p] = platform::Time::Now();
  ChangedLocked(Parent(p));
  return err;
}

Error Vfs::MkdirAll(const std::string& path, uint32_t mode) {
  std::string p = CleanPath(path);
  if (p.empty()) return {};
  auto node = Lookup(p, false);
  if (node.ok()) return node.value->IsDir() ? Error() : NotDirectory();
  if (!(node.err == NotExist())) return node.err;
  // Climbs to the nearest existing folder, then creates downwards on the way back. For "deep/er"
  // with neither present, "deep" is made first and "er" after it.
  if (Error err = MkdirAll(Parent(p), mode); !err.ok()) return err;
  return Mkdir(p, mode);
}

Error Vfs::Remove(const std::string& path) {
  std::string p = CleanPath(path);
  if (p.empty()) return Permission();
  if (opt_.ReadOnly) return ReadOnlyFs();
  auto node = Lookup(p, false);
  if (!node.ok()) return node.err;
  if (node.value->DirEntry() == nullptr) {
    std::lock_guard lock(mu_);
    // The open handle keeps its entry in `writes_`; ClosedWriting copes with the pending record
    // being gone.
    pending_.erase(p);  // not stored yet: nothing to remove in the remote
    return {};
  }
  if (node.value->IsDir()) {
    // ReadDir rather than Entries, so that a file still being written here also counts as content.
    auto children = ReadDir(p);
    if (!children.ok()) return children.err;
    if (!children.value.empty()) return NotEmpty();
    Error err = fs_->Rmdir(Context(), p);
    std::lock_guard lock(mu_);
    if (made_.erase(p) != 0 && DirNotFound(err)) err = {};  // known to the view only
    ChangedLocked(p);
    ChangedLocked(Parent(p));
    // Otherwise a new folder of the same name would take over the old time.
    dir_times_.erase(p);
    return err;
  }
  Error err = fs_->DeleteFile(Context(), p);
  ForgetParent(p);
  return err;
}

Error Vfs::Rename(const std::string& oldpath, const std::string& newpath) {
  std::string from = CleanPath(oldpath), to = CleanPath(newpath);
  if (opt_.ReadOnly) return ReadOnlyFs();
  if (from.empty() || to.empty()) return Permission();
  // Files open for writing at or below `from` move along. Their closes wait meanwhile, so that
  // what the lookups below find stays true until the files have moved.
  std::vector<OpenWritePtr> moving;
  {
    std::lock_guard lock(mu_);
    for (const auto& w : writes_) {
      if (Inside(w->path, from)) moving.push_back(w);
    }
  }
  // Sorted by address. Two renames sharing open files would otherwise lock them in different
  // orders and could wait on each other forever.
  std::sort(moving.begin(), moving.end());  // one locking order for every rename
  std::vector<std::unique_lock<std::mutex>> storing;
  // Waits for a store in progress to finish. mu_ is not held here, so that store can still use the
  // VFS to complete.
  for (const auto& w : moving) storing.emplace_back(w->storing);

  auto node = Lookup(from, false);
  if (!node.ok()) return node.err;
  // Comes after the lookup, so renaming a missing path to itself still reports the failure.
  if (from == to) return {};
  if (Error err = RequireFolder(Parent(to)); !err.ok()) return err;
  auto target = Lookup(to, false);
  // A file may replace a file, but nothing replaces a folder and a folder replaces nothing.
  if (target.ok() && (target.value->IsDir() || node.value->IsDir())) return Exist();
  Error err;
  if (node.value->IsDir()) {
    err = fs_->MoveDir(Context(), from, to);
  } else if (node.value->DirEntry() != nullptr) {
    err = fs_->MoveFile(Context(), from, to);
  }  // else a new file, not stored yet: it lands under the new name on close
  std::lock_guard lock(mu_);
  if (!err.ok() && node.value->IsDir() && made_.count(from) != 0 && DirNotFound(err)) {
    err = {};  // a folder known to the view only
  }
  if (err.ok()) {
    // Open handles read this path when they store, so it must change before the `storing` locks
    // are released on return.
    for (const auto& w : moving) w->path = to + w->path.substr(from.size());
    MoveKeys(pending_, from, to, [](Pending& kept, const Pending& moved) {
      // Both files now share one name, so their counts add up: one handle on each gives 2, and the
      // record lasts until both have closed. Size and time come from the moved file.
      kept.handles += moved.handles;
      kept.size = moved.size;
      kept.mod_time = moved.mod_time;
    });
    const auto later = [](platform::Time& kept, platform::Time moved) { kept = moved; };
    MoveKeys(made_, from, to, later);
    MoveKeys(dir_times_, from, to, later);
  }
  // Listings below `from` are keyed by the old paths, so they go too. Dropping happens even after
  // a failure, as the remote may have moved part of the folder.
  ChangedLocked(from, true);
  ChangedLocked(Parent(from));
  ChangedLocked(Parent(to));
  return err;
}

Error Vfs::Chtimes(const std::string& path, platform::Time atime, platform::Time mtime) {
  (void)atime;  // remotes keep the modification time only
  std::string p = CleanPath(path);
  auto node = Lookup(p, false);
  if (!node.ok()) return node.err;
  if (opt_.ReadOnly) return ReadOnlyFs();
  // Reports success without setting anything, so callers that set times as a matter of course do
  // not fail.
  if (opt_.NoModTime) return {};
  if (node.value->IsDir()) {
    // Folders keep their time in the VFS only: the remotes set no folder times.
    std::lock_guard lock(mu_);
    dir_times_[p] = mtime;
    return {};
  }
  if (node.value->DirEntry() == nullptr) {
    std::lock_guard lock(mu_);
    // Changes only the time that lookups show until the file is stored; there is nothing in the
    // remote to set it on.
    if (auto it = pending_.find(p); it != pending_.end()) it->second.mod_time = mtime;
    return {};
  }
  Error err = fs_->SetModTime(Context(), p, mtime);
  ForgetParent(p);
  return err;
}

}  // namespace rclone_fs::engine
