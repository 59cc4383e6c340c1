#pragma once
// What a step produced, and recording it into the run's record of that step: the outcome of a
// back-channel exchange, a browser step or a signed assertion goes to its recorder (the
// back-channel ones in backchannel_recorder.hpp, the browser ones in browser_recorder.hpp), which
// sets status, summary, error text, checks, hops and the artifacts it brings. Everything happens
// on a copy of the live run; the caller saves it. Also the few steps every recorder takes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/outcome.hpp"
#include "model/app_error.hpp"
#include "model/hop.hpp"
#include "model/http.hpp"
#include "model/run.hpp"
#include "steps/backchannel.hpp"

namespace kx {

using ExchangeResult = TextResult<Exchange>;

// The provider's key set as fetched after a token answer with an ID token.
struct KeySetFetch {
  std::variant<nlohmann::json, std::string> keys;  // the key set, or why there is none
  std::optional<Hop> hop;                          // absent when the request was not sent
};

// What a step produced: a back-channel exchange, a browser step, or a signed assertion.
struct BackChannelOutcome {
  HttpRequest request;
  ExchangeResult exchange;
  std::optional<KeySetFetch> key_set;
  StepKind kind = StepKind::tokens;
};
struct BrowserStepOutcome {
  HttpRequest request;
  TextResult<BrowserOutcome> result;  // or why the browser could not be used
  StepKind kind = StepKind::sign_in;
};
struct SignedOutcome {
  TextResult<std::string> result;  // the compact JWT, or the signing error
};
struct StepOutcome {
  std::variant<BackChannelOutcome, BrowserStepOutcome, SignedOutcome> value;
};

// The one error of recording: not_found "this run has no step \"{}\"".
Status record_step_outcome(kx::Run& run, StepKey step, StepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms);

// ---- What every recorder does ----

// The run's step of that key, or not_found "this run has no step \"{}\"".
Result<kx::Step*> find_step(kx::Run& run, StepKey key);
// Sets the request and empties response, hops and checks; status, summary, error and
// finished_at stay as they were.
void reset_step_exchange(kx::Step& step, std::optional<HttpRequest> request);
void finish_step(kx::Step& step, bool passed, std::string summary, std::optional<std::string> error,
                 std::int64_t now_ms);
// "s" for any count but one, for the summaries.
std::string_view plural(std::size_t n);

}  // namespace kx
