// The values a run makes up for itself.
#include <gtest/gtest.h>

#include "fixed_seams.hpp"
#include "store/run_values.hpp"
#include "util/base64.hpp"

namespace kx {
namespace {

// The expected text of a value drawn as n bytes that count up from first: bytes_from(1, 16)
// encodes the bytes 1 to 16.
std::string bytes_from(unsigned char first, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i);
  return base64url_encode(s);
}

// The seams hand out bytes that count up, so each value shows when it was drawn: state takes 1 to
// 16, nonce 17 to 32 and verifier 33 to 64.
TEST(RunValues, FreshValuesAreDrawnStateThenNonceThenVerifier) {
  test::FixedSeams seams(0, 1);
  RunValues v = fresh_run_values();
  EXPECT_EQ(v.state, bytes_from(1, 16));
  EXPECT_EQ(v.nonce, bytes_from(17, 16));
  EXPECT_EQ(v.code_verifier, bytes_from(33, 32));
  EXPECT_EQ(v.state.size(), 22u);
  EXPECT_EQ(v.code_verifier.size(), 43u);
}

TEST(RunValues, RegeneratingReplacesOnlyTheNamedValue) {
  test::FixedSeams seams(0, 1);
  RunValues v{"s", "n", "c"};
  EXPECT_TRUE(regenerate_run_value(v, "nonce"));
  EXPECT_EQ(v, (RunValues{"s", bytes_from(1, 16), "c"}));
  // The draws go on from the nonce's 16 bytes, so the verifier starts at 17.
  EXPECT_TRUE(regenerate_run_value(v, "code_verifier"));
  EXPECT_EQ(v.code_verifier, bytes_from(17, 32));
  EXPECT_TRUE(regenerate_run_value(v, "state"));
  EXPECT_EQ(v.state.size(), 22u);
  RunValues before = v;
  // A refused name must leave all three values as they were.
  for (const char* name : {"State", "code-verifier", "", "nonce "}) {
    EXPECT_EQ(regenerate_run_value(v, name),
              Status(fail(ErrorCode::InvalidInput, "\"" + std::string(name) + "\" is not a value a run makes up")));
    EXPECT_EQ(v, before);
  }
}

}  // namespace
}  // namespace kx
