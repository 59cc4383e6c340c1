#include "commands/driver.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "browser/browser_step.hpp"
#include "browser/discovery.hpp"

#include "protocol/answer.hpp"
#include "protocol/catch_url.hpp"
#include "protocol/id_token.hpp"
#include "protocol/requests.hpp"
#include "protocol/send_context.hpp"
#include "steps/backchannel.hpp"
#include "steps/outcome.hpp"
#include "steps/workflow.hpp"
#include "util/seams.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

// Empties the browser slot once, when told or when the step's scope ends, but only while the
// slot still holds this claim.
class SlotRelease {
 public:
  SlotRelease(AppState& state, std::uint64_t claim) : state_(&state), claim_(claim) {}
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;
  ~SlotRelease() { now(); }
  void now() {
    if (state_) std::exchange(state_, nullptr)->release_browser_slot(claim_);
  }

 private:
  AppState* state_;
  std::uint64_t claim_;
};

struct Needs {
  bool client_secret = false;
  bool private_key = false;
};

Needs needs_of(const PreparedStep& prepared) {
  Needs needs;
  if (const auto* back = std::get_if<PreparedBackChannel>(&prepared.value)) {
    for (const auto* list : {&back->request.headers, &back->request.params})
      for (const auto& p : *list) {
        if (p.fill == Fill::client_secret || p.fill == Fill::basic_auth) needs.client_secret = true;
        if (p.fill == Fill::client_assertion) needs.private_key = true;
      }
  } else if (std::holds_alternative<PreparedSignAssertion>(prepared.value)) {
    needs.private_key = true;
  }
  return needs;
}

// The provider's key set, fetched after a sent token request whose answer carries an ID token.
KeySetFetch fetch_key_set(const HttpClient& client, const std::string& jwks_uri, std::int64_t at) {
  HttpRequest get{"GET", jwks_uri, {}, {}};
  auto fetched = exchange(client, get, "keys", at, SendContext{});
  if (!fetched) return KeySetFetch{fmt::format("the provider's key set could not be fetched: {}", fetched.error()), {}};
  if (fetched->response.status != 200)
    return KeySetFetch{
        fmt::format("the provider's key set could not be fetched: it answered {}", fetched->response.status),
        std::move(fetched->hop)};
  auto keys = parse_answer(fetched->response.body);
  if (!keys) return KeySetFetch{std::string("the provider's key set is not JSON"), std::move(fetched->hop)};
  return KeySetFetch{std::move(*keys), std::move(fetched->hop)};
}

}  // namespace

std::optional<std::string> find_param_value(const std::vector<Param>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return is_blank(p.value) ? std::nullopt : std::optional<std::string>(p.value);
  return std::nullopt;
}

Result<PreparedStep> prepare_step(const kx::Run& run, StepKey step, const std::optional<HttpRequest>& edited) {
  const Workflow& workflow = workflow_for(run.workflow);
  const StepSpec* row = nullptr;
  for (const auto& r : workflow.steps())
    if (r.key == step) row = &r;
  if (!row) return no_step(step);
  if (row->kind == StepKind::discovery)
    return fail(ErrorCode::InvalidInput, "Configure fetches the well-known document with discover_run");
  if (row->kind == StepKind::signing) return PreparedStep{PreparedSignAssertion{}};

  HttpRequest request;
  if (edited) {
    request = *edited;
  } else {
    StepRequest built = workflow.build_request(step, run);
    if (auto* ready = std::get_if<StepRequest::Ready>(&built.state)) {
      request = std::move(ready->request);
    } else if (auto* waiting = std::get_if<StepRequest::Waiting>(&built.state)) {
      return fail(ErrorCode::InvalidInput, fmt::format("waits for {} from step {}", waiting->what, waiting->step));
    } else {
      return fail(ErrorCode::InvalidInput, std::get<StepRequest::Blocked>(built.state).reason);
    }
  }

  if (row->kind == StepKind::sign_in || row->kind == StepKind::logout) {
    auto open_url = url_with_params(request);
    if (!open_url) return fail(ErrorCode::InvalidInput, std::move(open_url.error()));
    std::string redirect;
    if (row->kind == StepKind::sign_in)
      redirect = find_param_value(request.params, "redirect_uri").value_or(run.config.client.redirect_uri);
    else
      redirect = find_param_value(request.params, "post_logout_redirect_uri").value_or("");
    // The request keeps the URI as typed; the catch compares with the browser's form of it.
    std::string catch_url = catch_url_for(redirect);
    return PreparedStep{PreparedBrowser{std::move(request), std::move(*open_url), std::move(catch_url), row->kind}};
  }
  std::optional<std::string> jwks_uri;
  if (row->kind == StepKind::tokens && !is_blank(run.config.endpoints.jwks_uri)) jwks_uri = run.config.endpoints.jwks_uri;
  return PreparedStep{PreparedBackChannel{std::move(request), std::move(jwks_uri), row->kind}};
}

