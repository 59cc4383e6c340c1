/*
 * Draws the random state, nonce and code_verifier of a run, all three together or one picked by
 * name.
 */
#include "store/run_values.hpp"

#include <fmt/format.h>

#include "util/seams.hpp"

namespace kx {

RunValues fresh_run_values() {
  RunValues v;
  v.state = random_token(16);
  v.nonce = random_token(16);
  v.code_verifier = random_token(32);
  return v;
}

Status regenerate_run_value(RunValues& values, std::string_view name) {
  // Names are compared exactly, case included: "State" falls through to the refusal.
  if (name == "state") values.state = random_token(16);
  else if (name == "nonce") values.nonce = random_token(16);
  else if (name == "code_verifier") values.code_verifier = random_token(32);
  else return fail(ErrorCode::InvalidInput, fmt::format("\"{}\" is not a value a run makes up", name));
  return {};
}

}  // namespace kx
