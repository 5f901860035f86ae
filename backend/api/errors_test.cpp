#include "backend/api/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/ok.h"

namespace api {
namespace {

class CodedErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { Init(); }
};

// The values are built by Init() in its place in the start-up, not before main: a fresh process
// (the death test's child) sees them empty until it calls Init().
TEST(CodedErrorsDeathTest, BuiltByInitNotBeforeMain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool empty_before = ErrConnNotFound.ok() && ErrNoSpaceLeftOnDevice.ok();
        Init();
        std::_Exit(empty_before && ErrConnNotFound.code().number == 5006 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CodedErrorsTest, ValuesCarryCodeAndNameAsText) {
  EXPECT_EQ(ErrConnNotFound.code().number, 5006);
  EXPECT_EQ(ErrConnNotFound.code().name, "ErrConnNotFound");
  EXPECT_EQ(ErrConnNotFound.text(), "ErrConnNotFound");
  EXPECT_OK(ErrConnNotFound.inner());
  EXPECT_EQ(ErrTasksShoudDeletedFirst.code().number, 5003);
  EXPECT_EQ(ErrNoSpaceLeftOnDevice.code().number, 5019);
  EXPECT_EQ(InvalidConnCode().number, 5012);
}

TEST_F(CodedErrorsTest, OperationFaildPassesCodedAndWrapsTheRest) {
  EXPECT_OK(ErrOperationFaild({}));

  Error plain = Error::New("disk I/O error");
  Error wrapped = ErrOperationFaild(plain);
  EXPECT_EQ(wrapped.code().number, 5101);
  EXPECT_EQ(wrapped.code().name, "ErrOperationFaild");
  EXPECT_EQ(wrapped.text(), "ErrOperationFaild: disk I/O error");
  EXPECT_TRUE(wrapped.inner() == plain);

  EXPECT_TRUE(ErrOperationFaild(ErrSettingsConcurrentTaskCountInvalid) ==
              ErrSettingsConcurrentTaskCountInvalid);
  EXPECT_TRUE(ErrOperationFaild(wrapped) == wrapped);  // 5101 is above 0

  Error zero = Error::Coded({0, "Zero", ""});
  EXPECT_EQ(ErrOperationFaild(zero).code().number, 5101);

  // A plain error around a coded one reads as -1 and is wrapped.
  Error around = Error::New("outer: " + ErrConnNotFound.text());
  EXPECT_EQ(around.code().number, -1);
  EXPECT_EQ(ErrOperationFaild(around).code().number, 5101);
}

}  // namespace
}  // namespace api
