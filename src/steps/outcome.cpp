/*
 * Writes what a finished step brought back into the run: the step's request, response, hops,
 * checks and status, plus the artifacts that other steps read. record_step_outcome picks a
 * recorder by the kind of outcome; each recorder finds the step, clears what an earlier attempt
 * left on it, and closes it through finish_step. A refusal, a failed check or a closed browser is
 * recorded as a failed step and still returns success, while a step key the run does not have
 * comes back as an error. Requests, exchanges and browser results are moved into the step, so
 * whatever is needed from them must be read first.
 */
#include "steps/outcome.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/answer.hpp"
#include "protocol/discovery.hpp"
#include "protocol/id_token.hpp"
#include "protocol/jose.hpp"
#include "protocol/redirect.hpp"
#include "steps/recorder.hpp"
#include "util/product.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

// The pointer leads into run.steps, so no step may be added or removed while a recorder holds it.
Result<kx::Step*> find_step(kx::Run& run, StepKey key) {
  for (auto& step : run.steps)
    if (step.key == key) return &step;
  return no_step(key);
}

// Null stands for three cases alike: v is not an object, the member is missing, or it is not a
// string. An empty string is still found, so an empty "refresh_token" counts as present. The
// pointer leads into v and must not be used once v is replaced.
const std::string* string_member(const nlohmann::json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}
const std::string* string_member(const std::optional<nlohmann::json>& v, const char* name) {
  return v ? string_member(*v, name) : nullptr;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Zero takes the plural too: "0 claims", "1 claim", "2 claims".
std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Declared ahead because record_step_outcome calls it, while its body stands with the other
// browser code below.
Status record_browser_step(kx::Run& run, StepKey step, BrowserStepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms);

}  // namespace

// Leaves status, summary, error and finished_at as they were, so each caller has to go on to
// finish_step. Passing no request removes the earlier one.
void reset_step_exchange(kx::Step& step, std::optional<HttpRequest> request) {
  step.request = std::move(request);
  step.response.reset();
  step.hops.clear();
  step.checks.clear();
}

// The error is overwritten even when it is empty, so a step that passes on a second attempt loses
// its old error text. A failed step may have no error; its summary and checks then tell why.
void finish_step(kx::Step& step, bool passed, std::string summary, std::optional<std::string> error,
                 std::int64_t now_ms) {
  step.status = passed ? StepStatus::ok : StepStatus::failed;
  step.summary = std::move(summary);
  step.error = std::move(error);
  step.finished_at = now_ms;
}

// Gives a pointer into the list, so that the caller can change the check in place; null when the
// list has no such check.
Check* find_signature_check(std::vector<Check>& checks) {
  for (auto& c : checks)
    if (c.name == kSignatureCheck) return &c;
  return nullptr;
}

Status record_step_outcome(kx::Run& run, StepKey step, StepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms) {
  if (auto* browser = std::get_if<BrowserStepOutcome>(&outcome.value))
    return record_browser_step(run, step, std::move(*browser), keep_cookie_values, now_ms);
  if (auto* back = std::get_if<BackChannelOutcome>(&outcome.value)) {
    // Any back-channel kind other than userinfo is recorded as a token answer.
    if (back->kind == StepKind::userinfo)
      return record_userinfo(run, step, std::move(back->request), std::move(back->exchange), now_ms);
    // Worked out before recording, since record_token_answer changes the run's artifacts.
    TokenExpectations expectations = workflow_for(run.workflow).token_expectations(step, run);
    return record_token_answer(run, step, std::move(back->request), std::move(back->exchange),
                               std::move(back->key_set), expectations, now_ms);
  }
  // Both other alternatives have returned by now; std::get would throw if the variant held
  // anything but a SignedOutcome.
  return record_assertion(run, step, std::move(std::get<SignedOutcome>(outcome.value).result), now_ms);
}

