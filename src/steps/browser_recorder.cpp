#include "steps/browser_recorder.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "model/json_core.hpp"
#include "protocol/redirect.hpp"
#include "steps/event_recorder.hpp"
#include "util/product.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

constexpr std::string_view kBrowserUnusable = "the browser could not be used";
constexpr std::string_view kNoRedirect = "no redirect";
constexpr std::string_view kCancelled = "cancelled";
// The one text of these with a placeholder; record_common_end puts the product name in it.
constexpr std::string_view kCancelledText = "Cancelled: the browser was closed from {}.";

// With duplicate names the first wins. The pointer leads into the list, so its value has to be
// used or copied before the request that owns the list is moved.
const Param* first_param(const std::vector<Param>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

// Warnings are passed over. Of several failures the first in the list is given, and sign-in names
// that one in its summary.
const Check* first_failed(const std::vector<Check>& checks) {
  for (const auto& c : checks)
    if (c.status == CheckStatus::fail) return &c;
  return nullptr;
}

// The ends both browser recorders word alike.
bool record_common_end(kx::Step& step, const BrowserEnd& end, std::string_view timed_out, std::int64_t now_ms) {
  if (std::holds_alternative<BrowserEndCancelled>(end)) {
    finish_step(step, false, std::string(kCancelled), fmt::format(fmt::runtime(kCancelledText), kProductName), now_ms);
    return true;
  }
  if (std::holds_alternative<BrowserEndTimedOut>(end)) {
    finish_step(step, false, std::string(kNoRedirect), std::string(timed_out), now_ms);
    return true;
  }
  // False leaves the ending to the caller, which then reads it as a redirect with std::get. That
  // throws on any other kind, so a new kind of ending needs its own branch before that point.
  return false;
}

// Starts the step afresh with the request the browser was sent and the hops it made; null when the
// browser could not be used, which ends the step here.
const BrowserEnd* take_browser_answer(kx::Step& step, HttpRequest request, BrowserStepResult& browser,
                                      std::int64_t now_ms) {
  // Done before the browser's result is tested, so the step shows its request even when no browser
  // could be used.
  reset_step_exchange(step, std::move(request));
  if (!browser) {
    finish_step(step, false, std::string(kBrowserUnusable), std::move(browser.error()), now_ms);
    return nullptr;
  }
  step.hops = std::move(browser->hops);
  // Leads into the caller's own browser result, which therefore has to outlive the use of the
  // ending.
  return &browser->end;
}

// The ending and the hops the browser's events make, or why the browser could not be used.
BrowserStepResult browser_hops(TextResult<BrowserOutcome> result, bool keep_cookie_values) {
  // An error text passes through unchanged and becomes the step's error. On success b keeps the
  // events alive while record_hops reads them.
  BrowserOutcome b = KX_TRY(std::move(result));
  return BrowserHops{std::move(b.end),
                     record_hops(b.events, b.session_id, b.catch_url, b.started_ms, keep_cookie_values)};
}

}  // namespace

Status record_browser_step(kx::Run& run, StepKey step, BrowserStepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms) {
  const std::uint64_t lost = outcome.result ? outcome.result->lost_events : 0;
  const std::uint64_t dropped = outcome.result ? outcome.result->dropped_messages : 0;
  BrowserStepResult browser = browser_hops(std::move(outcome.result), keep_cookie_values);
  if (outcome.kind == StepKind::sign_in)
    KX_TRY(record_sign_in(run, step, std::move(outcome.request), std::move(browser), now_ms));
  else
    KX_TRY(record_logout(run, step, std::move(outcome.request), std::move(browser), now_ms));
  add_event_loss_check(run, step, lost, dropped);
  return {};
}

