/*
 * Checks the rules that callers of Error and Result rely on: how texts are joined, which code a
 * wrap carries, and what equality means. The cases use only the public interface, and no error,
 * plain errors and coded errors are each covered.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorTest, NoErrorIsOkAndReadsCodeMinusOne) {
  Error none;
  EXPECT_TRUE(none.ok());
  // The bool conversion is the opposite of ok(): true means that there is an error.
  EXPECT_FALSE(none);
  EXPECT_EQ(none.text(), "");
  EXPECT_EQ(none.code().number, -1);
  EXPECT_EQ(none.code().name, "");
}

TEST(ErrorTest, PlainErrorHasNoCode) {
  Error e = Error::New("disk full");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.text(), "disk full");
  EXPECT_FALSE(e.coded());
  EXPECT_EQ(e.code().number, -1);
  EXPECT_EQ(e.stack(), "");
}

TEST(ErrorTest, CodedTextIsOwnTextOrNameThenInner) {
  Error inner = Error::New("io");
  struct Case {
    Error err;
    std::string text;
  };
  const Case cases[] = {
      {Error::Coded({5006, "ErrConnNotFound", ""}), "ErrConnNotFound"},
      {Error::Coded({5006, "ErrConnNotFound", ""}, "own"), "own"},
      {Error::WrapCode(inner, {5101, "ErrOperationFaild", ""}), "ErrOperationFaild: io"},
      {Error::Coded({}, "", inner), "io"},  // neither text nor name: no ": "
      {Error::Wrap(inner, "Failed to new fs"), "Failed to new fs: io"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.text(), c.text);
}

// This lets a caller wrap a returned error without first testing whether there is one.
TEST(ErrorTest, WrapsOfNothingAreNothing) {
  EXPECT_TRUE(Error::Wrap({}, "x").ok());
  EXPECT_TRUE(Error::WrapCode({}, {1, "a", ""}).ok());
}

// The outer error holds its own copy of the code, 5015 here. Wrapping a plain error gives a coded
// one whose number is still -1.
TEST(ErrorTest, WrapTakesTheInnerCodeAtThatMoment) {
  Error coded = Error::Coded({5015, "ErrSettingsConcurrentTaskCountInvalid", ""});
  Error wrapped = Error::Wrap(coded, "outer");
  EXPECT_TRUE(wrapped.coded());
  EXPECT_EQ(wrapped.code().number, 5015);
  EXPECT_EQ(Error::Wrap(Error::New("p"), "outer").code().number, -1);
  // The wrap keeps a handle to the same record, so identity survives it.
  EXPECT_TRUE(wrapped.inner() == coded);
}

TEST(ErrorTest, IdentityNotText) {
  Error a = Error::New("same");
  Error b = Error::New("same");
  Error copy = a;
  EXPECT_TRUE(a == copy);
  EXPECT_FALSE(a == b);
}

// Only tests for a non-empty stack, because frame names vary with the build.
TEST(ErrorTest, CodedErrorCarriesItsStack) {
  Error e = Error::Coded({}, "with stack");
  EXPECT_NE(e.stack(), "");
}

TEST(ResultTest, HoldsValueOrError) {
  // Both conversions are implicit, so a function can return either a value or an Error directly.
  Result<int> good = 7;
  Result<int> bad = Error::New("no");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.value, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.err.text(), "no");
}

}  // namespace
}  // namespace platform
