// A file-system view of one remote over the engine's VFS. Files that have a stored object in the
// remote come back, when opened or stat'ed, as fsx values carrying the object's four digests.
// Every engine error is returned unchanged: the view never wraps, logs or retries.
#pragma once

#include <memory>
#include <string>

#include "platform/fs/fs.h"
#include "rclone_fs/client/fsx/fsx.h"
#include "rclone_fs/engine/vfs.h"

namespace rclone_fs::client::cloud_disk_store {

using platform::Error;
using platform::Result;
using platform::fs::FileHandlePtr;
using platform::fs::FileInformationPtr;

class rcloneFs final : public platform::fs::FileSystem {
 public:
  explicit rcloneFs(std::shared_ptr<engine::Vfs> vfs) : fs(std::move(vfs)) {}

  Error Chmod(const std::string& name, uint32_t mode) override;
  Error Chown(const std::string& name, int uid, int gid) override;
  Error Chtimes(const std::string& name, platform::Time atime, platform::Time mtime) override;
  Result<FileHandlePtr> Create(const std::string& name) override;
  Error Mkdir(const std::string& name, uint32_t mode) override;
  Error MkdirAll(const std::string& path, uint32_t mode) override;
  std::string Name() const override { return "RcloneFs"; }
  Result<FileHandlePtr> Open(const std::string& name) override;
  Result<FileHandlePtr> OpenFile(const std::string& name, int flags, uint32_t mode) override;
  Error Remove(const std::string& name) override;
  // The same single removal as Remove: a folder with content is refused.
  Error RemoveAll(const std::string& path) override;
  Error Rename(const std::string& oldname, const std::string& newname) override;
  Result<FileInformationPtr> Stat(const std::string& name) override;

  // The options of the VFS under this view.
  const engine::VfsOptions& Opt() const { return fs->Opt(); }

 private:
  std::shared_ptr<engine::Vfs> fs;  // shared with every view over the same remote and options
};

// The digests of the node's stored object (queried SHA-1, SHA-256, CRC-32, MD5, each with a fresh
// background context, errors ignored), or nothing when the node has no stored object.
std::shared_ptr<fsx::HashSum> hashSumFromVFSNode(const engine::Node& node);

}  // namespace rclone_fs::client::cloud_disk_store
