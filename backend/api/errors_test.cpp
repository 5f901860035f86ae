/*
 * Checks the coded errors from three sides: their state before and after Init() in a fresh
 * process, the number, name and text of each built value, and which errors ErrOperationFaild
 * passes on or wraps. The built values are process-wide state, so the fixture's tests share them,
 * while the death test needs a process of its own to see them empty.
 */
#include "backend/api/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/ok.h"

namespace api {
namespace {

// SetUp runs before each test, but only the first Init() call in the process builds anything.
class CodedErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { Init(); }
};

// The values are built by Init() in its place in the start-up, not before main: a fresh process
// (the death test's child) sees them empty until it calls Init().
TEST(CodedErrorsDeathTest, BuiltByInitNotBeforeMain) {
  // The threadsafe style runs the test binary again for the child instead of only forking, so the
  // child does not inherit values that an earlier Init() built in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 needs both the empty values before Init() and 5006
  // after it.
  EXPECT_EXIT(
      {
        const bool empty_before = ErrConnNotFound.ok() && ErrNoSpaceLeftOnDevice.ok();
        Init();
        std::_Exit(empty_before && ErrConnNotFound.code().number == 5006 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CodedErrorsTest, ValuesCarryCodeAndNameAsText) {
  const struct {
    // A reference, so the checks read the public value itself and not a copy taken when the table
    // was made.
    const Error& value;
    int64_t code;
    const char* name;
  } cases[] = {
      {ErrOperationNotPermitted, 5000, "ErrOperationNotPermitted"},
      {ErrUnsupportedS3Type, 5001, "ErrUnsupportedS3Type"},
      {ErrTasksShouldPausedFirst, 5002, "ErrTasksShouldPausedFirst"},
      {ErrTasksShoudDeletedFirst, 5003, "ErrTasksShoudDeletedFirst"},
      {ErrUnsupportedSyncMode, 5004, "ErrUnsupportedSyncMode"},
      {ErrChangeToOtherStatusIsNotAllowed, 5005, "ErrChangeToOtherStatusIsNotAllowed"},
      {ErrConnNotFound, 5006, "ErrConnNotFound"},
      {ErrConnShouldPausedFirst, 5007, "ErrConnShouldPausedFirst"},
      {ErrConnAlreadyExists, 5008, "ErrConnAlreadyExists"},
      {ErrEncryptionIsNotSupported, 5009, "ErrEncryptionIsNotSupported"},
      {ErrLocalPathAlreadyExists, 5010, "ErrLocalPathAlreadyExists"},
      {ErrRemotePathAlreadyExists, 5011, "ErrRemotePathAlreadyExists"},
      {ErrPasswordMismatch, 5013, "ErrPasswordMismatch"},
      {ErrDirectoryMustEmpty, 5014, "ErrDirectoryMustEmpty"},
      {ErrSettingsConcurrentTaskCountInvalid, 5015, "ErrSettingsConcurrentTaskCountInvalid"},
      {ErrBaiduTokenInvalid, 5016, "ErrBaiduTokenInvalid"},
      {ErrLocalOrRemotePathRemoved, 5017, "ErrLocalOrRemotePathRemoved"},
      {ErrStorageCapacityIsNotEnough, 5018, "ErrStorageCapacityIsNotEnough"},
      {ErrNoSpaceLeftOnDevice, 5019, "ErrNoSpaceLeftOnDevice"},
  };
  const Error before_second_init = ErrConnNotFound;
  Init();  // later calls change nothing
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.code().number, c.code);
    EXPECT_EQ(c.value.code().name, c.name);
    EXPECT_EQ(c.value.code().detail, "");
    EXPECT_EQ(c.value.text(), c.name);
    EXPECT_OK(c.value.inner());
  }
  EXPECT_TRUE(ErrConnNotFound == before_second_init);
  // Each is a value of its own: none compares equal to another.
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      // Compares row addresses, so only the row itself is skipped; the 19 rows give 342
      // comparisons, each pair in both directions.
      if (&a == &b) continue;
      EXPECT_FALSE(a.value == b.value) << a.name << " == " << b.name;
    }
  }
  EXPECT_EQ(InvalidConnCode().number, 5012);
  EXPECT_EQ(InvalidConnCode().name, "ErrInvalidConn");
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

  // The boundary case: 0 is not above 0, so even this coded error is wrapped.
  Error zero = Error::Coded({0, "Zero", ""});
  EXPECT_EQ(ErrOperationFaild(zero).code().number, 5101);

  // A plain error around a coded one reads as -1 and is wrapped.
  Error around = Error::New("outer: " + ErrConnNotFound.text());
  // Only the text of the coded error went into the new one, so its 5006 is not carried over.
  EXPECT_EQ(around.code().number, -1);
  EXPECT_EQ(ErrOperationFaild(around).code().number, 5101);
}

}  // namespace
}  // namespace api
