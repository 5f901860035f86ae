/*
 * Turns the examples declared by the engine's s3 backend into lists of identifier and display
 * name. Each public call looks up the backend, picks one option by exact name and provider, and
 * converts its examples in their order. An error at either lookup is returned before any
 * conversion. The conversions take a plain option, so they also work on one built by hand.
 */
#include "rclone_fs/client/cloud_disk_store/regions.h"

#include "rclone_fs/client/cloud_disk_store/store.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// The `n`th line of `text` (lines end at line feeds); the empty text past the last one.
std::string Line(const std::string& text, size_t n) {
  size_t start = 0;
  for (; n > 0; --n) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) return {};
    start = lf + 1;
  }
  // On the last line the search gives npos, and the huge count left after subtracting is clipped
  // by substr. For "a\nb" and n = 1, start is 2 and the result is "b"; for "a\n", start equals the
  // size, which substr accepts, giving "".
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

void to_json(nlohmann::json& j, const Region& r) { j = {{"id", r.Id}, {"name", r.Name}}; }

platform::Result<engine::Option> findOptionIn(const engine::RegInfo& entry,
                                              const std::string& provider,
                                              const std::string& name) {
  for (const engine::Option& o : entry.Options) {
    if (o.Name == name && o.Provider == provider) return o;
  }
  return platform::Error::Coded(platform::Code{}, "not found");
}

std::vector<Region> amazonRegions(const engine::Option& option) {
  std::vector<Region> out;
  for (const auto& e : option.Examples) {
    // Read before the push below, so it is true for the first example alone.
    bool first = out.empty();
    bool oneLine = e.Help.find('\n') == std::string::npos;
    out.push_back({e.Value, Line(e.Help, first && !oneLine ? 1 : 0)});
  }
  return out;
}

std::vector<Region> alibabaRegions(const engine::Option& option) {
  std::vector<Region> out;
  for (const auto& e : option.Examples) out.push_back({e.Value, e.Help});
  return out;
}

platform::Result<engine::Option> CloudDiskStore::findOption(const std::string& provider,
                                                            const std::string& name) {
  auto s3 = engine::Find("s3");
  if (!s3.ok()) return s3.err;
  return findOptionIn(*s3.value, provider, name);
}

platform::Result<std::vector<Region>> CloudDiskStore::GetAmazonRegion() {
  auto option = findOption("AWS", "region");
  if (!option.ok()) return option.err;
  return amazonRegions(option.value);
}

platform::Result<std::vector<Region>> CloudDiskStore::GetAlibabaRegion() {
  auto option = findOption("Alibaba", "endpoint");
  if (!option.ok()) return option.err;
  return alibabaRegions(option.value);
}

}  // namespace rclone_fs::client::cloud_disk_store
