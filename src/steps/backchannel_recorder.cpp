/*
 * Turns what a back-channel call brought back into the state of one step of the run: its hops,
 * checks, status and summary, and the artifacts that later steps read. The token and userinfo
 * recorders share one opening, which clears the step and ends it when the request was not sent;
 * the assertion and discovery recorders do their own reset. The claims of an ID token stored by
 * the token recorder are what the userinfo recorder compares its subject with, so a token answer
 * comes first. The one error these recorders return is that of a step that cannot be found.
 */
#include "steps/backchannel_recorder.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/answer.hpp"
#include "protocol/discovery.hpp"
#include "protocol/id_token.hpp"
#include "protocol/jose.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

// The pointer leads into v itself, so it holds only while that value lives unchanged. A value that
// is no object, a missing member and a member of another type all give null.
const std::string* string_member(const nlohmann::json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}
// An empty optional reads like a missing member, so callers need no test of their own for a run
// without stored tokens.
const std::string* string_member(const std::optional<nlohmann::json>& v, const char* name) {
  return v ? string_member(*v, name) : nullptr;
}

// The separator goes before every item but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives an empty text.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The start every back-channel recorder shares: the step found and reset, and either the request
// recorded as not sent (nullptr then) or its hop and answer added.
Result<kx::Step*> start_exchange_record(kx::Run& run, StepKey key, HttpRequest request, ExchangeResult& exchange,
                                        std::int64_t now_ms) {
  kx::Step& step = *KX_TRY(find_step(run, key));
  reset_step_exchange(step, std::move(request));
  // The request is already in the step here, so a step that ends as "not sent" still shows what
  // would have been sent.
  if (!exchange) {
    finish_step(step, false, "not sent", std::move(exchange.error()), now_ms);
    return nullptr;
  }
  // After these moves the exchange is hollow; callers read the answer from step.response.
  step.hops.push_back(std::move(exchange->hop));
  step.response = std::move(exchange->response);
  return &step;
}
}  // namespace


// The pointer leads into the vector and is lost when the vector grows or is replaced.
Check* find_signature_check(std::vector<Check>& checks) {
  for (auto& c : checks)
    if (c.name == kSignatureCheck) return &c;
  return nullptr;
}

// A refused or broken answer ends the step early and leaves the run's stored tokens and claims as
// they were. A readable answer replaces the stored tokens even when a check of its ID token fails;
// the failure shows in the step's status alone.
Status record_token_answer(kx::Run& run, StepKey key, HttpRequest request, ExchangeResult exchange,
                           std::optional<KeySetFetch> key_set, const TokenExpectations& expectations,
                           std::int64_t now_ms) {
  kx::Step* started = KX_TRY(start_exchange_record(run, key, std::move(request), exchange, now_ms));
  if (!started) return {};
  kx::Step& step = *started;
  const HttpResponse& response = *step.response;
  TokenAnswerRead read = read_token_answer(response);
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
  // Built before an earlier refresh token is carried over below, so the summary covers only what
  // this answer brought.
  std::string base = fmt::format("200 in {} ms: {}", response.ms, join(token_keys(answer.tokens), ", "));
  if (answer.id_token) {
    // Stands in when no key set could be had: the ID token is then still checked, against an empty
    // list of keys, and key_set_text keeps the reason for the signature check.
    nlohmann::json keys = nlohmann::json{{"keys", nlohmann::json::array()}};
    std::optional<std::string> key_set_text;
    if (!key_set) {
      key_set_text = "no jwks_uri is configured, so the signature cannot be checked";
    } else {
      if (auto* fetched = std::get_if<nlohmann::json>(&key_set->keys)) keys = *fetched;
      else key_set_text = std::get<std::string>(key_set->keys);
      // Added after the token request's own hop, which keeps the hops in the order they were made.
      // There is none when the key request was not sent.
      if (key_set->hop) step.hops.push_back(std::move(*key_set->hop));
    }
    // The last value turns milliseconds into the whole seconds that JWT times use: 1700000000123
    // becomes 1700000000.
    IdTokenReport report = check_id_token(*answer.id_token, keys,
                                          IdTokenExpectations{run.config.endpoints.issuer, run.config.client.client_id,
                                                              expectations.nonce, answer.access_token, now_ms / 1000});
    step.checks = std::move(report.checks);
    // Only the detail is replaced, so the reader learns why there were no keys; the status stays
    // as check_id_token set it.
    if (key_set_text)
      if (Check* signature = find_signature_check(step.checks)) signature->detail = std::move(*key_set_text);
    // Without new claims the earlier ones stay, so a refresh answer without an ID token still
    // leaves a subject for the userinfo check.
    if (report.claims) run.artifacts.id_token_claims = std::move(report.claims);
  }
  nlohmann::json& tokens = answer.tokens;
  if (!expectations.refresh_token_allowed && string_member(tokens, "refresh_token"))
    step.checks.push_back(warn_check("no refresh token for client credentials",
                                     "the answer has one; RFC 6749 \xC2\xA7" "4.4.3 says it should not"));
  // Only the status fail counts, so a warning does not make the step fail.
  std::size_t failed = 0;
  for (const auto& c : step.checks)
    if (c.status == CheckStatus::fail) ++failed;
  if (failed) finish_step(step, false, fmt::format("{}; {} ID token check{} failed", base, failed, plural(failed)), {}, now_ms);
  else finish_step(step, true, std::move(base), {}, now_ms);
  // A refresh answer without a new refresh token keeps the earlier one.
  if (!string_member(tokens, "refresh_token"))
    if (const std::string* earlier = string_member(run.artifacts.tokens, "refresh_token"))
      tokens["refresh_token"] = *earlier;
  // Has to come last: the earlier refresh token is read from the very value replaced here. Nothing
  // else of the earlier answer is carried over.
  run.artifacts.tokens = std::move(tokens);
  return {};
}

