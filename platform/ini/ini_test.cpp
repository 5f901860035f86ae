// The reading rules and the typed reads.
#include "platform/ini/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ini/test_util.h"
#include "tests/support/ok.h"

namespace platform::ini {
namespace {

using testing::Dump;
using testing::ParseOk;

// One row of a reading test: `text` is parsed, and `dump` is the whole file as Dump prints it,
// with values quoted and escaped. Comments do not show in a dump, so they have a test of their own
// below.
struct ReadCase {
  const char* what;
  std::string text;
  std::string dump;
};

TEST(IniReadTest, FollowsTheReadingRules) {
  // A continued value shows how the rules combine: "a\" loses its backslash, "b\" is trimmed and
  // joined to give "ab", then "c ; d" is joined and ends the value, having no backslash. The
  // result "abc ; d" keeps its semicolon, because a continued value is not searched for comments.
  // The last row gives its length, 8, since the text would otherwise end at the NUL.
  const ReadCase cases[] = {
      {"comments and blank lines", "  # c\n\n ; d\n\t\n k = v \n", "[DEFAULT]\nk=\"v\"\n"},
      {"keys before a header go to DEFAULT, [DEFAULT] is the same section", "a=1\n[DEFAULT]\nb=2\n",
       "[DEFAULT]\na=\"1\"\nb=\"2\"\n"},
      {"section name keeps blanks", "[ a b ]\nk=v", "[ a b ]\nk=\"v\"\n"},
      {"section name runs to the last ]", "[a]b] tail\nk=v", "[a]b]\nk=\"v\"\n"},
      {"empty section", "[s]\n", "[s]\n"},
      {"repeated section is one section, in its first place", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3",
       "[a]\nx=\"1\"\nz=\"3\"\n[b]\ny=\"2\"\n"},
      {"names are case-sensitive", "[S]\nA=1\na=2\n[s]\n", "[S]\nA=\"1\"\na=\"2\"\n[s]\n"},
      {"split at the first = or :", "a:b=c\nd=e:f\ng : h",
       "[DEFAULT]\na=\"b=c\"\nd=\"e:f\"\ng=\"h\"\n"},
      {"repeated key keeps the later value in its first place", "a=1\nb=2\na=3",
       "[DEFAULT]\na=\"3\"\nb=\"2\"\n"},
      {"white space around key and value", "  key  \t=  some value  ",
       "[DEFAULT]\nkey=\"some value\"\n"},
      {"empty value", "k =\nl=   ", "[DEFAULT]\nk=\"\"\nl=\"\"\n"},
      {"empty key", "= v", "[DEFAULT]\n=\"v\"\n"},
      {"inline comment ends the value", "a = 4 ; remark\nb = x#y\nc = ;all",
       "[DEFAULT]\na=\"4\"\nb=\"x\"\nc=\"\"\n"},
      {"surrounding double quotes removed", "p = \"/mnt/my data/db\"",
       "[DEFAULT]\np=\"/mnt/my data/db\"\n"},
      {"surrounding single quotes removed", "p = ' x '", "[DEFAULT]\np=\" x \"\n"},
      {"quotes kept when another one is inside", "p = \"a\"b\"",
       "[DEFAULT]\np=\"\\\"a\\\"b\\\"\"\n"},
      {"unpaired or mixed quotes kept", "a = \"x\nb = \"x'\nc = \"",
       "[DEFAULT]\na=\"\\\"x\"\nb=\"\\\"x'\"\nc=\"\\\"\"\n"},
      {"empty quotes", "a = \"\"", "[DEFAULT]\na=\"\"\n"},
      {"quotes removed after the comment is cut", "a = \"x\" ; c", "[DEFAULT]\na=\"x\"\n"},
      {"triple quotes verbatim to the last triple on the line",
       "k = \"\"\" a # \"\"\"b ; \"\"\" tail", "[DEFAULT]\nk=\" a # \\\"\\\"\\\"b ; \"\n"},
      {"triple quotes over lines, raw lines kept",
       "k = \"\"\"line1\n  [x] # y  \nend\"\"\" # c\nn=1",
       "[DEFAULT]\nk=\"line1\\n  [x] # y  \\nend\"\nn=\"1\"\n"},
      {"triple quotes closing alone", "k = \"\"\"a\n\"\"\"", "[DEFAULT]\nk=\"a\\n\"\n"},
      {"backtick verbatim", "k = `a;b \"c\"` x", "[DEFAULT]\nk=\"a;b \\\"c\\\"\"\n"},
      {"backtick over lines to the last backtick", "k = `a\nb`c`\nn=1",
       "[DEFAULT]\nk=\"a\\nb`c\"\nn=\"1\"\n"},
      {"trailing backslash continues with trimmed lines", "k = a\\\n  b\\\n c ; d\nn=1",
       "[DEFAULT]\nk=\"abc ; d\"\nn=\"1\"\n"},
      {"an empty line ends a continued value", "k = a\\\\\n\nn=1",
       "[DEFAULT]\nk=\"a\\\\\"\nn=\"1\"\n"},
      {"continued value at the end of the text", "k = a\\", "[DEFAULT]\nk=\"a\"\n"},
      {"key between backticks", "`a=b:c` = 1\n`x` : 2", "[DEFAULT]\na=b:c=\"1\"\nx=\"2\"\n"},
      {"key between triple quotes", "\"\"\"a`b\"\"\" = 1", "[DEFAULT]\na`b=\"1\"\n"},
      {"unclosed or unfollowed key quote reads as a plain key", "`a = 1\n`b`c = 2",
       "[DEFAULT]\n`a=\"1\"\n`b`c=\"2\"\n"},
      {"line feeds with carriage returns", "[a]\r\nk = v\r\n", "[a]\nk=\"v\"\n"},
      {"bytes kept, NUL included", std::string("k = a\0b\xff", 8),
       "[DEFAULT]\nk=\"a\\x00b\\xff\"\n"},
  };
  for (const ReadCase& c : cases) {
    Result<File> file = File::Parse(c.text);
    ASSERT_OK(file) << c.what;
    EXPECT_EQ(Dump(file.value), c.dump) << c.what;
  }
}

// A broken file is told by its name, the line and the kind of fault; none of its bytes are
// quoted, since they may be a secret.
TEST(IniReadTest, RejectsBrokenLinesByNumberWithoutTheirText) {
  const std::pair<std::string, std::string> cases[] = {
      {"[ok]\n  [abc  \n", "unclosed section: f.conf line 2"},
      {"a=1\n  novalue  \n", "key-value delimiter not found: f.conf line 2"},
      {"`k` x\n", "key-value delimiter not found: f.conf line 1"},
      {"\n\nk = \"\"\"abc\nmore", "missing closing key quote from f.conf line 3 to line 4"},
      {"k = `a\"b\n", "missing closing key quote from f.conf line 1 to line 1"},
      {"k = \"\"\"", "missing closing key quote from f.conf line 1 to line 1"},
      {"[ok]\nSECRET-TOKEN-VALUE\n", "key-value delimiter not found: f.conf line 2"},
  };
  for (const auto& [text, message] : cases) {
    Result<File> file = File::Parse(text, "f.conf");
    ASSERT_FALSE(file.ok()) << text;
    EXPECT_EQ(file.err.text(), message);
  }
  EXPECT_EQ(File::Parse("[x").err.text(), "unclosed section: line 1");
}

// A file the engine reads ("rclone.conf") is read as the engine reads it, so that its remotes
// are written back as they were: no inline comments, quotes kept, no continued lines, Unicode
// blanks trimmed, backticks and three double quotes stripped on one line only.
TEST(IniReadTest, ReadsAsTheEngineReads) {
  // The text opens with a byte order mark, which must not hide the "#" of the first comment. "[
  // spaced ]" loses its blanks, which the default reader would keep, and "[b = x" has no closing
  // bracket, so it is a key named "[b" and not a broken header.
  auto file = File::Parse(
      "\xEF\xBB\xBF# kept\n[ spaced ]\n[b = x\nurl = http://x/#frag\ndesc = \"quoted\"\nsingle = "
      "'q'\ncont = a \\\n"
      "tick = `  t  `\ntriple = \"\"\"a`b\"\"\"\n`k=1` = v\n\"dq\" = 2\nwide = x\u3000\nsemi = "
      "a;b\n",
      "", Reader::kEngine);
  ASSERT_OK(file);
  const Section* section = file.value.GetSection("spaced");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->comment, "# kept");
  const std::pair<const char*, std::string> want[] = {{"[b", "x"},
                                                      {"url", "http://x/#frag"},
                                                      {"desc", "\"quoted\""},
                                                      {"single", "'q'"},
                                                      {"cont", "a \\"},
                                                      {"tick", "  t  "},
                                                      {"triple", "a`b"},
                                                      {"k=1", "v"},
                                                      {"dq", "2"},
                                                      {"wide", "x"},
                                                      {"semi", "a;b"}};
  // The count comes first because the loop looks up the wanted keys only and would not notice an
  // extra one.
  ASSERT_EQ(section->keys().size(), std::size(want));
  for (const auto& [key, value] : want) EXPECT_EQ(section->Value(key), value) << key;
  // Written back for the same reader, it reads the same.
  auto written = file.value.SerializeExact();
  ASSERT_OK(written);
  auto again = File::Parse(written.value, "", Reader::kEngine);
  ASSERT_OK(again);
  EXPECT_EQ(Dump(again.value), Dump(file.value)) << written.value;

