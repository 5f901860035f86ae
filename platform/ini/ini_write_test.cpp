// The write layout, and that what is written reads back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "platform/ini/ini.h"
#include "platform/ini/test_util.h"
#include "tests/support/ok.h"

namespace platform::ini {
namespace {

using testing::Dump;
using testing::ParseOk;

TEST(IniWriteTest, LayoutOfARemoteSection) {
  File file;
  Section& remote = file.SectionOrCreate("6162-0");
  remote.Set("type", "box");
  remote.Set("client_id", "");
  remote.Set("token", R"({"access_token":"x"})");
  remote.Set("token_url", "https://relay.example/auth2/refreshToken?org_token_url=https://a/b");
  Section& other = file.SectionOrCreate("other");
  other.Set("type", "local");
  file.SectionOrCreate("empty");
  EXPECT_EQ(file.Serialize(),
            "[6162-0]\n"
            "type      = box\n"
            "client_id = \n"
            "token     = {\"access_token\":\"x\"}\n"
            "token_url = https://relay.example/auth2/refreshToken?org_token_url=https://a/b\n"
            "\n"
            "[other]\n"
            "type = local\n"
            "\n"
            "[empty]\n");
}

TEST(IniWriteTest, DefaultWithoutHeaderOnlyWhenItHasKeys) {
  File empty_default = ParseOk("[DEFAULT]\n[a]\nk=v\n");
  EXPECT_EQ(empty_default.Serialize(), "[a]\nk = v\n");
  File with_keys = ParseOk("[a]\nk=v\n[DEFAULT]\nd=1\n");
  EXPECT_EQ(with_keys.Serialize(), "d = 1\n\n[a]\nk = v\n");
  EXPECT_EQ(File().Serialize(), "");
}

TEST(IniWriteTest, QuotesKeysAndValuesAsTheLayoutSays) {
  const std::pair<std::string, std::string> values[] = {
      {"plain", "plain"},
      {"a#b", "`a#b`"},
      {"a;b", "`a;b`"},
      {"a`b", "\"\"\"a`b\"\"\""},
      {"l1\nl2", "\"\"\"l1\nl2\"\"\""},
      {"`#", "\"\"\"`#\"\"\""},
      {" x", "\" x\""},
      {"x\t", "\"x\t\""},
      {"", ""},
      {"a\"b", "a\"b"},
      {"=:", "=:"},
  };
  for (const auto& [value, form] : values) {
    File file;
    file.SectionOrCreate("s").Set("k", value);
    EXPECT_EQ(file.Serialize(), "[s]\nk = " + form + "\n") << value;
  }
  const std::pair<std::string, std::string> keys[] = {
      {"a=b", "`a=b`"},
      {"a:b", "`a:b`"},
      {"a\"b", "`a\"b`"},
      {"a`b", "\"\"\"a`b\"\"\""},
      {"a`=b", "\"\"\"a`=b\"\"\""},
      {"a#b", "a#b"},
  };
  for (const auto& [key, form] : keys) {
    File file;
    file.SectionOrCreate("s").Set(key, "v");
    EXPECT_EQ(file.Serialize(), "[s]\n" + form + " = v\n") << key;
  }
  // The marks count toward the padding.
  File file;
  Section& s = file.SectionOrCreate("s");
  s.Set("a=b", "1");
  s.Set("abcd", "2");
  EXPECT_EQ(file.Serialize(), "[s]\n`a=b` = 1\nabcd  = 2\n");
}

TEST(IniWriteTest, PicksAnotherFormWhereTheLayoutsWouldReadBackDifferently) {
  const std::pair<std::string, std::string> values[] = {
      {"\"x\"", "`\"x\"`"},  // would lose its quotes
      {"'x'", "`'x'`"},
      {"C:\\dir\\", "`C:\\dir\\`"},      // would continue on the next line
      {"\"\"\"x", "`\"\"\"x`"},          // would open a quoted value
      {" \"a\" ", "` \"a\" `"},          // white space and quotes inside
      {"a\"\"\"b\nc", "`a\"\"\"b\nc`"},  // closing mark on the first line
  };
  for (const auto& [value, form] : values) {
    File file;
    file.SectionOrCreate("s").Set("k", value);
    EXPECT_EQ(file.Serialize(), "[s]\nk = " + form + "\n") << value;
  }
  const std::pair<std::string, std::string> keys[] = {
      {"#k", "`#k`"}, {";k", "`;k`"}, {"[k", "`[k`"}, {" k", "` k`"}, {"`k\"", "`k\""},
  };
  for (const auto& [key, form] : keys) {
    File file;
    file.SectionOrCreate("s").Set(key, "v");
    EXPECT_EQ(file.Serialize(), "[s]\n" + form + " = v\n") << key;
  }
}

TEST(IniWriteTest, WritesCommentsBeforeTheirSectionOrKey) {
  File file = ParseOk("#top\n[s]\n;  about k  \nk = v # inline\n");
  file.SectionOrCreate("t").comment = "plain words\n#";
  EXPECT_EQ(file.Serialize(), "# top\n[s]\n; about k\n# inline\nk = v\n\n; plain words\n# \n[t]\n");
}

TEST(IniWriteTest, EveryKeyIsPaddedToTheLongestNameHoweverLong) {
  File file;
  Section& s = file.SectionOrCreate("s");
  const std::string long_name(300, 'x');
  s.Set(long_name, "1");
  s.Set("ab", "2");
  EXPECT_EQ(file.Serialize(), "[s]\n" + long_name + " = 1\nab" + std::string(298, ' ') + " = 2\n");
}

TEST(IniWriteTest, RoundTripsTrickyKeysAndValues) {
  const std::string texts[] = {
      "#",
      ";",
      "`",
      "a#b;c",
      "x`y",
      "line1\nline2",
      "line1\n\nline3\n",
      "\nlead",
      "  both  ",
      " lead",
      "trail\t",
      "\"q\"",
      "'q'",
      "\"",
      "'",
      "\"\"\"",
      "\"\"\"x\"\"\"",
      "a\"b'c",
      "=",
      ":",
      "k=v:w",
      "",
      "\\",
      "end\\",
      "%(x)s",
      "[s]",
      "\xff\xfe",
      std::string("n\0l", 3),
      "a `b` \"c\" # d ; e",
      "multi\nline with ` and \"\"\" inside",
  };
  File file;
  Section& s = file.SectionOrCreate("tricky section ]");
  int i = 0;
  for (const std::string& text : texts) {
    s.Set("v" + std::to_string(i++), text);
    if (text.find('\n') == std::string::npos && !text.empty()) s.Set(text, "as key");
  }
  file.SectionOrCreate("").Set("k", "v");
  Result<std::string> written = file.SerializeExact();
  ASSERT_OK(written);
  EXPECT_EQ(Dump(ParseOk(written.value)), Dump(file)) << written.value;
}

TEST(IniWriteTest, RefusesTextsWithoutAFaithfulForm) {
  const auto section_name = [](File& f) { f.SectionOrCreate("a\nb"); };
  const auto key_name = [](File& f) { f.SectionOrCreate("s").Set("a\nb", "v"); };
  const auto value = [](File& f) { f.SectionOrCreate("s").Set("k", "blank \nnext"); };
  for (auto fill : {+section_name, +key_name, +value}) {
    File file;
    fill(file);
    EXPECT_FALSE(file.SerializeExact().ok());
    EXPECT_FALSE(file.Serialize().empty());
  }
}

// For a file the engine reads too, the forms the engine would read otherwise give way (it keeps
// double quotes and trims Unicode blanks), and what it cannot read at all is refused; the same
// file still writes the layout's forms for this code's own reader.
TEST(IniWriteTest, EngineReadFilesUseFormsBothReadersAgreeOn) {
  struct Case {
    std::string section, key, value, own, engine;  // engine: empty when refused
  } cases[] = {
      {"s", "k", " x ", "k = \" x \"\n", "k = ` x `\n"},
      {"s", "k", " a`b", "k = \"\"\" a`b\"\"\"\n", "k = \"\"\" a`b\"\"\"\n"},
      {"s", "k", "x\u3000", "k = x\u3000\n", "k = `x\u3000`\n"},
      {"s", "k", "\xc2\xa0x", "k = \xc2\xa0x\n", "k = `\xc2\xa0x`\n"},
      {"s", "k", "a#b", "k = `a#b`\n", "k = `a#b`\n"},
      {"s", "k", "l1\nl2", "k = \"\"\"l1\nl2\"\"\"\n", ""},
      {" s", "k", "v", "k = v\n", ""},
      // Keys the engine renames or drops, and a key it refuses under an empty section name.
      {"s", "-", "v", "- = v\n", ""},
      {"s", " ", "v", "` ` = v\n", ""},
      {"s", "", "v", " = v\n", ""},
      {"", "k", "v", "k = v\n", ""},
      {"s", "#1", "v", "`#1` = v\n", "`#1` = v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key + "/" + c.value);
    File file;
    file.SectionOrCreate(c.section).Set(c.key, c.value);
    auto own = file.SerializeExact();
    ASSERT_OK(own);
    EXPECT_EQ(own.value, "[" + c.section + "]\n" + c.own);
    EXPECT_TRUE(WritesExactly(c.key, c.value, Reader::kOwn));
    file.ReadBy(Reader::kEngine);
    auto engine = file.SerializeExact();
    EXPECT_EQ(engine.ok(), !c.engine.empty());
    if (engine.ok()) {
      EXPECT_EQ(engine.value, "[" + c.section + "]\n" + c.engine);
    }
    if (c.section == "s") {  // WritesExactly judges a key and value alone, in any section
      EXPECT_EQ(WritesExactly(c.key, c.value, Reader::kEngine), !c.engine.empty());
    }
  }
}

// Whatever the reader accepts, the writer writes back faithfully, or (for a few contrived texts,
// such as a key that starts with a backtick and holds three double quotes, beside a value that
// holds a backtick and a comment mark) refuses to.
TEST(IniWriteTest, RoundTripsRandomTexts) {
  const std::string alphabet[] = {"a", "b",  " ",      "\t",    "\n",   "\r",     "=",
                                  ":", "#",  ";",      "[",     "]",    "`",      "\"",
                                  "'", "\\", "\"\"\"", "%(a)s", "\xff", {"\0", 1}};
  std::mt19937 random(20240501);
  int parsed = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int pieces = 1 + random() % 40;
    for (int p = 0; p < pieces; ++p) text += alphabet[random() % std::size(alphabet)];
    Result<File> file = File::Parse(text);
    if (!file.ok()) continue;
    ++parsed;
    Result<std::string> written = file.value.SerializeExact();
    if (!written.ok()) {
      ++refused;
      continue;
    }
    Result<File> again = File::Parse(written.value);
    ASSERT_OK(again) << ::testing::PrintToString(written.value);
    ASSERT_EQ(Dump(again.value), Dump(file.value)) << ::testing::PrintToString(text);
  }
  EXPECT_GT(parsed, 1000);
  EXPECT_LE(refused * 1000, parsed);
}

TEST(IniRobustnessTest, LongLinesBinaryAndNul) {
  std::string long_value(1 << 20, 'v');
  File file = ParseOk("k = " + long_value + " ; c");
  EXPECT_EQ(file.GetSection("DEFAULT")->Value("k"), long_value);
  EXPECT_EQ(Dump(ParseOk(file.Serialize())), Dump(file));

  EXPECT_FALSE(File::Parse("[" + std::string(1 << 20, 'x')).ok());
  EXPECT_FALSE(File::Parse("k = `" + std::string(1 << 20, '\n')).ok());
  EXPECT_OK(File::Parse("k = a" + std::string(1 << 20, '\\')));
  std::string continued = "k = ";
  for (int i = 0; i < (1 << 17); ++i) continued += "ab\\\n";
  EXPECT_EQ(ParseOk(continued).GetSection("DEFAULT")->Value("k")->size(), size_t{2} << 17);

  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    Result<File> garbage = File::Parse(bytes);
    if (garbage.ok()) (void)garbage.value.Serialize();
  }
}

// Reading and writing a file of many sections, some of them revisited, takes time in proportion
// to the number of sections: eight times the sections take far less than the 64 times that a
// lookup by scanning would make. The two sizes are timed in turn, each at its fastest of a few
// rounds, so that a loaded machine slows both alike.
TEST(IniRobustnessTest, ManySectionsAreLinear) {
  const auto text_of = [](int sections) {
    std::string text;
    for (int i = 0; i < sections; ++i) {
      text += "[s" + std::to_string(i) + "]\nk = " + std::to_string(i) + "\n";
      if (i % 2 == 0) text += "[s" + std::to_string(i / 2) + "]\nk2 = x\n";  // revisit an old one
    }
    return text;
  };
  const auto seconds_for = [](const std::string& text, int sections) {
    const auto start = std::chrono::steady_clock::now();
    File file = ParseOk(text);
    const std::string written = file.Serialize();
    for (int i = 0; i < sections; i += 7) {
      EXPECT_EQ(file.GetSection("s" + std::to_string(i))->Value("k"), std::to_string(i));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(file.sections().size(), size_t(sections) + 1);
    EXPECT_FALSE(written.empty());
    return seconds;
  };
  constexpr int kSmall = 4000, kLarge = 32000;
  const std::string small_text = text_of(kSmall), large_text = text_of(kLarge);
  double small = 1e9, large = 1e9;
  for (int round = 0; round < 3; ++round) {
    small = std::min(small, seconds_for(small_text, kSmall));
    large = std::min(large, seconds_for(large_text, kLarge));
  }
  EXPECT_LT(large, 24 * small) << kSmall << " sections: " << small << " s; " << kLarge << ": "
                               << large << " s";
}

}  // namespace
}  // namespace platform::ini
