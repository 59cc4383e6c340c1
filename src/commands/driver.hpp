#pragma once
// The step driver: carries out one step of a live run and records what happened in it. It takes
// what it needs from the application state under one lock at a time, works with no lock held
// while the signer or the network is busy, and records under the store lock at the end. What the
// step does and needs is planned on the steps floor (steps/step_plan.hpp); the driver holds the
// order of the locks and hands the step to the browser, the signer or the back channel.
#include <optional>
#include <string>

#include "app/state.hpp"
#include "model/app_error.hpp"
#include "model/http.hpp"
#include "model/run.hpp"
#include "steps/step_plan.hpp"
#include "util/runtime.hpp"
#include "util/secret.hpp"

namespace kx {

// What planning copies out of the store: the run's configuration and ids, and the prepared step.
struct StepPlan {
  RunConfig config;
  std::string project_id;
  std::string setup_id;
  PreparedStep prepared;
};

struct HeldSecrets {
  std::optional<Secret> client_secret;
  std::optional<Secret> private_key;
  bool keep_cookie_values = false;
};

// The body of the send_step command: the whole run after the step, or why it could not be sent.
// It blocks its thread while it signs or waits for the back channel, so it is spawned on the run
// time's blocking pool (Runtime::run_blocking_task); a browser step's long wait it hands over to
// the run time's workers.
Task<Result<kx::Run>> send_step(AppState& state, std::string run_id, StepKey step,
                                std::optional<HttpRequest> request);

}  // namespace kx
