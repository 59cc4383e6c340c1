#pragma once
// Recording what a step produced into the run's record of it.
#include <cstdint>
#include <optional>
#include <string>

#include "model/http.hpp"
#include "model/run.hpp"

namespace kx {

// Sets the request and empties response, hops and checks; status, summary, error and
// finished_at stay as they were.
void reset_step_exchange(kx::Step& step, std::optional<HttpRequest> request);
void finish_step(kx::Step& step, bool passed, std::string summary, std::optional<std::string> error,
                 std::int64_t now_ms);

}  // namespace kx
