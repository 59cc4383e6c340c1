#include "steps/outcome.hpp"

#include <utility>

namespace kx {

void reset_step_exchange(kx::Step& step, std::optional<HttpRequest> request) {
  step.request = std::move(request);
  step.response.reset();
  step.hops.clear();
  step.checks.clear();
}

void finish_step(kx::Step& step, bool passed, std::string summary, std::optional<std::string> error,
                 std::int64_t now_ms) {
  step.status = passed ? StepStatus::ok : StepStatus::failed;
  step.summary = std::move(summary);
  step.error = std::move(error);
  step.finished_at = now_ms;
}

}  // namespace kx
