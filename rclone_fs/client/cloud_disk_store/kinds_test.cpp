// Cloud-disk kinds and the description of a disk to create.
#include "rclone_fs/client/cloud_disk_store/kinds.h"

#include <gtest/gtest.h>

namespace rclone_fs::client::cloud_disk_store {
namespace {

// The rows that are false in both columns include near misses: other case ("Box", "S3AWS"), a mere
// prefix ("s3") and trailing whitespace ("box ", "drive\n").
TEST(CloudDiskTypeTest, KindsAreWholeTextsWithCase) {
  struct Case {
    const char* text;
    bool link, s3;
  } cases[] = {
      {"box", true, false},       {"onedrive", true, false},   {"dropbox", true, false},
      {"drive", true, false},     {"pcloud", true, false},     {"yandex", true, false},
      {"s3AWS", false, true},     {"s3Alibaba", false, true},  {"b2", false, false},
      {"koofr", false, false},    {"opendrive", false, false}, {"mega", false, false},
      {"webdav", false, false},   {"Box", false, false},       {"s3", false, false},
      {"baidupan", false, false}, {"", false, false},          {"S3AWS", false, false},
      {"box ", false, false},     {"drive\n", false, false},
  };
  for (const auto& c : cases) {
    // Copy-initialisation compiles only while the constructor from const char* stays implicit.
    const CloudDiskType byValue = c.text;
    const CloudDiskType& byRef = byValue;
    // The quotes make a trailing space or an empty text visible in a failure message.
    EXPECT_EQ(byValue.IsLink(), c.link) << '"' << c.text << '"';
    EXPECT_EQ(byRef.IsS3(), c.s3) << '"' << c.text << '"';
  }
}

TEST(InfoTest, JsonCarriesAllEightKeys) {
  // Values follow the declaration order of Info, and each is different, so two swapped keys would
  // fail the comparison below.
  const Info full{"n", "webdav", "u", "un", "pw", "ak", "sk", "rg"};
  nlohmann::json j = full;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"name":"n","type":"webdav","url":"u","user_name":"un",
      "password":"pw","access_key_id":"ak","secret_access_key":"sk","region":"rg"})"));
  EXPECT_EQ(j.get<Info>(), full);

  nlohmann::json empty = Info{};
  // Seven keys from the text table plus "type", present even when their values are empty.
  EXPECT_EQ(empty.size(), 8u);
  for (const auto& [key, value] : empty.items()) EXPECT_EQ(value, "") << key;

  // Missing keys and values of other kinds read as empty texts.
  auto partial = nlohmann::json::parse(R"({"name":"x","region":7,"type":null})").get<Info>();
  // Comparing whole records also covers the five keys absent from the input, such as "url",
  // besides the number and the null.
  EXPECT_EQ(partial, (Info{.Name = "x"}));
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