namespace {
// The start every back-channel recorder shares: the step found and reset, and either the request
// recorded as not sent (nullptr then) or its hop and answer added.
Result<kx::Step*> start_exchange_record(kx::Run& run, StepKey key, HttpRequest request, ExchangeResult& exchange,
                                        std::int64_t now_ms) {
  // An unknown key returns here, before anything in the run has changed.
  kx::Step& step = *KX_TRY(find_step(run, key));
  reset_step_exchange(step, std::move(request));
  if (!exchange) {
    finish_step(step, false, "not sent", std::move(exchange.error()), now_ms);
    return nullptr;
  }
  // The exchange is the caller's own object and is emptied here; from now on the answer has to be
  // read from the step.
  step.hops.push_back(std::move(exchange->hop));
  step.response = std::move(exchange->response);
  return &step;
}
}  // namespace

Status record_token_answer(kx::Run& run, StepKey key, HttpRequest request, ExchangeResult exchange,
                           std::optional<KeySetFetch> key_set, const TokenExpectations& expectations,
                           std::int64_t now_ms) {
  kx::Step* started = KX_TRY(start_exchange_record(run, key, std::move(request), exchange, now_ms));
  if (!started) return {};
  kx::Step& step = *started;
  // Filled in by start_exchange_record whenever it returns a step, so the optional is not empty
  // here.
  const HttpResponse& response = *step.response;
  TokenAnswerRead read = read_token_answer(response);
  // Both this ending and the broken answer below leave run.artifacts.tokens as it was, so tokens
  // from an earlier answer stay in the run.
  if (auto* refused = std::get_if<TokenError>(&read)) {
    finish_step(step, false, fmt::format("{} from the token endpoint", response.status),
                std::move(refused->description), now_ms);
    return {};
  }
  if (auto* broken = std::get_if<TokenAnswerBroken>(&read)) {
    finish_step(step, false, fmt::format("{} from the token endpoint", response.status), std::move(broken->reason),
                now_ms);
    return {};
  }

  TokenAnswer& answer = std::get<TokenAnswer>(read);
  std::string base = fmt::format("200 in {} ms: {}", response.ms, join(token_keys(answer.tokens), ", "));
  if (answer.id_token) {
    // Stays an empty key set when no keys could be had. The ID token is checked all the same, and
    // key_set_text keeps the reason for the signature check.
    nlohmann::json keys = nlohmann::json{{"keys", nlohmann::json::array()}};
    std::optional<std::string> key_set_text;
    if (!key_set) {
      key_set_text = "no jwks_uri is configured, so the signature cannot be checked";
    } else {
      if (auto* fetched = std::get_if<nlohmann::json>(&key_set->keys)) keys = *fetched;
      else key_set_text = std::get<std::string>(key_set->keys);
      // The key set request goes after the token request's hop, and is shown even when it yielded
      // no keys.
      if (key_set->hop) step.hops.push_back(std::move(*key_set->hop));
    }
    // Token times count in seconds, so the clock is divided: 1700000123456 ms becomes 1700000123.
    IdTokenReport report = check_id_token(*answer.id_token, keys,
                                          IdTokenExpectations{run.config.endpoints.issuer, run.config.client.client_id,
                                                              expectations.nonce, answer.access_token, now_ms / 1000});
    step.checks = std::move(report.checks);
    // Only the detail text is replaced by the reason the keys are missing; the status stays as
    // check_id_token set it.
    if (key_set_text)
      if (Check* signature = find_signature_check(step.checks)) signature->detail = std::move(*key_set_text);
    if (report.claims) run.artifacts.id_token_claims = std::move(report.claims);
  }
  nlohmann::json& tokens = answer.tokens;
  // Asked before an earlier refresh token is carried over below; otherwise the warning could
  // appear for a token this answer did not bring.
  if (!expectations.refresh_token_allowed && string_member(tokens, "refresh_token"))
    step.checks.push_back(warn_check("no refresh token for client credentials",
                                     "the answer has one; RFC 6749 \xC2\xA7" "4.4.3 says it should not"));
  // With two failed checks the summary reads like "200 in 120 ms: access_token, id_token; 2 ID
  // token checks failed".
  std::size_t failed = 0;
  for (const auto& c : step.checks)
    if (c.status == CheckStatus::fail) ++failed;
  if (failed) finish_step(step, false, fmt::format("{}; {} ID token check{} failed", base, failed, plural(failed)), {}, now_ms);
  else finish_step(step, true, std::move(base), {}, now_ms);
  // A refresh answer without a new refresh token keeps the earlier one.
  if (!string_member(tokens, "refresh_token"))
    if (const std::string* earlier = string_member(run.artifacts.tokens, "refresh_token"))
      tokens["refresh_token"] = *earlier;
  // Stored even when a check failed; the step's status alone tells of that. The earlier refresh
  // token had to be copied before this line, because the pointer to it leads into the object
  // replaced here.
  run.artifacts.tokens = std::move(tokens);
  return {};
}

