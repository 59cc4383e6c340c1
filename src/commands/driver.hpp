#pragma once
// The step driver: carries out one step of a live run and records what happened in it. It takes
// what it needs from the application state under one lock at a time, works with no lock held
// while the signer or the network is busy, and records under the store lock at the end.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state.hpp"
#include "model/app_error.hpp"
#include "model/http.hpp"
#include "model/run.hpp"
#include "util/runtime.hpp"
#include "util/secret.hpp"

namespace kx {

// How a step is carried out: a back-channel request, a browser step, or an assertion to sign.
struct PreparedBackChannel {
  HttpRequest request;
  std::optional<std::string> jwks_uri;  // for a tokens step whose configured jwks_uri is not blank
  StepKind kind = StepKind::tokens;
};
struct PreparedBrowser {
  HttpRequest request;
  std::string open_url;
  std::string catch_url;  // the prefix of the redirect to catch; may be empty
  StepKind kind = StepKind::sign_in;
};
struct PreparedSignAssertion {};
struct PreparedStep {
  std::variant<PreparedBackChannel, PreparedBrowser, PreparedSignAssertion> value;
};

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

// How the step is carried out; never changes the run. An edited request is used as given.
Result<PreparedStep> prepare_step(const kx::Run& run, StepKey step, const std::optional<HttpRequest>& edited);
// The first param of that name, when its value is not blank (given untrimmed).
std::optional<std::string> find_param_value(const std::vector<Param>& params, std::string_view name);

// The body of the send_step command: the whole run after the step, or why it could not be sent.
// It blocks its thread while it signs or waits for the back channel, so it is spawned on the run
// time's blocking pool (Runtime::run_blocking_task); a browser step's long wait it hands over to
// the run time's workers.
Task<Result<kx::Run>> send_step(AppState& state, std::string run_id, StepKey step,
                                std::optional<HttpRequest> request);

}  // namespace kx
