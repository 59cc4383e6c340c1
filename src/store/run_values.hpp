#pragma once
// The values a run makes up for itself.
#include <string_view>

#include "model/app_error.hpp"
#include "model/run_config.hpp"

namespace kx {

// state and nonce from 16 random bytes, code_verifier from 32, drawn in that order.
RunValues fresh_run_values();
// Draws the named value anew; any other name is refused as invalid input and changes nothing.
Status regenerate_run_value(RunValues& values, std::string_view name);

}  // namespace kx
