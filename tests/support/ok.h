// ASSERT_OK / EXPECT_OK: the check that a call returned no error, printing the expression and the
// error's text when it did. Takes a platform::Error or anything carrying one as `.err` (Result<T>
// and the other value-and-error pairs); more context streams in as with any assertion:
//   ASSERT_OK(db.Create(schema, row)) << "row " << i;
#pragma once

#include <gtest/gtest.h>

#include "platform/error.h"

namespace testsupport {

inline ::testing::AssertionResult IsOk(const char* expr, const platform::Error& err) {
  if (err.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << ": " << err.text();
}

template <typename T>
  requires requires(const T& value) { value.err; }
::testing::AssertionResult IsOk(const char* expr, const T& value) {
  return IsOk(expr, value.err);
}

}  // namespace testsupport

#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::testsupport::IsOk, expr)
#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::testsupport::IsOk, expr)
