/*
 * Checks the library's start-up values against literal samples: the three patterns, the log folder
 * path and the table of decoders. The fixture runs Init() before each test, so each one starts
 * from freshly set values. These values are globals shared by the whole process, and so is TMPDIR,
 * which the log folder test changes; the fixture therefore puts the variable back after each test.
 */
#include "linux/linux_lib.h"

#include <stdlib.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/ok.h"

namespace linux_lib {
namespace {

class LinuxLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once, since a later setenv() may invalidate the pointer getenv()
    // gave. Unset stays nullopt while set but empty becomes an empty string, so TearDown() can
    // restore either state exactly.
    if (const char* tmp = getenv("TMPDIR")) saved_tmpdir_ = tmp;
    Init();
  }
  // Only the variable is restored here. LogDir keeps the value of the last Init() until the next
  // SetUp() computes it again.
  void TearDown() override {
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_tmpdir_;
};

// regex_search accepts a match at any position, so the rejection of "x/Volume1" and
// "/Volume1/data" rests on the anchors in the pattern. The case with a trailing line break checks
// that the end anchor does not match just before it.
TEST_F(LinuxLibTest, MainVolumeExpMatchesOnlyWholeVolumeMountPoints) {
  for (const char* yes : {"/Volume1", "/Volume12"}) {
    EXPECT_TRUE(std::regex_search(std::string(yes), *mainVolumeExp)) << yes;
  }
  for (const char* no : {"/Volume", "/volume1", "/Volume1/data", "x/Volume1", "/Volume1\n", ""}) {
    EXPECT_FALSE(std::regex_search(std::string(no), *mainVolumeExp)) << no;
  }
}

// The first sample holds two addresses and the search reports the leftmost. "1.2.3" fails because
// four numbers are required.
TEST_F(LinuxLibTest, DfRule1FindsADottedAddressAnywhere) {
  struct Case {
    std::string text;
    std::string found;  // empty: no match
  } cases[] = {
      {"inet 192.168.1.20/24 brd 192.168.1.255", "192.168.1.20"},
      {"999.1.2.300", "999.1.2.300"},  // no range check
      {"version 1.2.3 only", ""},
  };
  for (const Case& c : cases) {
    std::smatch m;
    bool matched = std::regex_search(c.text, m, *dfRule1);
    EXPECT_EQ(matched, !c.found.empty()) << c.text;
    if (matched) {
      EXPECT_EQ(m[1].str(), c.found) << c.text;
    }
  }
}

// The three separators must each take at least one blank. In "a  b c d," the first group starts as
// long as possible and gives back text until the rest fits, which leaves it "a " and the first
// separator one blank.
TEST_F(LinuxLibTest, DfRuleSplitsFieldsLeftmostFirst) {
  struct Case {
    std::string text;
    std::vector<std::string> groups;  // empty: no match
  } cases[] = {
      {"/dev/sda1 ext4\t1024 used,", {"/dev/sda1", "ext4", "1024", "used"}},
      // Greedy groups take what they can: the first keeps one of the two blanks.
      {"a  b c d,", {"a ", "b", "c", "d"}},
      {"a b c d", {}},     // no comma
      {"a b c d-e,", {}},  // the last field must be word characters up to the comma
  };
  for (const Case& c : cases) {
    std::smatch m;
    bool matched = std::regex_search(c.text, m, *dfRule);
    // A wrong match result must stop the test here, because the loop below reads groups that exist
    // only after a match.
    ASSERT_EQ(matched, !c.groups.empty()) << c.text;
    if (!matched) continue;
    // Group 0 is the whole match, so the captured fields start at index 1.
    for (size_t i = 0; i < c.groups.size(); ++i) EXPECT_EQ(m[i + 1].str(), c.groups[i]) << c.text;
  }
}

// In "/a//b/./c/../" the double slash collapses, "." disappears and "c/.." cancels out, leaving
// "/a/b" before the folder name is added. A relative value stays relative.
TEST_F(LinuxLibTest, LogDirFollowsTmpdir) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, "/tmp/velmora-linux-log"},         {"", "/tmp/velmora-linux-log"},
      {"/var/tmp", "/var/tmp/velmora-linux-log"},  {"/var/tmp/", "/var/tmp/velmora-linux-log"},
      {"/a//b/./c/../", "/a/b/velmora-linux-log"}, {"rel/dir", "rel/dir/velmora-linux-log"},
  };
  for (const Case& c : cases) {
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    // LogDir is computed inside Init() and not when it is read, so each new TMPDIR value needs
    // another call.
    Init();
    EXPECT_EQ(LogDir, c.want) << (c.tmpdir ? c.tmpdir : "<unset>");
  }
}