  const std::pair<const char*, const char*> broken[] = {
      {"[a\n", "key-value delimiter not found: f line 1"},
      {"[a]\nk\n", "key-value delimiter not found: f line 2"},
      {"[a]\nk = `open\nmore`\n", "missing closing key quote from f line 2 to line 2"},
      {"[a]\n`k = v\n", "missing closing key quote from f line 2 to line 2"},
      {"[a]\n= x\n", "could not parse line: f line 2"},
      {"[a]\n: x\n", "could not parse line: f line 2"},
      {"[a]\n  =\n", "could not parse line: f line 2"},
      {"[a]\n\"k=v\" x\n", "key-value delimiter not found: f line 2"},
      {"[b]\n[]\nk = v\n", "empty section name not allowed: f line 3"},
      {"[ ]\nk\n", "empty section name not allowed: f line 2"},
  };
  for (const auto& [text, error] : broken) {
    EXPECT_EQ(File::Parse(text, "f", Reader::kEngine).err.text(), error) << text;
  }
}

// The engine renames and drops a few keys, and closes a value between three double quotes at the
// last closing mark of its line; each text below was checked against the engine's own reading.
TEST(IniReadTest, ReadsKeysAndValuesAsTheEngineKeepsThem) {
  // The count for "-" starts again even at a header that returns to an old section. In [a], x gets
  // #1 and y #2; the second [a] gives w #1 again, which replaces x in its first place. Quoting the
  // key does not prevent the renaming, as "`-`" shows.
  const ReadCase cases[] = {
      {"a key - is numbered from each header", "[a]\n- = x\n- = y\n[b]\n- = z\n[a]\n- = w\n",
       "[a]\n#1=\"w\"\n#2=\"y\"\n[b]\n#1=\"z\"\n"},
      {"empty and one-blank keys are dropped, with their comments",
       "[a]\n`-` = x\n\"\" = e\n# gone\n` ` = b\n\"\"\" \"\"\" = q\n`  ` = two\n",
       "[a]\n#1=\"x\"\n  =\"two\"\n"},
      {"a header [] without keys", "[]\n[a]\nk = v\n", "[]\n[a]\nk=\"v\"\n"},
      // As the engine itself wrote the value p"""q`r.
      {"three double quotes close at the last on the line", "[r]\nuser = \"\"\"p\"\"\"q`r\"\"\"\n",
       "[r]\nuser=\"p\\\"\\\"\\\"q`r\"\n"},
  };
  for (const ReadCase& c : cases) {
    auto file = File::Parse(c.text, "", Reader::kEngine);
    ASSERT_OK(file) << c.what;
    EXPECT_EQ(Dump(file.value), c.dump) << c.what;
    EXPECT_TRUE(file.value.SerializeExact().ok()) << c.what;
  }
  auto file = File::Parse("[a]\n# gone\n` ` = b\n", "", Reader::kEngine);
  ASSERT_OK(file);
  // Dump leaves comments out, so the written text is compared instead: "# gone" went with its key
  // and did not move to the section.
  EXPECT_EQ(file.value.Serialize(), "[a]\n");
}

// Comment lines are gathered for the next header or key and joined with line feeds, marks
// included. A blank line between does not detach them. An inline comment goes after the lines
// above its key, so k gets "; about k" first and "; inline" second.
TEST(IniReadTest, KeepsCommentsWithTheirSectionOrKey) {
  File file =
      ParseOk("# top\n;more\n[s]\n\n; about k\nk = v ; inline\nn = \"\"\"x\"\"\" # after\n# end");
  const Section* s = file.GetSection("s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->comment, "# top\n;more");
  EXPECT_EQ(s->keys()[0].comment, "; about k\n; inline");
  EXPECT_EQ(s->keys()[1].comment, "# after");
}

TEST(IniReadTest, SectionAndKeyAccess) {
  File file = ParseOk("[s]\nk = v\n");
  EXPECT_TRUE(file.HasSection("s"));
  // DEFAULT exists although the text never names it. While it has no keys, the dump below leaves
  // it out.
  EXPECT_TRUE(file.HasSection("DEFAULT"));
  EXPECT_FALSE(file.HasSection("S"));
  EXPECT_EQ(file.GetSection("x"), nullptr);
  EXPECT_EQ(file.GetSection("s")->Value("k"), "v");
  EXPECT_EQ(file.GetSection("s")->Value("K"), std::nullopt);

  Section& s = file.SectionOrCreate("s");
  s.Set("new", "1");
  // Replacing a value keeps the key's place, so k stays ahead of new in the dump although it was
  // set later.
  s.Set("k", "w");
  Section& t = file.SectionOrCreate("t");
  t.Set("a", "b");
  EXPECT_EQ(Dump(file), "[s]\nk=\"w\"\nnew=\"1\"\n[t]\na=\"b\"\n");
}

TEST(IniValuesTest, WholeNumbers) {
  // A prefix picks the base and a leading 0 alone means octal, so "017" is 1*8+7 = 15 and "08"
  // fails. INT64_MIN has no positive counterpart, so the sign must count in the range check. The
  // last two rows are 2^64, which would wrap to 0 in unsigned 64-bit arithmetic if the overflow
  // went unnoticed.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"-017", -15},
      {"0b101", 5},
      {"0B11", 3},
      {"0x_1F", 31},
      {"0b1_0", 2},
      {"1_000", 1000},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"abc", std::nullopt},
      {"1e3", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0b102", std::nullopt},
      {"0o8", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x1_", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(ParseInt(text), number) << text;
}

TEST(IniValuesTest, IntReadsZeroForMissingOrGarbage) {
  File file = ParseOk(
      "[TaskSettings]\nmax_concurrent_name = 4 ; two more\nrolling_time = abc\nhex = 0x10\n"
      "big = 99999999999999999999\n");
  EXPECT_EQ(file.Int("TaskSettings", "max_concurrent_name"), 4);
  EXPECT_EQ(file.Int("TaskSettings", "rolling_time"), 0);
  EXPECT_EQ(file.Int("TaskSettings", "hex"), 16);
  // Overflow gives 0 too, not a clamped value, so a caller cannot tell a real 0 from a missing or
  // unreadable number.
  EXPECT_EQ(file.Int("TaskSettings", "big"), 0);
  EXPECT_EQ(file.Int("TaskSettings", "missing"), 0);
  EXPECT_EQ(file.Int("Nothing", "status"), 0);
  EXPECT_EQ(file.String("Nothing", "status"), "");
}

TEST(IniValuesTest, ExpandsReferences) {
  // root and path stand in both DEFAULT and Settings, to show which one a reference takes. b is
  // expanded in steps: "%(a)s/x" becomes "%(root)s/db/x", then "/local/db/x".
  File file = ParseOk(
      "root = /opt\npath = /base\nnum = 0x10\n"
      "[Settings]\n"
      "a = %(root)s/db\n"
      "b = %(a)s/x\n"
      "twice = %(root)s-%(root)s\n"
      "unknown_first = %(nope)s/%(root)s\n"
      "unknown_later = %(root)s/%(nope)s\n"
      "root = /local\n"
      "path = %(path)s/sub\n"
      "n = %(num)s\n"
      "odd = %()s %(root) %(root)x 100%\n");
  const std::pair<const char*, const char*> cases[] = {
      {"a", "/local/db"},                      // same section before DEFAULT
      {"b", "/local/db/x"},                    // repeated on the result
      {"twice", "/local-/local"},              // every occurrence
      {"unknown_first", "%(nope)s/%(root)s"},  // stops at the unknown one
      {"unknown_later", "/local/%(nope)s"},
      {"path", "/base/sub"},  // a key naming itself reads DEFAULT
      {"odd", "%()s %(root) %(root)x 100%"},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(file.String("Settings", key), value) << key;
  // Int expands before it parses: n becomes "0x10", then 16.
  EXPECT_EQ(file.Int("Settings", "n"), 16);
  EXPECT_EQ(file.GetSection("Settings")->Value("a"), "%(root)s/db");  // raw read is untouched
}

TEST(IniValuesTest, ExpansionIsBounded) {
  std::string chain;
  // Keys k0 to k119 each refer to the next. k0 starts as "%(k1)s" and a round moves it one key on,
  // so 99 rounds end at "%(k100)s".
  for (int i = 0; i < 120; ++i)
    chain += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
  chain +=
      "twin_a = %(twin_b)s%(twin_b)s\ntwin_b = %(twin_a)s%(twin_a)s\nself = x%(self)s%(self)s\n";
  File file = ParseOk(chain);
  EXPECT_EQ(file.String("DEFAULT", "k0"), "%(k100)s");  // 99 rounds
  // Each twin holds the other twice, so the references double with every round, and 99 rounds
  // would make about 2^99 of them. The size limit has to stop this long before the round limit
  // does.
  EXPECT_LE(file.String("DEFAULT", "twin_a").size(), size_t{1} << 20);
  EXPECT_LE(file.String("DEFAULT", "self").size(), size_t{1} << 20);

  File garbage;
  std::string opens;
  // 2^19 openings of two bytes make 2^20 bytes without one closing bracket. The text must come
  // back whole; a search to the end from every opening would take quadratic time.
  for (int i = 0; i < (1 << 19); ++i) opens += "%(";
  garbage.SectionOrCreate("s").Set("k", opens);
  EXPECT_EQ(garbage.String("s", "k"), opens);
}

}  // namespace
}  // namespace platform::ini
