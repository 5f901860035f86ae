// The parameter table of the kinds.
#include <gtest/gtest.h>

#include "rclone_fs/client/cloud_disk_store/store.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// Nearly every field has a distinct value, so a row built from the wrong field fails the
// comparison. The blanks in " rg " show that values are passed on untrimmed.
TEST(CloudDiskParamsTest, EachKindHasItsRowFilledFromTheDescription) {
  const Info info{"n", "ignored", "https://dav/", "u", "p", "ak", "sk", " rg "};
  const std::map<std::string, cloudDiskParam> want = {
      {"drive", {{"scope", "drive"}}},
      {"s3AWS",
       {{"provider", "AWS"},
        {"access_key_id", "ak"},
        {"secret_access_key", "sk"},
        {"region", " rg "},
        {"location_constraint", " rg "},
        {"acl", "private"}}},
      {"s3Alibaba",
       {{"provider", "Alibaba"},
        {"access_key_id", "ak"},
        {"secret_access_key", "sk"},
        {"endpoint", " rg "},
        {"acl", "private"}}},
      {"b2", {{"account", "ak"}, {"key", "sk"}}},
      {"koofr", {{"provider", "koofr"}, {"user", "u"}, {"password", "p"}}},
      {"opendrive", {{"username", "u"}, {"password", "p"}}},
      {"mega", {{"user", "u"}, {"pass", "p"}}},
      {"webdav", {{"url", "https://dav/"}, {"vendor", "owncloud"}, {"user", "u"}, {"pass", "p"}}},
  };
  cloudDiskParams table = CloudDiskStore::getCloudDiskParams(info);
  // 13 is the eight rows of `want` plus the five empty rows checked below, so an extra kind in the
  // table fails here.
  ASSERT_EQ(table.size(), 13u);
  // Present and empty: the authorisation brings what these need.
  for (const char* oauth : {"box", "onedrive", "dropbox", "pcloud", "yandex"}) {
    // Counted before the lookup by `[]`, which would insert an empty row for an absent kind and
    // let the next check pass.
    ASSERT_EQ(table.count(oauth), 1u) << oauth;
    EXPECT_TRUE(table[oauth].empty()) << oauth;
  }
  for (const auto& [kind, row] : want) {
    auto it = table.find(kind);
    ASSERT_NE(it, table.end()) << kind;
    EXPECT_EQ(it->second, row) << kind;
  }
  // Keys match exactly, case included, and `s3` alone is no kind: only `s3AWS` and `s3Alibaba`
  // are.
  for (const char* none : {"Box", "s3", "baidupan", "", "S3AWS"}) {
    EXPECT_EQ(table.count(none), 0u) << '"' << none << '"';
  }
}

TEST(CloudDiskParamsTest, EmptyFieldsKeepTheirKeysAndTablesAreIndependent) {
  cloudDiskParams first = CloudDiskStore::getCloudDiskParams(Info{});
  EXPECT_EQ(first["webdav"],
            (cloudDiskParam{{"url", ""}, {"vendor", "owncloud"}, {"user", ""}, {"pass", ""}}));
  cloudDiskParams second = CloudDiskStore::getCloudDiskParams(Info{.AccessKeyId = "k"});
  // Changes two rows of the first table. The second table, and one built afterwards, must not show
  // them, which would fail if the calls shared a static table.
  first["b2"]["account"] = "changed";
  first["box"]["x"] = "y";
  EXPECT_EQ(second["b2"]["account"], "k");
  EXPECT_TRUE(second["box"].empty());
  EXPECT_TRUE(CloudDiskStore::getCloudDiskParams(Info{})["box"].empty());
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
