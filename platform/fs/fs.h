// The platform's file-system abstraction: byte sources and sinks, the file-information and
// open-file interfaces, and the file-system interface that a storage view implements.
//
// The shapes follow the usual POSIX-like file API: reads give the bytes read together with an
// error, and the end of data is the `Eof()` error (compared by identity).
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform::fs {

// The end of data: "EOF".
Error Eof();

// Bytes moved together with the error that stopped the move (both may be set).
struct IoResult {
  int64_t n = 0;
  Error err;
};

// A byte source: fills up to p.size() bytes; gives Eof() once no data is left.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual IoResult Read(std::span<char> p) = 0;
};

// A byte sink: writes all of p, or gives the error that stopped it.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual IoResult Write(std::span<const char> p) = 0;
};

// Copies from `src` into `dst` until `src` ends. The end of `src` is no error; a failure of
// either side is returned unchanged with the bytes copied so far.
IoResult Copy(Writer& dst, Reader& src);

// Mode bits: the permission bits are the low nine; a folder has kModeDir.
inline constexpr uint32_t kModeDir = 1u << 31;
inline constexpr uint32_t kModePerm = 0777;

// Open flags, with the Linux values.
inline constexpr int kReadOnly = 0x0;
inline constexpr int kWriteOnly = 0x1;
inline constexpr int kReadWrite = 0x2;
inline constexpr int kAccessMode = 0x3;
inline constexpr int kCreate = 0x40;
inline constexpr int kExclusive = 0x80;
inline constexpr int kTruncate = 0x200;
inline constexpr int kAppend = 0x400;

// Seek origins.
inline constexpr int kSeekStart = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// Information about one file or folder.
class FileInformation {
 public:
  virtual ~FileInformation() = default;
  virtual bool IsDir() const = 0;
  virtual Time ModTime() const = 0;
  virtual uint32_t Mode() const = 0;
  virtual std::string Name() const = 0;  // base name
  virtual int64_t Size() const = 0;
  virtual std::any Sys() const = 0;  // the source's own record; may be empty
};
using FileInformationPtr = std::shared_ptr<FileInformation>;

// An open file or folder. Not safe for concurrent use unless the implementation says so.
class FileHandle : public Reader, public Writer {
 public:
  virtual Error Close() = 0;
  virtual std::string Name() const = 0;
  IoResult Read(std::span<char> p) override = 0;
  virtual IoResult ReadAt(std::span<char> p, int64_t offset) = 0;
  // Folder entries: count <= 0 gives all remaining entries (no Eof at the end); count > 0 gives
  // at most count, and Eof() when none is left. `value` holds the entries read even with an error.
  virtual Result<std::vector<FileInformationPtr>> Readdir(int count) = 0;
  virtual Result<std::vector<std::string>> Readdirnames(int count) = 0;
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
  virtual Result<FileInformationPtr> Stat() = 0;
  virtual Error Sync() = 0;
  virtual Error Truncate(int64_t size) = 0;
  IoResult Write(std::span<const char> p) override = 0;
  virtual IoResult WriteAt(std::span<const char> p, int64_t offset) = 0;
  virtual IoResult WriteString(std::string_view s) = 0;
};
using FileHandlePtr = std::shared_ptr<FileHandle>;

// A file system addressed by "/"-separated paths.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Error Chmod(const std::string& name, uint32_t mode) = 0;
  virtual Error Chown(const std::string& name, int uid, int gid) = 0;
  virtual Error Chtimes(const std::string& name, Time atime, Time mtime) = 0;
  virtual Result<FileHandlePtr> Create(const std::string& name) = 0;
  virtual Error Mkdir(const std::string& name, uint32_t mode) = 0;
  virtual Error MkdirAll(const std::string& path, uint32_t mode) = 0;
  virtual std::string Name() const = 0;
  virtual Result<FileHandlePtr> Open(const std::string& name) = 0;
  virtual Result<FileHandlePtr> OpenFile(const std::string& name, int flags, uint32_t mode) = 0;
  virtual Error Remove(const std::string& name) = 0;
  virtual Error RemoveAll(const std::string& path) = 0;
  virtual Error Rename(const std::string& oldname, const std::string& newname) = 0;
  virtual Result<FileInformationPtr> Stat(const std::string& name) = 0;
};
using FileSystemPtr = std::shared_ptr<FileSystem>;

}  // namespace platform::fs
