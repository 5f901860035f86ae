// The virtual file system (VFS) over an opened remote: folders and files with POSIX-like
// operations, a listing cache, ranged reads and writes staged in a local file and uploaded on
// close.
//
// What it keeps of its own changes:
// - A close that reports success has stored what the handle wrote, whatever the remote held
//   before (a rewrite of the same size and time included); of handles on one file, the last one
//   closed wins.
// - A change made through the VFS is seen by its next lookup and listing: a listing fetched
//   while its folder changed is not kept over the change.
// - A file open for writing follows renames of itself and of the folders above it: its content
//   lands under the new name on close, and the old name stays gone. A new file not yet stored
//   can be renamed too.
// - A folder made through the VFS is there, and takes files, until a listing of its parent shows
//   it or it is removed, on remotes that keep no empty folders too.
// Changes made behind the VFS show when the cached listing expires (DirCacheTime).
//
// A VFS is made with `Vfs::New`; an equal remote (same remote text) with equal options gets the
// live VFS back. VFSes are never shut down. All operations are safe for concurrent use; a handle
// is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "rclone_fs/engine/fs.h"

namespace rclone_fs::engine {

// The VFS's options. Equal options (all fields) share a VFS.
struct VfsOptions {
  bool NoSeek = false;
  bool NoChecksum = false;
  bool ReadOnly = false;
  bool NoModTime = false;
  std::chrono::nanoseconds DirCacheTime = std::chrono::minutes(5);  // how long a listing is trusted
  std::chrono::nanoseconds PollInterval = std::chrono::minutes(1);
  uint32_t Umask = 0;
  uint32_t UID = 0;  // 0xffffffff: the process's own (the default)
  uint32_t GID = 0;
  uint32_t DirPerms = 0777;
  uint32_t FilePerms = 0666;
  std::string CacheMode = "off";
  std::chrono::nanoseconds CacheMaxAge = std::chrono::hours(1);
  int64_t CacheMaxSize = -1;
  int64_t ChunkSize = 128 << 20;  // the first ranged read; later ones double up to the limit
  int64_t ChunkSizeLimit = -1;    // -1: no limit
  bool CaseInsensitive = false;
  std::chrono::nanoseconds WriteWait = std::chrono::seconds(1);
  std::chrono::nanoseconds ReadWait = std::chrono::milliseconds(20);
  std::chrono::nanoseconds WriteBack = std::chrono::seconds(5);
  int64_t ReadAhead = 0;

  friend bool operator==(const VfsOptions&, const VfsOptions&) = default;
};

// The engine's defaults (UID and GID are the process's own).
VfsOptions DefaultVfsOptions();
// The process-wide current VFS options (mounts take a copy); the defaults until set.
VfsOptions CurrentVfsOptions();
void SetCurrentVfsOptions(const VfsOptions& opt);

// The VFS's errors, compared by identity.
Error NotExist();        // "file does not exist"
Error Exist();           // "file already exists"
Error NotEmpty();        // "directory not empty"
Error IsDirectory();     // "is a directory"
Error NotDirectory();    // "not a directory"
Error ReadOnlyFs();      // "read only file system"
Error NotImplemented();  // "function not implemented"
Error Permission();      // "permission denied"
Error BadDescriptor();   // "bad file descriptor"
Error InvalidSeek();     // "invalid seek"
Error Closed();          // "file already closed"

class Vfs;

// A file or folder of a VFS, with the information that its listing or stat gave.
class Node : public platform::fs::FileInformation {
 public:
  Node(std::string path, Entry info, uint32_t mode, std::shared_ptr<engine::DirEntry> entry);

  bool IsDir() const override { return info_.is_dir; }
  platform::Time ModTime() const override { return info_.mod_time; }
  uint32_t Mode() const override { return mode_; }
  std::string Name() const override;
  int64_t Size() const override { return info_.size; }
  std::any Sys() const override { return {}; }

  const std::string& Path() const { return path_; }
  // The remote's own listing entry: an Object for a file whose content the remote holds, a
  // Directory for a folder, nothing for a file created here and not yet stored.
  std::shared_ptr<engine::DirEntry> DirEntry() const { return entry_; }

