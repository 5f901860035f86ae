/*
 * Sorts kinds by looking their text up in two fixed lists, and converts an Info to and from JSON.
 * Both directions walk the same table of keys and members, so a text field added there is written
 * and read alike, while the type is handled separately in each.
 */
#include "rclone_fs/client/cloud_disk_store/kinds.h"

#include <array>

#include "platform/json_text.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr std::array<const char*, 6> kLinkKinds = {"box",   "onedrive", "dropbox",
                                                   "drive", "pcloud",   "yandex"};
constexpr std::array<const char*, 2> kS3Kinds = {"s3AWS", "s3Alibaba"};

template <size_t N>
bool OneOf(const std::string& text, const std::array<const char*, N>& kinds) {
  for (const char* k : kinds) {
    // Compares contents, not pointers, because one side is a std::string; "box " therefore does
    // not match "box".
    if (text == k) return true;
  }
  return false;
}

// The JSON key of each field, in the order of the record.
struct Field {
  const char* key;
  std::string Info::*member;
};
// Type has no row: it is a CloudDiskType, which a pointer to a std::string member cannot refer to.
constexpr std::array<Field, 7> kTextFields = {{{"name", &Info::Name},
                                               {"url", &Info::Url},
                                               {"user_name", &Info::UserName},
                                               {"password", &Info::Password},
                                               {"access_key_id", &Info::AccessKeyId},
                                               {"secret_access_key", &Info::SecretAccessKey},
                                               {"region", &Info::Region}}};

}  // namespace

bool CloudDiskType::IsLink() const { return OneOf(text_, kLinkKinds); }
bool CloudDiskType::IsS3() const { return OneOf(text_, kS3Kinds); }

void to_json(nlohmann::json& j, const Info& info) {
  // Drops whatever j held before, so no stale key survives beside the eight written here.
  j = nlohmann::json::object();
  for (const Field& f : kTextFields) j[f.key] = info.*f.member;
  j["type"] = info.Type.str();
}

void from_json(const nlohmann::json& j, Info& info) {
  for (const Field& f : kTextFields) info.*f.member = platform::JsonTextField(j, f.key);
  info.Type = platform::JsonTextField(j, "type");
}

}  // namespace rclone_fs::client::cloud_disk_store
