#pragma once
// What one send is given: the run configuration copied at planning, the held secrets it needs
// (copies that zero themselves when released, on every path) and the time the step started.
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/run_config.hpp"
#include "util/secret.hpp"

namespace kx {

struct SendContext {
  RunConfig config;
  std::optional<Secret> client_secret;
  std::optional<Secret> private_key;
  std::int64_t now_s = 0;  // whole seconds since 1970
};

// What a send says when the secret it needs was not given to it.
inline constexpr std::string_view kClientSecretNotEntered =
    "the client secret is not entered: it is held in memory only, so enter it on the project's page, or the "
    "setup's for one of its own (again after each start), or choose a client authentication of \"none\"";
inline constexpr std::string_view kPrivateKeyNotEntered =
    "the private key is not entered: it is held in memory only, so enter it on the project's page, or the "
    "setup's for one of its own (again after each start)";

}  // namespace kx
