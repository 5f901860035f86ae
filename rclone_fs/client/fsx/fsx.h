// Files and file information that carry the digests of the object storing the file in a remote.
//
// `File` wraps an open file and `FileInfo` wraps file information; both pass every operation
// through unchanged, except `Stat` of `File`, which adds the digests. Neither locks anything: they
// are as safe to share as what they wrap. The `HashSum` is written once, before a `File` exists.
//
// A holder of a platform::fs::FileInformation reaches the digests with a type test:
// `if (auto* info = dynamic_cast<const fsx::FileInfo*>(ptr.get())) info->HashSum()`.
#pragma once

#include <memory>
#include <string>

#include "platform/fs/fs.h"

namespace rclone_fs::client::fsx {

using FileHandle = platform::fs::FileHandle;
using FileInformation = platform::fs::FileInformation;
using platform::Error;
using platform::Result;
using platform::fs::IoResult;

// The four digests, hexadecimal as the engine gives them; empty for a kind the backend lacks.
struct HashSum {
  std::string Md5;
  std::string Sha1;
  std::string Sha256;
  std::string Crc32;

  friend bool operator==(const HashSum&, const HashSum&) = default;
};

class FileInfo final : public FileInformation {
 public:
  FileInfo(std::shared_ptr<FileInformation> info, fsx::HashSum hash_sum)
      : info_(std::move(info)), hash_sum_(std::move(hash_sum)) {}

  bool IsDir() const override { return info_->IsDir(); }
  platform::Time ModTime() const override { return info_->ModTime(); }
  uint32_t Mode() const override { return info_->Mode(); }
  std::string Name() const override { return info_->Name(); }
  int64_t Size() const override { return info_->Size(); }
  std::any Sys() const override { return info_->Sys(); }

  // A copy of the digests.
  fsx::HashSum HashSum() const { return hash_sum_; }
  const std::shared_ptr<FileInformation>& Wrapped() const { return info_; }

 private:
  std::shared_ptr<FileInformation> info_;
  fsx::HashSum hash_sum_;
};

class File final : public FileHandle {
 public:
  File(std::shared_ptr<FileHandle> file, std::shared_ptr<const fsx::HashSum> hash_sum)
      : file_(std::move(file)), hash_sum_(std::move(hash_sum)) {}

  Error Close() override { return file_->Close(); }
  std::string Name() const override { return file_->Name(); }
  IoResult Read(std::span<char> p) override { return file_->Read(p); }
  IoResult ReadAt(std::span<char> p, int64_t off) override { return file_->ReadAt(p, off); }
  Result<std::vector<platform::fs::FileInformationPtr>> Readdir(int count) override {
    return file_->Readdir(count);
  }
  Result<std::vector<std::string>> Readdirnames(int count) override {
    return file_->Readdirnames(count);
  }
  Result<int64_t> Seek(int64_t offset, int whence) override { return file_->Seek(offset, whence); }
  // The wrapped handle's information with a copy of the digests taken at this call.
  Result<platform::fs::FileInformationPtr> Stat() override;
  Error Sync() override { return file_->Sync(); }
  Error Truncate(int64_t size) override { return file_->Truncate(size); }
  IoResult Write(std::span<const char> p) override { return file_->Write(p); }
  IoResult WriteAt(std::span<const char> p, int64_t off) override { return file_->WriteAt(p, off); }
  IoResult WriteString(std::string_view s) override { return file_->WriteString(s); }

  const std::shared_ptr<const fsx::HashSum>& HashSumRef() const { return hash_sum_; }
  const std::shared_ptr<FileHandle>& Wrapped() const { return file_; }

 private:
  std::shared_ptr<FileHandle> file_;
  std::shared_ptr<const fsx::HashSum> hash_sum_;
};

}  // namespace rclone_fs::client::fsx
