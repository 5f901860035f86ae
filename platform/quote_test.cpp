/*
 * Compares both quoting functions with exact expected texts. The tables cover the named escapes,
 * the control bytes, malformed UTF-8 of several kinds and valid characters that have no visible
 * form.
 */
#include "platform/quote.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  // The inputs are std::string because one starts with a NUL byte and needs its length given; a
  // plain C string would end there. The raw literals on the right hold real backslashes, so "\xff"
  // there is four characters between quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"Velmora安装目录", "\"Velmora安装目录\""},
      {"é😀", "\"é😀\""},
      {"\xff", R"("\xff")"},                          // invalid byte
      {"\xe4\xb8", R"("\xe4\xb8")"},                  // cut sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},                // format character
      {"\xc2\x85", R"("\u0085")"},                    // control character
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // tag character (format)
      {"`'", R"("`'")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(Quote(text), quoted) << quoted;
}

TEST(QuoteTest, QuotesOnlyATextThatDoesNotPrintAsItIs) {
  // Quotes and backslashes alone leave a text untouched, as in the backend message. Once a line
  // break forces quoting, as in the mkdir case, the inner quotes are escaped as well.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {R"(didn't find backend called "x\y")", R"(didn't find backend called "x\y")"},
      {"Velmora安装目录 é😀", "Velmora安装目录 é😀"},
      {"mkdir /a\nb: \"x\"", R"("mkdir /a\nb: \"x\"")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"tab\there", R"("tab\there")"},
      {"\xff", R"("\xff")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(QuoteIfUnprintable(text), shown) << shown;
}

}  // namespace
}  // namespace platform