 private:
  std::string path_;
  Entry info_;
  uint32_t mode_;
  std::shared_ptr<engine::DirEntry> entry_;
};
using NodePtr = std::shared_ptr<Node>;

// An open file or folder of a VFS.
class Handle : public platform::fs::FileHandle {
 public:
  virtual Error Chmod(uint32_t mode) = 0;
  virtual Error Chown(int uid, int gid) = 0;
  virtual NodePtr Node() const = 0;
};
using HandlePtr = std::shared_ptr<Handle>;

class Vfs : public std::enable_shared_from_this<Vfs> {
 public:
  // The live VFS over `fs` with `opt` (the defaults when null), or a new one.
  static std::shared_ptr<Vfs> New(const FsPtr& fs, const VfsOptions* opt = nullptr);

  const FsPtr& Fs() const { return fs_; }
  const VfsOptions& Opt() const { return opt_; }

  // Stats `path`; a stored file comes with its digests (one request to the engine when the
  // listing cache does not hold it).
  Result<NodePtr> Stat(const std::string& path);
  Result<HandlePtr> OpenFile(const std::string& path, int flags, uint32_t mode);
  Error Mkdir(const std::string& path, uint32_t mode);
  Error MkdirAll(const std::string& path, uint32_t mode);
  Error Remove(const std::string& path);
  Error Rename(const std::string& oldpath, const std::string& newpath);
  Error Chtimes(const std::string& path, platform::Time atime, platform::Time mtime);

  // The entries of folder `dir`, sorted by name.
  Result<std::vector<NodePtr>> ReadDir(const std::string& dir);

 private:
  // The handles (handles.cpp) reach the lookup, the listing cache and the files open for writing
  // through this class; nothing else does.
  friend class VfsForHandles;

  Vfs(FsPtr fs, VfsOptions opt);  // use New

  // A file open for writing. Its path follows renames of the file and of the folders above it;
  // `storing` is held while its content is stored, and by a rename that moves it, so that the
  // content lands where the file is.
  struct OpenWrite {
    std::string path;      // guarded by mu_
    bool created = false;  // a new file, shown by pending_ until stored (guarded by mu_)
    std::mutex storing;
  };
  using OpenWritePtr = std::shared_ptr<OpenWrite>;

  Result<NodePtr> Lookup(const std::string& path, bool with_hashes);
  NodePtr MakeNode(const std::string& path, const Entry& e);
  void ForgetParent(const std::string& path);
  OpenWritePtr OpenWriting(const std::string& path, bool created);
  std::string PathOf(const OpenWrite& w);
  void SetPendingSize(const OpenWrite& w, int64_t size);
  void ClosedWriting(const OpenWritePtr& w);

  struct Listing {
    std::chrono::steady_clock::time_point when;
    std::map<std::string, Entry> entries;  // by name
  };

  // A listing being fetched: a change to its folder meanwhile makes it stale, and a stale one is
  // not kept, as it may miss the change.
  struct Fetch {
    bool stale = false;
  };

  struct Pending {
    int handles = 0;
    int64_t size = 0;
    platform::Time mod_time;
  };

  Result<std::map<std::string, Entry>> Entries(const std::string& dir);
  // Drops the cached listing of `dir` and makes those being fetched stale; with `below`, of the
  // folders inside it too. The caller holds mu_.
  void ChangedLocked(const std::string& dir, bool below = false);
  void Forget(const std::string& dir);
  Error RequireFolder(const std::string& dir);

  FsPtr fs_;
  VfsOptions opt_;
  std::mutex mu_;
  std::map<std::string, Listing> listings_;
  std::multimap<std::string, Fetch*> fetching_;  // by folder
  std::map<std::string, Pending> pending_;       // created here, not yet stored
  std::vector<OpenWritePtr> writes_;
  // Folders made here that no listing of their parent showed yet: remotes that keep no empty
  // folders (S3) know nothing of them until a file lies inside.
  std::map<std::string, platform::Time> made_;
  std::map<std::string, platform::Time> dir_times_;
};

// Cleans a VFS path: no leading, trailing or doubled "/", no "." and ".." resolved.
std::string CleanPath(const std::string& path);

}  // namespace rclone_fs::engine