Status record_userinfo(kx::Run& run, StepKey key, HttpRequest request, ExchangeResult exchange, std::int64_t now_ms) {
  kx::Step* started = KX_TRY(start_exchange_record(run, key, std::move(request), exchange, now_ms));
  if (!started) return {};
  kx::Step& step = *started;
  const HttpResponse& response = *step.response;
  // Only 200 is taken as an answer; another success status such as 204 fails the step.
  if (response.status != 200) {
    finish_step(step, false, fmt::format("{} from the userinfo endpoint", response.status), oauth_error_text(response),
                now_ms);
    return {};
  }
  std::optional<nlohmann::json> answer = parse_answer(response.body);
  // A body that is not a JSON object still passes, since a signed or encrypted answer is not plain
  // JSON. Its claims cannot be read here, so nothing is checked or stored.
  if (!answer || !answer->is_object()) {
    finish_step(step, true,
                fmt::format("200 in {} ms: not JSON (a signed or encrypted userinfo response)", response.ms), {},
                now_ms);
    return {};
  }
  // Compares with the claims the token step left in the run, so that step has to be recorded first
  // for them to be there.
  step.checks = check_userinfo_subject(*answer, run.artifacts.id_token_claims);
  bool passed = true;
  for (const auto& c : step.checks)
    if (c.status == CheckStatus::fail) passed = false;
  // Counted before the answer is moved away below. Only top-level members count:
  // {"sub":"a","address":{"country":"x"}} has 2 claims.
  std::size_t claims = answer->size();
  finish_step(step, passed, fmt::format("200 in {} ms: {} claim{}", response.ms, claims, plural(claims)), {}, now_ms);
  run.artifacts.userinfo = std::move(*answer);
  return {};
}

Status record_assertion(kx::Run& run, StepKey key, TextResult<std::string> signed_result, std::int64_t now_ms) {
  kx::Step& step = *KX_TRY(find_step(run, key));
  // Dropped before the result is looked at, so a failed signing leaves no assertion from an
  // earlier attempt.
  run.artifacts.assertion.reset();
  reset_step_exchange(step, std::nullopt);
  if (!signed_result) {
    finish_step(step, false, "not signed", std::move(signed_result.error()), now_ms);
    return {};
  }
  // Used for the summary alone: a result that does not split, or has no text "alg", leaves it
  // empty and the step still passes.
  std::string alg;
  if (auto parts = split_jwt(*signed_result)) {
    auto it = parts->header.find("alg");
    if (parts->header.is_object() && it != parts->header.end() && it->is_string()) alg = it->get<std::string>();
  }
  finish_step(step, true, fmt::format("signed with {}", alg), {}, now_ms);
  run.artifacts.assertion = std::move(*signed_result);
  return {};
}

