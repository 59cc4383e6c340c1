#pragma once
// Ids that become parts of file paths.
#include <string>
#include <string_view>

#include "model/app_error.hpp"

namespace kx {

// The id itself when it has 1 to 64 characters, each an ASCII letter, digit, '-' or '_';
// otherwise no_run.
Result<std::string> check_id(std::string_view id);
// not_found "no run with id {}": also the refusal of an id that cannot name a file.
std::unexpected<AppError> no_run(std::string_view id);

}  // namespace kx
