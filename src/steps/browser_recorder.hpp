#pragma once
// The recorders of the browser steps, request authorization and log out: the browser's events
// become the step's hops (event_recorder.hpp), and how the browser step ended becomes the step's
// status, summary, error and checks, with the redirect and the code it brought in the artifacts.
// A browser that could not be used, a closed browser, a cancel and the time-out are the step's
// outcome, never an error.
#include <cstdint>
#include <vector>

#include "browser/outcome.hpp"
#include "model/app_error.hpp"
#include "model/hop.hpp"
#include "model/http.hpp"
#include "model/run.hpp"
#include "steps/outcome.hpp"

namespace kx {

// How a browser step ended, with the hops made of its events; or why the browser could not be used.
struct BrowserHops {
  BrowserEnd end;
  std::vector<Hop> hops;
};
using BrowserStepResult = TextResult<BrowserHops>;

// A browser step's outcome: its hops (cookie values kept only when asked), the recorder of its
// kind, and the check of lost events.
Status record_browser_step(kx::Run& run, StepKey step, BrowserStepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms);
// Request authorization: the ending as status, summary and error; for a caught redirect, the
// state and iss checks, the redirect URL and the code into the artifacts.
Status record_sign_in(kx::Run& run, StepKey step, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms);
// Log out: the ending, and for a redirect back its state check and the URL into the artifacts.
Status record_logout(kx::Run& run, StepKey step, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms);
// A warning when the recorder missed events or messages were too deep to be read, with a sentence
// for each (nothing when both are 0 or the run has no such step); the step's status stays.
void add_event_loss_check(kx::Run& run, StepKey step, std::uint64_t lost, std::uint64_t dropped);

}  // namespace kx
