// The choices offered for the S3 kinds: AWS regions and Alibaba endpoints, drawn at each call
// from the examples that the engine's s3 backend declares. Nothing is cached.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/error.h"
#include "rclone_fs/engine/registry.h"

namespace rclone_fs::client::cloud_disk_store {

struct Region {
  std::string Id;    // "id": the example's value
  std::string Name;  // "name": the text shown for it
  friend bool operator==(const Region&, const Region&) = default;
};
void to_json(nlohmann::json& j, const Region& r);

// The first option of `entry` whose name is `name` and whose provider field is exactly
// `provider` (a field naming several providers does not match one of them); "not found" else.
platform::Result<engine::Option> findOptionIn(const engine::RegInfo& entry,
                                              const std::string& provider, const std::string& name);
// AWS examples: the first one is named by the second line of its help (its first line is a
// general recommendation; a one-line help names it itself), every later one by its first line.
std::vector<Region> amazonRegions(const engine::Option& option);
// Alibaba examples: each named by its whole help, line feeds included.
std::vector<Region> alibabaRegions(const engine::Option& option);

}  // namespace rclone_fs::client::cloud_disk_store