Status record_userinfo(kx::Run& run, StepKey key, HttpRequest request, ExchangeResult exchange, std::int64_t now_ms) {
  kx::Step* started = KX_TRY(start_exchange_record(run, key, std::move(request), exchange, now_ms));
  if (!started) return {};
  kx::Step& step = *started;
  const HttpResponse& response = *step.response;
  // Any status but 200 fails the step, and userinfo stored earlier stays in the artifacts.
  if (response.status != 200) {
    finish_step(step, false, fmt::format("{} from the userinfo endpoint", response.status), oauth_error_text(response),
                now_ms);
    return {};
  }
  std::optional<nlohmann::json> answer = parse_answer(response.body);
  // A JSON value that is no object, such as a list, lands here too. The step ends well but without
  // checks, and the stored userinfo is not touched.
  if (!answer || !answer->is_object()) {
    finish_step(step, true,
                fmt::format("200 in {} ms: not JSON (a signed or encrypted userinfo response)", response.ms), {},
                now_ms);
    return {};
  }
  step.checks = check_userinfo_subject(*answer, run.artifacts.id_token_claims);
  bool passed = true;
  for (const auto& c : step.checks)
    if (c.status == CheckStatus::fail) passed = false;
  // Counted before the answer is moved into the artifacts. Only top-level members count: an object
  // with sub and address is 2 claims, however much address holds.
  std::size_t claims = answer->size();
  finish_step(step, passed, fmt::format("200 in {} ms: {} claim{}", response.ms, claims, plural(claims)), {}, now_ms);
  run.artifacts.userinfo = std::move(*answer);
  return {};
}

// The earlier assertion is dropped before the result is looked at, so a failed signing leaves none
// behind. There is no HTTP request to record, hence the empty one in the reset.
Status record_assertion(kx::Run& run, StepKey key, TextResult<std::string> signed_result, std::int64_t now_ms) {
  kx::Step& step = *KX_TRY(find_step(run, key));
  run.artifacts.assertion.reset();
  reset_step_exchange(step, std::nullopt);
  if (!signed_result) {
    finish_step(step, false, "not signed", std::move(signed_result.error()), now_ms);
    return {};
  }
  std::string alg;
  // The algorithm is read back from the signed token's own header and serves the summary only;
  // when it cannot be read, alg stays empty and the step is still ok.
  if (auto parts = split_jwt(*signed_result)) {
    auto it = parts->header.find("alg");
    if (parts->header.is_object() && it != parts->header.end() && it->is_string()) alg = it->get<std::string>();
  }
  finish_step(step, true, fmt::format("signed with {}", alg), {}, now_ms);
  run.artifacts.assertion = std::move(*signed_result);
  return {};
}

// The answer is parsed before its hop is moved away, and the trimmed URL is stored whether or not
// the fetch worked. A failure leaves the configured endpoints and the earlier document in place.
Status record_discovery(kx::Run& run, std::string_view url, HttpRequest request, ExchangeResult exchange,
                        std::int64_t now_ms) {
  TextResult<Discovered> document = exchange ? parse_discovery_answer(exchange->response) : fail(exchange.error());
  run.discovery_url = std::string(trim(url));
  if (document) {
    // The endpoints are replaced as a whole, so one set before is not merged with those of the
    // document.
    run.config.endpoints = endpoints_from_discovered(*document);
    run.discovered = *document;
  }
  kx::Step& step = *KX_TRY(find_step(run, StepKey::configure));
  reset_step_exchange(step, std::move(request));
  if (exchange) {
    step.response = exchange->response;
    step.hops.push_back(std::move(exchange->hop));
  }
  if (!document) finish_step(step, false, "discovery failed", std::move(document.error()), now_ms);
  else finish_step(step, true, "well-known fetched", {}, now_ms);
  // Skipped after a failure, which leaves the "discovery failed" outcome as just written.
  if (step.status == StepStatus::ok) refresh_configure_step(run);
  return {};
}

}  // namespace kx
