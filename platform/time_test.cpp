/*
 * Checks the text forms of Time against fixed instants: what the formatters write, that the SQLite
 * form reads back equal, and what the version-2 reader refuses.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TimeTest, FormatsTheStoredForms) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatSqlite(zero), "0001-01-01 00:00:00+00:00");
  EXPECT_EQ(FormatRfc3339(zero), "0001-01-01T00:00:00Z");

  Time t{1684211775, 0, 8 * 3600};  // 2023-05-16 04:36:15 UTC
  EXPECT_EQ(FormatSqlite(t), "2023-05-16 12:36:15+08:00");
  EXPECT_EQ(FormatRfc3339(t), "2023-05-16T12:36:15+08:00");
  t.nanos = 120'000'000;
  EXPECT_EQ(FormatSqlite(t), "2023-05-16 12:36:15.12+08:00");
}

TEST(TimeTest, SqliteFormRoundTrips) {
  // The last case, -1 at +01:30, prints as 1970-01-01 01:29:59+01:30 and must read back as -1.
  const Time cases[] = {Time{}, Time{1684211775, 5, -5 * 3600}, Time{0, 999'999'999, 0},
                        Time{-1, 0, 3600 + 1800}};
  for (const Time& t : cases) {
    auto back = ParseSqlite(FormatSqlite(t));
    ASSERT_TRUE(back.has_value()) << FormatSqlite(t);
    // Equality covers the offset too, so the same instant read back in UTC would fail.
    EXPECT_EQ(*back, t);
  }
}

TEST(TimeTest, ReadsVersion2TimesStrictly) {
  auto t = ParseV2Time("2023-05-16 12:36:15");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FormatSqlite(*t), "2023-05-16 12:36:15+00:00");
  // 2024 is a leap year; 29 February 2023 is among the refusals below.
  EXPECT_EQ(ParseV2Time("2024-02-29 23:59:59").has_value(), true);
  for (const char* bad :
       {"2023-05-16", "2023-05-16T12:36:15", "2023-5-16 12:36:15", "2023-05-16 24:00:00",
        "2023-02-29 10:00:00", "2023-05-16 12:36:15 ", "", "abcd-ef-gh ij:kl:mn",
        "2023-13-01 00:00:00", "2023-05-16 12:36:60", "2023-05-16 12:60:15"}) {
    EXPECT_FALSE(ParseV2Time(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace platform