Status record_sign_in(kx::Run& run, StepKey key, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms) {
  const Param* state_param = first_param(request.params, "state");
  // A copy, because the request moves into the step below and takes its params along. A request
  // without a state gives an empty text, which still goes to redirect_checks.
  const std::string expected_state = state_param ? state_param->value : std::string();
  kx::Step& step = *KX_TRY(find_step(run, key));
  run.artifacts.redirect_url.reset();
  run.artifacts.code.reset();
  const BrowserEnd* answered = take_browser_answer(step, std::move(request), browser, now_ms);
  if (!answered) return {};
  const BrowserEnd& end = *answered;
  if (std::holds_alternative<BrowserEndClosed>(end)) {
    finish_step(step, false, std::string(kNoRedirect),
                "The browser was closed before the redirect back to the client came.", now_ms);
    return {};
  }
  if (record_common_end(step, end, "No redirect back to the client came within 10 minutes.", now_ms)) return {};

  const std::string& url = std::get<BrowserEndRedirect>(end).url;
  auto params = parse_redirect(url);
  // A redirect that cannot be parsed ends the step without checks, and its URL is not put into the
  // artifacts.
  if (!params) {
    finish_step(step, false, "redirect not understood", std::move(params.error()), now_ms);
    return {};
  }
  step.checks = redirect_checks(*params, expected_state, run.config.endpoints.issuer);
  // URL and code are stored before the outcome is judged, so a step that fails on a check still
  // leaves them in the artifacts.
  run.artifacts.redirect_url = url;
  run.artifacts.code = params->code;
  // The error is looked at before the code: a redirect with both error=access_denied and a code is
  // recorded as the provider's refusal.
  if (params->error) {
    // The provider's texts, on one line.
    finish_step(step, false, fmt::format("the provider answered {}", one_line(*params->error)),
                fmt::format("{}: {}", one_line(*params->error),
                            params->error_description ? one_line(*params->error_description) : "no description"),
                now_ms);
  } else if (params->code) {
    if (const Check* failed = first_failed(step.checks))
      finish_step(step, false, fmt::format("code received, but a check failed: {}", failed->name), {}, now_ms);
    else
      finish_step(step, true, "code received", {}, now_ms);
  } else {
    finish_step(step, false, "no code", "The redirect carries neither a code nor an error.", now_ms);
  }
  return {};
}

Status record_logout(kx::Run& run, StepKey key, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms) {
  const Param* state_param = first_param(request.params, "state");
  // Unlike sign-in, logout makes no state check at all when the request had no state or an empty
  // one.
  std::optional<std::string> expected_state;
  if (state_param) expected_state = state_param->value;
  const Param* back_param = first_param(request.params, "post_logout_redirect_uri");
  // An empty post_logout_redirect_uri counts as not asking for a redirect.
  const bool redirect_asked = back_param && !back_param->value.empty();
  kx::Step& step = *KX_TRY(find_step(run, key));
  run.artifacts.logout_redirect_url.reset();
  const BrowserEnd* answered = take_browser_answer(step, std::move(request), browser, now_ms);
  if (!answered) return {};
  const BrowserEnd& end = *answered;
  if (std::holds_alternative<BrowserEndClosed>(end)) {
    // Starts as true, so a visit without any Document hop counts as failed. Only the first such
    // hop decides: a status of 200 or 302 passes, while 404 or no status at all fails.
    bool page_failed = true;
    for (const Hop& hop : step.hops)
      if (hop.kind == "Document") {
        page_failed = !hop.status || *hop.status >= 400;
        break;
      }
    // Closing the browser is a good end only when no redirect was asked for and the page answered.
    // With a 200 page and no redirect address the step is ok; the same page with an address set is
    // "no redirect".
    if (redirect_asked || page_failed)
      finish_step(step, false, std::string(kNoRedirect), "The browser was closed before the provider sent it back.",
                  now_ms);
    else
      finish_step(step, true, "the provider answered; no redirect back was asked for", {}, now_ms);
    return {};
  }
  if (record_common_end(step, end, "The provider did not send the browser back within 10 minutes.", now_ms)) return {};

  const std::string& url = std::get<BrowserEndRedirect>(end).url;
  if (expected_state && !expected_state->empty()) {
    // A URL that does not parse counts as one without a state.
    auto params = parse_redirect(url);
    std::optional<std::string> state = params ? params->state : std::nullopt;
    if (!state) step.checks.push_back(check("state matches", false, "the redirect has no state"));
    else step.checks.push_back(check("state matches", *state == *expected_state, ""));
  }
  // Stored whatever the state check said, also for a URL that could not be parsed.
  run.artifacts.logout_redirect_url = url;
  if (first_failed(step.checks))
    finish_step(step, false, "the provider sent the browser back, but a check failed", {}, now_ms);
  else
    finish_step(step, true, "logged out: the provider sent the browser back", {}, now_ms);
  return {};
}

void add_event_loss_check(kx::Run& run, StepKey key, std::uint64_t lost, std::uint64_t dropped) {
  if (lost == 0 && dropped == 0) return;
  auto found = find_step(run, key);
  if (!found) return;
  std::string detail;
  if (lost != 0)
    detail = fmt::format("{} event{} came faster than they could be kept: the requests shown may be incomplete",
                         lost, plural(lost));
  if (dropped != 0) {
    const std::string_view was = dropped == 1 ? "was" : "were";
    if (!detail.empty()) detail += ". ";
    detail += fmt::format("{} message{} from the browser {} nested more than {} levels deep and {} not read", dropped,
                          plural(dropped), was, json::kMaxDepth, was);
  }
  (*found)->checks.push_back(warn_check("every browser event recorded", std::move(detail)));
}

}  // namespace kx