Status record_discovery(kx::Run& run, std::string_view url, HttpRequest request, ExchangeResult exchange,
                        std::int64_t now_ms) {
  TextResult<Discovered> document = exchange ? parse_discovery_answer(exchange->response) : fail(exchange.error());
  // The address is kept whether or not discovery worked; the endpoints and the discovered document
  // change only when the answer could be read.
  run.discovery_url = std::string(trim(url));
  if (document) {
    run.config.endpoints = endpoints_from_discovered(*document);
    run.discovered = *document;
  }
  kx::Step& step = *KX_TRY(find_step(run, StepKey::configure));
  reset_step_exchange(step, std::move(request));
  if (exchange) {
    // Copied, while the hop is moved.
    step.response = exchange->response;
    step.hops.push_back(std::move(exchange->hop));
  }
  if (!document) finish_step(step, false, "discovery failed", std::move(document.error()), now_ms);
  else finish_step(step, true, "well-known fetched", {}, now_ms);
  // Has to follow finish_step, which sets the status tested here.
  if (step.status == StepStatus::ok) refresh_configure_step(run);
  return {};
}

}  // namespace kx

// ---- Browser steps ----

namespace kx {
namespace {

constexpr std::string_view kBrowserUnusable = "the browser could not be used";
constexpr std::string_view kNoRedirect = "no redirect";
constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kCancelledText = "Cancelled: the browser was closed from {}.";

// With duplicates the first one wins. The pointer leads into params, so the value must be copied
// before the request is moved away.
const Param* first_param(const std::vector<Param>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

// Warnings do not count, and an empty list gives null, which callers take as passed.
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
  // Closed and redirected are left to the caller: sign-in and logout judge a closed browser
  // differently.
  return false;
}

// Starts the step afresh with the request the browser was sent and the hops it made; null when the
// browser could not be used, which ends the step here.
const BrowserEnd* take_browser_answer(kx::Step& step, HttpRequest request, BrowserStepResult& browser,
                                      std::int64_t now_ms) {
  reset_step_exchange(step, std::move(request));
  if (!browser) {
    finish_step(step, false, std::string(kBrowserUnusable), std::move(browser.error()), now_ms);
    return nullptr;
  }
  step.hops = std::move(browser->hops);
  // Leads into the caller's browser object, which must outlive it; only the hops have been moved
  // out.
  return &browser->end;
}

// The ending and the hops the browser's events make, or why the browser could not be used.
BrowserStepResult browser_hops(TextResult<BrowserOutcome> result, bool keep_cookie_values) {
  // A failure leaves here with its text, which take_browser_answer later records as the step's
  // error.
  BrowserOutcome b = KX_TRY(std::move(result));
  return BrowserHops{std::move(b.end),
                     record_hops(b.events, b.session_id, b.catch_url, b.started_ms, keep_cookie_values)};
}

Status record_browser_step(kx::Run& run, StepKey step, BrowserStepOutcome outcome, bool keep_cookie_values,
                           std::int64_t now_ms) {
  // Read before the result is moved on the next line.
  const std::uint64_t lost = outcome.result ? outcome.result->lost_events : 0;
  BrowserStepResult browser = browser_hops(std::move(outcome.result), keep_cookie_values);
  if (outcome.kind == StepKind::sign_in)
    KX_TRY(record_sign_in(run, step, std::move(outcome.request), std::move(browser), now_ms));
  else
    KX_TRY(record_logout(run, step, std::move(outcome.request), std::move(browser), now_ms));
  // Comes last because the recorders clear the step's checks when they start. The step is already
  // finished, so the warning does not change whether it passed.
  add_event_loss_check(run, step, lost);
  return {};
}

}  // namespace

Status record_sign_in(kx::Run& run, StepKey key, HttpRequest request, BrowserStepResult browser, std::int64_t now_ms) {
  const Param* state_param = first_param(request.params, "state");
  // Copied because the request is moved into the step below. A request without a state gives an
  // empty expected state.
  const std::string expected_state = state_param ? state_param->value : std::string();
  kx::Step& step = *KX_TRY(find_step(run, key));
  // Cleared before the ending is known, so an attempt without a redirect leaves no code from an
  // earlier sign-in.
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

  // Closed, cancelled and timed out have all returned above, so this must be a redirect; std::get
  // would throw on another ending.
  const std::string& url = std::get<BrowserEndRedirect>(end).url;
  auto params = parse_redirect(url);
  if (!params) {
    finish_step(step, false, "redirect not understood", std::move(params.error()), now_ms);
    return {};
  }
  // Made before the answer is judged, so the checks show on a redirect that carries an error too.
  step.checks = redirect_checks(*params, expected_state, run.config.endpoints.issuer);
  run.artifacts.redirect_url = url;
  run.artifacts.code = params->code;
  // Tested before the code, so a redirect with both fails. For "access_denied" without a
  // description the error reads "access_denied: no description".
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
  std::optional<std::string> expected_state;
  if (state_param) expected_state = state_param->value;
  const Param* back_param = first_param(request.params, "post_logout_redirect_uri");
  // An empty address counts as none asked for. This is worked out now because back_param leads
  // into the request, which is moved below.
  const bool redirect_asked = back_param && !back_param->value.empty();
  kx::Step& step = *KX_TRY(find_step(run, key));
  run.artifacts.logout_redirect_url.reset();
  const BrowserEnd* answered = take_browser_answer(step, std::move(request), browser, now_ms);
  if (!answered) return {};
  const BrowserEnd& end = *answered;
  if (std::holds_alternative<BrowserEndClosed>(end)) {
    // Stays true when the browser loaded no document at all.
    bool page_failed = true;
    for (const Hop& hop : step.hops)
      if (hop.kind == "Document") {
        // Only the first document counts, and the hops stand in the order the requests began. A
        // 200 or 302 is an answer; a 404 or a missing status is a failure.
        page_failed = !hop.status || *hop.status >= 400;
        break;
      }
    // Closing the browser is a normal end only when no redirect was asked for and the provider's
    // page did answer.
    if (redirect_asked || page_failed)
      finish_step(step, false, std::string(kNoRedirect), "The browser was closed before the provider sent it back.",
                  now_ms);
    else
      finish_step(step, true, "the provider answered; no redirect back was asked for", {}, now_ms);
    return {};
  }
  if (record_common_end(step, end, "The provider did not send the browser back within 10 minutes.", now_ms)) return {};

  const std::string& url = std::get<BrowserEndRedirect>(end).url;
  // When the request had no state, or an empty one, no check is added and the redirect alone makes
  // the step pass.
  if (expected_state && !expected_state->empty()) {
    // A URL that does not parse counts as one without a state.
    auto params = parse_redirect(url);
    std::optional<std::string> state = params ? params->state : std::nullopt;
    if (!state) step.checks.push_back(check("state matches", false, "the redirect has no state"));
    else step.checks.push_back(check("state matches", *state == *expected_state, ""));
  }
  run.artifacts.logout_redirect_url = url;
  if (first_failed(step.checks))
    finish_step(step, false, "the provider sent the browser back, but a check failed", {}, now_ms);
  else
    finish_step(step, true, "logged out: the provider sent the browser back", {}, now_ms);
  return {};
}

void add_event_loss_check(kx::Run& run, StepKey key, std::uint64_t lost) {
  if (lost == 0) return;
  auto found = find_step(run, key);
  // An unknown key is passed over in silence; record_browser_step has by then already returned the
  // recorder's error for it.
  if (!found) return;
  (*found)->checks.push_back(warn_check(
      "every browser event recorded",
      fmt::format("{} event{} came faster than they could be kept: the requests shown may be incomplete", lost,
                  plural(lost))));
}

}  // namespace kx
