// The one place for file input and output: opening the files the tools read from an
// installation they do not control, bounded reads, complete writes, copies, outputs that never
// write through a link or into a fifo, private files, and files replaced whole (the atomic save).
//
// Every error names the file it is about and never quotes the file's content. Nothing here keeps
// state but a Replacement, which one thread owns; every function may run on any thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fd.h"

namespace platform {

// Whether an open follows a symbolic link at the path itself (links on the way are followed).
// kRefuse makes a link fail the open with "open <path>: <ELOOP text>": what is checked is the
// file that is read, not a name that may be swapped after the check.
enum class Links { kFollow, kRefuse };

// Opens `path` read-only, following symbolic links unless told not to, without ever waiting: a
// fifo would block the open or every read, and a device or socket may never end, so these are
// refused with "open <path>: not a regular file". A folder opens (its reads then fail with
// EISDIR). An open failure is "open <path>: <errno text>", its errno also given in `*open_errno`
// when asked for (0 otherwise).
Result<Fd> OpenForReading(const std::string& path, int* open_errno = nullptr,
                          Links links = Links::kFollow);

// Everything `fd` still holds, at most `cap` bytes: a longer content is refused with
// "read <name>: larger than <cap> bytes" before more than cap + 1 bytes are held.
Result<std::string> ReadAll(int fd, const std::string& name, size_t cap);

// OpenForReading, then ReadAll; a folder is refused as not a regular file.
Result<std::string> ReadWholeFile(const std::string& path, size_t cap, int* open_errno = nullptr,
                                  Links links = Links::kFollow);

// Writes every byte of `data` at the file position of `fd`, or from `offset` when it is given
// (>= 0); an error is "write <name>: <errno text>".
Error WriteAll(int fd, std::string_view data, const std::string& name, off_t offset = -1);

// Positional reads and writes that go on until the span is done: `n` bytes moved, and the error
// that stopped them (none when reading stopped at the end of the file).
struct IoCount {
  size_t n = 0;
  Error err;
};
IoCount ReadFullyAt(int fd, std::span<char> into, off_t offset, const std::string& name);
IoCount WriteFullyAt(int fd, std::span<const char> data, off_t offset, const std::string& name);

// Copies what `from` holds from its position on into `to` at its position: inside the kernel
// where the two allow it, by plain reads and writes otherwise. The error names the file that
// failed ("read <from_name>: ..." or "write <to_name>: ...").
Error CopyAll(int from, int to, const std::string& from_name, const std::string& to_name);

// Opens an output with `flags` (O_RDWR or O_WRONLY, with O_CREAT, O_TRUNC, O_APPEND as the caller
// needs) and `create_mode`, never through a symbolic link and without waiting on a fifo; then
// anything but a regular file is refused with "open <path>: not a regular file". A link at `path`
// fails with "open <path>: <ELOOP text>". The errno of an open failure is also given in
// `*open_errno` when asked for (0 otherwise).
Result<Fd> OpenForWriting(const std::string& path, int flags, mode_t create_mode,
                          int* open_errno = nullptr);

// Clears the permission bits of the open file `fd` that `allowed` lacks (a file that holds secrets
// keeps mode & 0600, whoever made it and however); its owner stays. An error is
// "chmod <name>: <errno text>".
Error RestrictMode(int fd, mode_t allowed, const std::string& name);

// Creates `path` for reading and writing with mode 0600 (less the umask), never through a
// symbolic link; it must not exist.
Result<Fd> CreatePrivateFile(const std::string& path);

// The new content of a file, written into a private temporary file beside it and renamed over the
// file once complete. The temporary file is created 0600 and gets its final mode only when
// written, so that no one opens the new content who may not open the file; a reader of the path
// sees the old file or the whole new one; a descriptor held on the old file keeps the old content.
// Dropped before Commit, it removes the temporary file and leaves the file as it was.
//
// Owned by one thread; the folder descriptor it was begun with must stay open until it ends.
class Replacement {
 public:
  // Starts the new content of `name` in the folder open as `folder`, a name without "/"; with
  // AT_FDCWD `name` is a path from the working directory. `path` names the file in errors:
  // "save <path>: create temporary file: <errno text>".
  static Result<Replacement> Begin(int folder, const std::string& name, const std::string& path);

  Replacement() = default;
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  ~Replacement();

  // The temporary file, open for reading and writing, at offset 0 until written.
  int fd() const { return fd_.get(); }

  // How far Commit makes the new file durable before it returns.
  enum class Sync {
    kNone,
    // The content is flushed before the rename; the rename is durable once the caller flushes the
    // folder (SyncFolder), which it may do once for many files.
    kContent,
    // The content before the rename, the folder after it.
    kContentAndFolder,
  };

  // Gives the new file the permission bits of `old` (the file it replaces, as fstat or lstat
  // gave it; nullptr for none) within `mode_cap` (a new file: `mode_cap` less `umask`) and,
  // where the process may, the owner of `old`; flushes it as `sync` says; then renames it over
  // the file. On failure the temporary file is removed and the error is
  // "save <path>: <step>: <errno text>".
  Error Commit(const struct stat* old, mode_t mode_cap, Sync sync, mode_t umask);
  // The same with the process's umask read now, and kContentAndFolder when `synced`.
  Error Commit(const struct stat* old, mode_t mode_cap, bool synced);

 private:
  void Drop();

  int folder_ = -1;
  std::string temp_;  // the temporary file's name in folder_; empty once renamed or removed
  std::string name_;
  std::string path_;
  Fd fd_;
};

// Saves `data` at `path` atomically: a temporary file beside it, written, flushed when `synced`,
// given its mode, then renamed over `path`. The file never ends with a permission bit outside
// `mode_cap`: an existing file keeps its own bits within it (0644 becomes 0600 for a cap of
// 0600) and, where allowed, its owner, both taken from the file itself; a new one gets
// `mode_cap` less the umask. A symbolic link or anything but a regular file at `path` is refused.
// On any failure the temporary file is removed, `path` is left as it was, and the error is
// "save <path>: <step>: <errno text>".
Error SaveAtomically(const std::string& path, std::string_view data, mode_t mode_cap,
                     bool synced);

// Removes the temporary files that saves of `path` cut short by the end of their process left in
// its folder. Only for a caller that knows no other process saves `path` at the same time.
void RemoveStaleTemporaries(const std::string& path);

// The same in the folder open as `folder`, for every file whose name `of_file` accepts (every file
// when it is empty).
void RemoveStaleTemporariesAt(int folder,
                              const std::function<bool(std::string_view name)>& of_file = {});

// Flushes a saved file and its folder to disk.
Error SyncToDisk(const std::string& path);

// Flushes the entries of `folder` to disk: the renames into it made durable. A folder that cannot
// be opened or flushed is passed over: what was saved stays in place, perhaps not yet durable.
void SyncFolder(const std::string& folder);

// The process's file-creation mask, read without changing it (umask() would race with other
// threads creating files). Reading it costs a few system calls: a caller that makes many files
// reads it once.
mode_t FileCreationMask();

}  // namespace platform