TEST_F(LinuxLibTest, CodingMapHasExactlyTheFourteenNames) {
  const std::vector<std::string> names = {
      "GB18030",    "GBK",        "HZGB2312",   "Big5",  "UTF8",      "UTF8BOM",  "ISO8859_6E",
      "ISO8859_6I", "ISO8859_8E", "ISO8859_8I", "EUCJP", "ISO2022JP", "ShiftJIS", "EUCKR"};
  // Together with the loop below this proves the set is exact: 14 entries, and 14 distinct names
  // that are all found.
  EXPECT_EQ(CodingMap.size(), 14u);
  for (const std::string& name : names) {
    // at() throws on an absent key, so a missing name has to end the test before the next line.
    ASSERT_TRUE(CodingMap.count(name)) << name;
    EXPECT_NE(CodingMap.at(name), nullptr) << name;
  }
  for (const char* other : {"gbk", "Gbk", "BIG5", "utf8", "UTF-8", "UTF_8", "Shift_JIS",
                            "ISO8859-6E", "ISO-8859-6E", "EUC_JP", "EUC-KR", "HZ-GB-2312", ""}) {
    EXPECT_FALSE(CodingMap.count(other)) << other;
  }
}

// Each of the 14 names has at least one sample. The HZGB2312 and ISO2022JP samples switch into a
// two-byte set and back, and the ASCII character after the switch shows that the return worked.
// The last four bytes of the GB18030 sample form one character outside the basic plane.
TEST_F(LinuxLibTest, EachDecoderTurnsASampleIntoUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"GB18030", "\xD6\xD0\xCE\xC4\x90\x30\x81\x30", "中文\U00010000"},
      {"GBK", "a\xD6\xD0\xCE\xC4", "a中文"},
      {"HZGB2312", "a~{VPND~}b", "a中文b"},
      {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"UTF8", "h\xC3\xA9", "hé"},
      {"UTF8", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // the mark stays
      {"UTF8BOM", "\xEF\xBB\xBFh\xC3\xA9", "hé"},
      {"UTF8BOM", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // only one mark dropped
      {"UTF8BOM", "plain", "plain"},
      {"ISO8859_6E", "\xC7", "\u0627"},
      {"ISO8859_6I", "\xC7", "\u0627"},
      {"ISO8859_8E", "\xE0", "\u05D0"},
      {"ISO8859_8I", "\xE0", "\u05D0"},
      {"EUCJP", "\xC6\xFC\xCB\xDC", "日本"},
      {"ISO2022JP", "\x1B$BF|K\\\x1B(B!", "日本!"},
      {"ShiftJIS", "\x93\xFA\x96\x7B", "日本"},
      {"EUCKR", "\xC7\xD1\xB1\xB9", "한국"},
      {"GBK", "", ""},
  };
  for (const Case& c : cases) {
    platform::Result<std::string> got = CodingMap.at(c.name)->Decode(c.in);
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(got.value, c.want) << c.name;
  }
}

// The UTF8 sample is split into two literals because "b" is a hex digit and would otherwise be
// read as part of the escape before it.
TEST_F(LinuxLibTest, BadInputIsAnErrorAndStateDoesNotCarryOver) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"GBK", "\xD6"},  // ends inside a character
      {"UTF8",
       "a\xFF"
       "b"},                    // not UTF-8
      {"UTF8BOM", "\xEF\xBB"},  // a partial mark is not a mark
      {"EUCJP", "\xFF\xFF"},
      {"HZGB2312", "~{\x80\x80~}"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CodingMap.at(c.name)->Decode(c.in).ok()) << c.name;
  }
  // A text that failed inside the two-byte set must not change how the next one reads.
  Decoder& jis = *CodingMap.at("ISO2022JP");
  // The input switches to the two-byte set and ends after one byte of a pair. If that state
  // survived, the "ab" below would be read as a single two-byte character.
  EXPECT_FALSE(jis.Decode("\x1B$BF").ok());
  EXPECT_EQ(jis.Decode("ab").value, "ab");
  Decoder& hz = *CodingMap.at("HZGB2312");
  (void)hz.Decode("~{VP");
  // The text before this left its two-byte section open, and its result is ignored because only
  // the effect on the next call matters here.
  EXPECT_EQ(hz.Decode("ab").value, "ab");
}

}  // namespace
}  // namespace linux_lib
