#pragma once
// The values a run makes up for itself.
#include <optional>
#include <string>
#include <string_view>

#include "model/run_config.hpp"

namespace kx {

// state and nonce from 16 random bytes, code_verifier from 32, drawn in that order.
RunValues fresh_run_values();
// Draws the named value anew; any other name gives the message and changes nothing.
std::optional<std::string> regenerate_run_value(RunValues& values, std::string_view name);

}  // namespace kx
