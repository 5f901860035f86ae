// Region lists: the shapes of the engine's help texts, then the real lists of the engine.
#include <gtest/gtest.h>

#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/client/cloud_disk_store/test_fixture.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// Builds an option whose examples have the values v0, v1 and so on, so that a test can tell from
// the Id which example a region came from.
engine::Option WithExamples(std::vector<std::string> helps) {
  engine::Option o;
  for (size_t i = 0; i < helps.size(); ++i) {
    o.Examples.push_back({"v" + std::to_string(i), helps[i], ""});
  }
  return o;
}

// Runs both conversions over the same help texts. The AWS names are listed per case, while the
// Alibaba names must equal the helps themselves, line feeds included.
TEST(RegionShapesTest, NamesComeFromTheHelpLines) {
  struct Case {
    const char* what;
    std::vector<std::string> helps;
    std::vector<std::string> amazon;  // the Names of the AWS list
  } cases[] = {
      {"three, two and one lines",
       {"Recommended.\nFirst region.\nmore", "Second region.\nmore", "Third region."},
       {"First region.", "Second region.", "Third region."}},
      {"a first help of one line", {"Only line", "x\ny"}, {"Only line", "x"}},
      {"an empty first help", {"", "x"}, {"", "x"}},
      {"an empty later help", {"a\nb", ""}, {"b", ""}},
      {"a first help ending in a line feed", {"a\n"}, {""}},
      {"no examples", {}, {}},
  };
  for (const auto& c : cases) {
    engine::Option option = WithExamples(c.helps);
    auto amazon = amazonRegions(option);
    auto alibaba = alibabaRegions(option);
    // The sizes are asserted, not merely expected, because the loop below indexes both lists and
    // the expected names by the same counter.
    ASSERT_EQ(amazon.size(), c.amazon.size()) << c.what;
    ASSERT_EQ(alibaba.size(), c.helps.size()) << c.what;
    for (size_t i = 0; i < amazon.size(); ++i) {
      EXPECT_EQ(amazon[i], (Region{"v" + std::to_string(i), c.amazon[i]})) << c.what << " " << i;
      EXPECT_EQ(alibaba[i], (Region{"v" + std::to_string(i), c.helps[i]})) << c.what << " " << i;
    }
  }
  EXPECT_EQ(nlohmann::json(Region{"i", "n"}).dump(), R"({"id":"i","name":"n"})");
}

// Puts near misses ahead of the match: provider lists that mention AWS, a capitalised option name
// and a lower-case provider. Two entries then match fully, and the help "this" shows that the
// earlier one wins.
TEST(RegionShapesTest, OnlyTheExactProviderFieldCounts) {
  auto option = [](std::string name, std::string provider, std::string help) {
    engine::Option o = WithExamples({std::move(help)});
    o.Name = std::move(name);
    o.Provider = std::move(provider);
    return o;
  };
  engine::RegInfo entry(
      "s3", "", "s3",
      {option("region", "!AWS,Alibaba", "not"), option("region", "AWS,Other", "not"),
       option("Region", "AWS", "not"), option("region", "aws", "not"),
       option("region", "AWS", "this"), option("region", "AWS", "later")});
  auto found = findOptionIn(entry, "AWS", "region");
  ASSERT_OK(found.err);
  EXPECT_EQ(found.value.Examples[0].Help, "this");

  // The entry has no option called `endpoint`, so the lookup fails with a coded error whose number
  // is the default -1, and the value stays a default option with an empty name.
  auto missing = findOptionIn(entry, "Alibaba", "endpoint");
  EXPECT_EQ(missing.err.text(), "not found");
  EXPECT_TRUE(missing.err.coded());
  EXPECT_EQ(missing.err.code().number, -1);
  EXPECT_TRUE(missing.value.Name.empty());
}

// Checks the lists against the engine's real declarations, so a change in the engine's s3 examples
// can fail it with no change in this code.
TEST_F(StoreFixture, RegionListsOfTheEngine) {
  auto amazon = store_->GetAmazonRegion();
  ASSERT_OK(amazon.err);
  ASSERT_EQ(amazon.value.size(), 25u);
  // The first name must be the second line of its help, whereas the second region is named by its
  // first line.
  EXPECT_EQ(amazon.value[0],
            (Region{"us-east-1", "US Region, Northern Virginia, or Pacific Northwest."}));
  EXPECT_EQ(amazon.value[1], (Region{"us-east-2", "US East (Ohio) Region."}));
  for (const auto& r : amazon.value) {
    EXPECT_FALSE(r.Id.empty());
    EXPECT_EQ(r.Name.find('\n'), std::string::npos) << r.Id;
  }

  auto alibaba = store_->GetAlibabaRegion();
  ASSERT_OK(alibaba.err);
  ASSERT_EQ(alibaba.value.size(), 25u);
  EXPECT_EQ(alibaba.value[0], (Region{"oss-accelerate.aliyuncs.com", "Global Accelerate"}));
  // Index 24 is the last of the 25 entries, so both ends of the list are pinned.
  EXPECT_EQ(alibaba.value[24], (Region{"oss-me-east-1.aliyuncs.com", "Middle East 1 (Dubai)"}));
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
