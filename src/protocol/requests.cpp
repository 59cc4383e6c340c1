#include "protocol/requests.hpp"

#include <utility>

namespace kx {

Param new_param(std::string name, std::string value) { return Param{std::move(name), std::move(value), {}, false, {}}; }

Param param_from_step(std::string name, std::string value, std::string what, std::uint32_t step) {
  return Param{std::move(name), std::move(value), Source{std::move(what), step}, false, {}};
}

}  // namespace kx
