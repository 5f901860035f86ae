/*
 * Forwards file-system calls to the engine's VFS and attaches digests to what it opens or stats.
 * Create, Open and OpenFile differ only in flags and mode and share one wrapping step, while Stat
 * does the same for file information. Both get their digests from one helper, and a null result
 * from it means that the engine's own value is passed on bare. Chmod and Chown go through a
 * short-lived handle.
 */
#include "rclone_fs/client/cloud_disk_store/rclone_fs.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr int kCreateFlags =
    platform::fs::kReadWrite | platform::fs::kCreate | platform::fs::kTruncate;  // 0x242

// The engine's handle, or an fsx File around it when its node has a stored object.
Result<FileHandlePtr> Wrap(Result<engine::HandlePtr> opened) {
  // A failed open returns before the handle is touched, since the next line dereferences it to
  // reach the node.
  if (!opened.ok()) return opened.err;
  std::shared_ptr<fsx::HashSum> sum = hashSumFromVFSNode(*opened.value->Node());
  if (sum == nullptr) return FileHandlePtr(opened.value);
  return FileHandlePtr(std::make_shared<fsx::File>(opened.value, std::move(sum)));
}

}  // namespace

std::shared_ptr<fsx::HashSum> hashSumFromVFSNode(const engine::Node& node) {
  // The cast gives null both for an entry that is not a stored object and for no entry at all, so
  // one test covers the two cases.
  auto object = std::dynamic_pointer_cast<engine::Object>(node.DirEntry());
  if (object == nullptr) return nullptr;
  using platform::context::Context;
  // A failed query leaves the text that came with it: empty for a kind the backend lacks.
  std::string sha1 = object->Hash(Context(), engine::kSha1).value;
  std::string sha256 = object->Hash(Context(), engine::kSha256).value;
  std::string crc32 = object->Hash(Context(), engine::kCrc32).value;
  std::string md5 = object->Hash(Context(), engine::kMd5).value;
  // The initialiser follows the member order of HashSum, not the order of the queries above;
  // swapping two values would still compile, as all four are strings.
  return std::make_shared<fsx::HashSum>(fsx::HashSum{md5, sha1, sha256, crc32});
}

Error rcloneFs::Chmod(const std::string& name, uint32_t mode) {
  auto h = fs->OpenFile(name, platform::fs::kReadOnly, 0);
  if (!h.ok()) return h.err;
  // The result is kept while the handle is closed, so the handle is closed whether or not the
  // change succeeded, and the caller sees the error of the change, not that of the close.
  Error err = h.value->Chmod(mode);
  (void)h.value->Close();
  return err;
}

Error rcloneFs::Chown(const std::string& name, int uid, int gid) {
  auto h = fs->OpenFile(name, platform::fs::kReadOnly, 0);
  if (!h.ok()) return h.err;
  Error err = h.value->Chown(uid, gid);
  (void)h.value->Close();
  return err;
}

Error rcloneFs::Chtimes(const std::string& name, platform::Time atime, platform::Time mtime) {
  return fs->Chtimes(name, atime, mtime);
}

Result<FileHandlePtr> rcloneFs::Create(const std::string& name) {
  // Because of the truncate flag, an existing file of this name is emptied, not refused.
  return Wrap(fs->OpenFile(name, kCreateFlags, 0666));
}

Error rcloneFs::Mkdir(const std::string& name, uint32_t mode) { return fs->Mkdir(name, mode); }

Error rcloneFs::MkdirAll(const std::string& path, uint32_t mode) {
  return fs->MkdirAll(path, mode);
}

Result<FileHandlePtr> rcloneFs::Open(const std::string& name) {
  return Wrap(fs->OpenFile(name, platform::fs::kReadOnly, 0));
}

Result<FileHandlePtr> rcloneFs::OpenFile(const std::string& name, int flags, uint32_t mode) {
  return Wrap(fs->OpenFile(name, flags, mode));
}

Error rcloneFs::Remove(const std::string& name) { return fs->Remove(name); }

Error rcloneFs::RemoveAll(const std::string& path) { return fs->Remove(path); }

Error rcloneFs::Rename(const std::string& oldname, const std::string& newname) {
  return fs->Rename(oldname, newname);
}

Result<FileInformationPtr> rcloneFs::Stat(const std::string& name) {
  auto node = fs->Stat(name);
  if (!node.ok()) return node.err;
  std::shared_ptr<fsx::HashSum> sum = hashSumFromVFSNode(*node.value);
  if (sum == nullptr) return FileInformationPtr(node.value);
  return FileInformationPtr(std::make_shared<fsx::FileInfo>(node.value, *sum));
}

}  // namespace rclone_fs::client::cloud_disk_store
