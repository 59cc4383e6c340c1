#pragma once
// Ids that become parts of file paths, random tokens and the store's clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/app_error.hpp"

namespace kx {

// The id itself when it has 1 to 64 characters, each an ASCII letter, digit, '-' or '_';
// otherwise not_found "no run with id {}".
Result<std::string> check_id(std::string_view id);

// n fresh random bytes as base64url without '=' (9 bytes give a 12-character id).
std::string random_token(std::size_t n);

// Milliseconds since 1970-01-01 00:00:00 UTC, truncated; 0 when the clock is before 1970.
std::int64_t now_ms();

}  // namespace kx
