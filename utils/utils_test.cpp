/*
 * Checks what Init() leaves in the shared pattern and generator, calling it directly in each test.
 */
#include "utils/utils.h"

#include <regex>
#include <string>

#include "gtest/gtest.h"

namespace utils {
namespace {

TEST(UtilsInitTest, FileCreateTimeExpCapturesTheBirthLine) {
  Init();
  // A named string, because the smatch keeps iterators into it.
  const std::string listing =
      "  File: a.txt\n"
      "Access: 2024-01-02 03:04:05.000000000 +0000\n"
      " Birth: 2023-12-31 23:59:58.123456789 +0100\n";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listing, m, fileCreateTimeExp));
  EXPECT_EQ(m[1].str(), "2023-12-31 23:59:58.123456789 +0100");

  EXPECT_FALSE(std::regex_search(std::string(" Birth: -"), fileCreateTimeExp));   // no line feed
  EXPECT_FALSE(std::regex_search(std::string("Birth: x\n"), fileCreateTimeExp));  // no blank
}

TEST(UtilsInitTest, SeededRandDiffersBetweenStarts) {
  Init();
  uint64_t first = seededRand();
  // Reseeds from a later clock reading; an equal seed would repeat the same first value.
  Init();
  EXPECT_NE(seededRand(), first);
}

}  // namespace
}  // namespace utils
