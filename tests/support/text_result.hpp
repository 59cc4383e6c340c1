#pragma once
// Test support: checking an operation that gives a text or fails with one, against a case that
// says which it expects.
#include <gtest/gtest.h>

#include <string>

#include "util/result.hpp"

namespace kx::test {

// The value when ok, otherwise the failure's text.
inline void expect_text_result(const TextResult<std::string>& got, bool ok, const std::string& expected) {
  if (ok) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, expected);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error(), expected);
  }
}

}  // namespace kx::test
