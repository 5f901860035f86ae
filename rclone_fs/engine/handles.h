// Open handles of a VFS: reads of stored files by byte ranges, writes staged in a local file and
// uploaded on close, and folder handles. Made by Vfs::OpenFile only.
#pragma once

#include "rclone_fs/engine/vfs.h"

namespace rclone_fs::engine {

Result<HandlePtr> NewReadHandle(std::shared_ptr<Vfs> vfs, NodePtr node);
// `existing` is the stored file at `path`, or null for a new file.
Result<HandlePtr> NewWriteHandle(std::shared_ptr<Vfs> vfs, const std::string& path, int flags,
                                 NodePtr existing);
Result<HandlePtr> NewDirHandle(std::shared_ptr<Vfs> vfs, NodePtr node);

}  // namespace rclone_fs::engine