Task<Result<kx::Run>> send_step(AppState& state, std::string run_id, StepKey step,
                                std::optional<HttpRequest> request) {
  // 1. Plan from the live run, read where the store holds it, under the store lock: only the
  // configuration and the ids are copied out.
  StepPlan plan = KX_CO_TRY(state.with_store([&](ProjectStore& store) -> Result<StepPlan> {
    const kx::Run& run = *KX_TRY(store.live_run(run_id));
    PreparedStep prepared = KX_TRY(prepare_step(run, step, request));
    return StepPlan{run.config, run.project_id, run.setup_id, std::move(prepared)};
  }));

  // 2-3. The secrets the step needs (the setup's own first), and the cookie switch.
  Needs needs = needs_of(plan.prepared);
  HeldSecrets held = KX_CO_TRY(state.with_secrets([&](SecretStore& secrets) {
    HeldSecrets h;
    if (needs.client_secret) h.client_secret = secrets.client_secret_for(plan.project_id, plan.setup_id);
    if (needs.private_key) h.private_key = secrets.private_key_for(plan.project_id, plan.setup_id);
    h.keep_cookie_values = secrets.keep_cookie_values();
    return h;
  }));

  // 4. The clock, and the context of this send; its secrets are zeroed when it goes. The plan's
  // configuration moves into it: nothing else reads it.
  std::int64_t started_ms = now_ms();
  SendContext context{std::move(plan.config), std::move(held.client_secret), std::move(held.private_key),
                      started_ms / 1000};

  // 5-6. A browser step: the browser first (a missing one leaves the slot alone), then the slot,
  // released when the step is over whatever it gave. The step only waits, up to ten minutes: it
  // runs on the workers, so that it holds no thread of the blocking pool meanwhile.
  StepOutcome outcome;
  if (auto* browser = std::get_if<PreparedBrowser>(&plan.prepared.value)) {
    auto exe = find_browser_executable();
    if (!exe) co_return fail(ErrorCode::BrowserUnavailable, std::move(exe.error()));
    BrowserClaim claim = KX_CO_TRY(state.claim_browser_slot());
    SlotRelease release{state, claim.id};
    auto workers = workers_for(co_await asio::this_coro::executor);
    TextResult<BrowserOutcome> result =
        co_await asio::co_spawn(workers,
                                run_browser_step(std::move(*exe), browser->open_url, browser->catch_url,
                                                 std::move(claim.receiver), static_cast<std::uint64_t>(started_ms),
                                                 held.keep_cookie_values, state.browser_step_seams()),
                                asio::use_awaitable);
    release.now();
    outcome.value = BrowserStepOutcome{browser->request, std::move(result), browser->kind};
  } else if (std::holds_alternative<PreparedSignAssertion>(plan.prepared.value)) {
    // 6-7. Signing and the back channel block this thread: the task runs on the pool meant for
    // that.
    outcome.value = SignedOutcome{sign_assertion(context)};
  } else {
    auto& back = std::get<PreparedBackChannel>(plan.prepared.value);
    // The plan's request is not needed after the send: it moves into the outcome.
    BackChannelOutcome sent = [&]() -> BackChannelOutcome {
      auto client = http_client();
      if (!client) return BackChannelOutcome{std::move(back.request), fail(client.error()), std::nullopt, back.kind};
      ExchangeResult result = exchange(*client, back.request, back.kind == StepKind::userinfo ? "userinfo" : "token",
                                       started_ms, context);
      std::optional<KeySetFetch> key_set;
      if (back.jwks_uri && result && answer_has_id_token(result->response.body))
        key_set = fetch_key_set(*client, *back.jwks_uri, started_ms);
      return BackChannelOutcome{std::move(back.request), std::move(result), std::move(key_set), back.kind};
    }();
    outcome.value = std::move(sent);
  }

  // 8. Release the send's secrets before anything is recorded.
  context.client_secret.reset();
  context.private_key.reset();

  // 9. The cookie switch is read again: this reading decides how cookie values enter the hops.
  bool keep = KX_CO_TRY(state.with_secrets([](SecretStore& secrets) { return secrets.keep_cookie_values(); }));

  // 10. Record into a fresh copy of the live run and save it; a browser step's events file first,
  // also when it got no events. The copy goes into the store; the answer is copied from it while
  // it is at hand, before the write.
  co_return state.with_store([&](ProjectStore& store) -> Result<kx::Run> {
    kx::Run run = *KX_TRY(store.live_run(run_id));
    if (auto* browser = std::get_if<BrowserStepOutcome>(&outcome.value); browser && browser->result)
      KX_TRY(store.write_step_events(run, step, browser->result->events));
    KX_TRY(record_step_outcome(run, step, std::move(outcome), keep, now_ms()));
    kx::Run answer = run;
    answer.live = true;
    KX_TRY(store.save_run(std::move(run)));
    return answer;
  });
}

}  // namespace kx
