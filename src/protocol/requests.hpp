#pragma once
// The parameters of step requests.
#include <cstdint>
#include <string>

#include "model/http.hpp"

namespace kx {

// A plain parameter: no source, not secret, no fill.
Param new_param(std::string name, std::string value);
// A parameter whose value was taken from an earlier step's result.
Param param_from_step(std::string name, std::string value, std::string what, std::uint32_t step);

}  // namespace kx
