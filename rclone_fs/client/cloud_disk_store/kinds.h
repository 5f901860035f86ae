// The kinds of cloud disk the store creates and opens, and the description a caller hands in to
// create one. Values only: no shared state, safe from any thread.
#pragma once

#include <compare>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace rclone_fs::client::cloud_disk_store {

// A cloud-disk kind: "box", "onedrive", "dropbox", "drive", "pcloud", "yandex", "s3AWS",
// "s3Alibaba", "b2", "koofr", "opendrive", "mega" or "webdav". Any other text may be held (it is
// also the connection type of the records, where "baidupan" appears) but is no kind. Kinds compare
// as whole texts, with case.
class CloudDiskType {
 public:
  CloudDiskType() = default;
  CloudDiskType(std::string text) : text_(std::move(text)) {}  // NOLINT: a kind is its text
  CloudDiskType(const char* text) : text_(text) {}             // NOLINT
  CloudDiskType(std::string_view text) : text_(text) {}        // NOLINT

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT

  // The kinds authorised through OAuth: box, onedrive, dropbox, drive, pcloud, yandex.
  bool IsLink() const;
  // The kinds created on the engine's s3 backend: s3AWS, s3Alibaba.
  bool IsS3() const;

  friend bool operator==(const CloudDiskType&, const CloudDiskType&) = default;
  friend auto operator<=>(const CloudDiskType&, const CloudDiskType&) = default;

 private:
  std::string text_;
};

// The description of a cloud disk to create. Its JSON form always carries all eight keys: "name",
// "type", "url", "user_name", "password", "access_key_id", "secret_access_key", "region".
struct Info {
  std::string Name;  // the remote's name, that is its section in the engine configuration
  CloudDiskType Type;
  std::string Url;              // server address (webdav)
  std::string UserName;         // koofr, opendrive, mega, webdav
  std::string Password;         // koofr, opendrive, mega, webdav
  std::string AccessKeyId;      // s3AWS, s3Alibaba, b2
  std::string SecretAccessKey;  // s3AWS, s3Alibaba, b2
  std::string Region;           // s3AWS: the region; s3Alibaba: the endpoint host

  friend bool operator==(const Info&, const Info&) = default;
};

void to_json(nlohmann::json& j, const Info& info);
// Missing keys, and values that are not texts, read as the empty text.
void from_json(const nlohmann::json& j, Info& info);

}  // namespace rclone_fs::client::cloud_disk_store
