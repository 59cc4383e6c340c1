#pragma once
// Recording what a step produced into the run's record of it: status, summary, error text,
// checks, hops and the artifacts it brings. Everything happens on a copy of the live run; the
// caller saves it.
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
#include "steps/workflow.hpp"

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

// Sets the request and empties response, hops and checks; status, summary, error and
// finished_at stay as they were.
void reset_step_exchange(kx::Step& step, std::optional<HttpRequest> request);
void finish_step(kx::Step& step, bool passed, std::string summary, std::optional<std::string> error,
                 std::int64_t now_ms);
Check* find_signature_check(std::vector<Check>& checks);

// The one error of recording: not_found "this run has no step \"{}\"".
Status record_step_outcome(kx::Run& run, StepKey step, StepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms);
Status record_token_answer(kx::Run& run, StepKey step, HttpRequest request, ExchangeResult exchange,
                           std::optional<KeySetFetch> key_set, const TokenExpectations& expectations,
                           std::int64_t now_ms);
Status record_userinfo(kx::Run& run, StepKey step, HttpRequest request, ExchangeResult exchange, std::int64_t now_ms);
Status record_assertion(kx::Run& run, StepKey step, TextResult<std::string> signed_result, std::int64_t now_ms);
Status record_discovery(kx::Run& run, std::string_view url, HttpRequest request, ExchangeResult exchange,
                        std::int64_t now_ms);

// ---- Browser steps ----

// How a browser step ended, with the hops made of its events; or why the browser could not be used.
struct BrowserHops {
  BrowserEnd end;
  std::vector<Hop> hops;
};
using BrowserStepResult = TextResult<BrowserHops>;

// Request authorization: the ending as status, summary and error; for a caught redirect, the
// state and iss checks, the redirect URL and the code into the artifacts.
Status record_sign_in(kx::Run& run, StepKey step, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms);
// Log out: the ending, and for a redirect back its state check and the URL into the artifacts.
Status record_logout(kx::Run& run, StepKey step, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms);
// A warning when the recorder missed events (nothing when lost is 0 or the run has no such step);
// the step's status stays.
void add_event_loss_check(kx::Run& run, StepKey step, std::uint64_t lost);

}  // namespace kx
