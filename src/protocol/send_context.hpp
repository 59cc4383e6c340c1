#pragma once
// What one send is given: the run configuration copied at planning, the held secrets it needs
// (copies that zero themselves when released, on every path) and the time the step started.
#include <cstdint>
#include <optional>

#include "model/run_config.hpp"
#include "util/secret.hpp"

namespace kx {

struct SendContext {
  RunConfig config;
  std::optional<Secret> client_secret;
  std::optional<Secret> private_key;
  std::int64_t now_s = 0;  // whole seconds since 1970
};

}  // namespace kx
