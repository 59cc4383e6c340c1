#pragma once
// Planning one step of a live run: what the step does (a back-channel request, a browser step or
// an assertion to sign), the request it sends (built from the run by its workflow, or the edited
// one as given) and the secrets it needs. Planning reads the run and never changes it; it takes
// no lock and sends nothing.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/app_error.hpp"
#include "model/http.hpp"
#include "model/run.hpp"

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

// How the step is carried out; never changes the run. An edited request is used as given.
Result<PreparedStep> prepare_step(const kx::Run& run, StepKey step, const std::optional<HttpRequest>& edited);
// The first param of that name, when its value is not blank (given untrimmed).
std::optional<std::string> find_param_value(const std::vector<Param>& params, std::string_view name);

// The secrets a prepared step needs: a back-channel request those its fills name, an assertion
// the private key, a browser step none.
struct StepNeeds {
  bool client_secret = false;
  bool private_key = false;
};
StepNeeds step_needs(const PreparedStep& prepared);

}  // namespace kx
