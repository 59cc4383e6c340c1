#include "steps/outcome.hpp"

#include <utility>

#include "steps/backchannel_recorder.hpp"
#include "steps/browser_recorder.hpp"
#include "steps/workflow.hpp"

namespace kx {

Status record_step_outcome(kx::Run& run, StepKey step, StepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms) {
  if (auto* browser = std::get_if<BrowserStepOutcome>(&outcome.value))
    return record_browser_step(run, step, std::move(*browser), keep_cookie_values, now_ms);
  if (auto* back = std::get_if<BackChannelOutcome>(&outcome.value)) {
    if (back->kind == StepKind::userinfo)
      return record_userinfo(run, step, std::move(back->request), std::move(back->exchange), now_ms);
    TokenExpectations expectations = workflow_for(run.workflow).token_expectations(step, run);
    return record_token_answer(run, step, std::move(back->request), std::move(back->exchange),
                               std::move(back->key_set), expectations, now_ms);
  }
  return record_assertion(run, step, std::move(std::get<SignedOutcome>(outcome.value).result), now_ms);
}

Result<kx::Step*> find_step(kx::Run& run, StepKey key) {
  for (auto& step : run.steps)
    if (step.key == key) return &step;
  return no_step(key);
}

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

std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace kx
