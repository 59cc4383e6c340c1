#pragma once
// Test support: the error of a result that should have failed, read without undefined behaviour.
// A result that succeeded fails the test and gives a stand-in error, which no expected error
// equals, so the comparison beside it fails as well.
#include <gtest/gtest.h>

#include "model/app_error.hpp"

namespace kx::test {

template <class T>
AppError error_of(const Result<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? AppError(ErrorCode::Failed, "(succeeded)") : r.error();
}

}  // namespace kx::test
