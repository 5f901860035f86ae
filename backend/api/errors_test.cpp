#include "backend/api/errors.h"

#include <gtest/gtest.h>

#include "tests/support/ok.h"

namespace api {
namespace {

TEST(CodedErrorsTest, ValuesCarryCodeAndNameAsText) {
  EXPECT_EQ(ErrConnNotFound.code().number, 5006);
  EXPECT_EQ(ErrConnNotFound.code().name, "ErrConnNotFound");
  EXPECT_EQ(ErrConnNotFound.text(), "ErrConnNotFound");
  EXPECT_OK(ErrConnNotFound.inner());
  EXPECT_EQ(ErrTasksShoudDeletedFirst.code().number, 5003);
  EXPECT_EQ(ErrNoSpaceLeftOnDevice.code().number, 5019);
  EXPECT_EQ(InvalidConnCode().number, 5012);
}

TEST(CodedErrorsTest, OperationFaildPassesCodedAndWrapsTheRest) {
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
