#include "commands/driver.hpp"

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "browser/browser_search.hpp"
#include "browser/browser_step.hpp"
#include "protocol/id_token.hpp"
#include "protocol/send_context.hpp"
#include "steps/backchannel_step.hpp"
#include "steps/outcome.hpp"
#include "util/seams.hpp"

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

}  // namespace

Task<Result<kx::Run>> send_step(AppState& state, std::string run_id, StepKey step,
                                std::optional<HttpRequest> request) {
  // The plan, from the live run where the store holds it, under the store lock: only the
  // configuration and the ids are copied out.
  StepPlan plan = KX_CO_TRY(state.with_store([&](ProjectStore& store) -> Result<StepPlan> {
    const kx::Run& run = *KX_TRY(store.live_run(run_id));
    PreparedStep prepared = KX_TRY(prepare_step(run, step, request));
    return StepPlan{run.config, run.project_id, run.setup_id, std::move(prepared)};
  }));

  // The secrets the step needs (the setup's own first), and the cookie switch.
  StepNeeds needs = step_needs(plan.prepared);
  HeldSecrets held = KX_CO_TRY(state.with_secrets([&](SecretStore& secrets) {
    HeldSecrets h;
    if (needs.client_secret) h.client_secret = secrets.client_secret_for(plan.project_id, plan.setup_id);
    if (needs.private_key) h.private_key = secrets.private_key_for(plan.project_id, plan.setup_id);
    h.keep_cookie_values = secrets.keep_cookie_values();
    return h;
  }));

  // The clock, and the context of this send; its secrets are zeroed when it goes. The plan's
  // configuration moves into it: nothing else reads it.
  std::int64_t started_ms = now_ms();
  SendContext context{std::move(plan.config), std::move(held.client_secret), std::move(held.private_key),
                      started_ms / 1000};

  StepOutcome outcome;
  // Kept until the outcome is saved: the program's end waits for a browser step until then.
  std::optional<BrowserClaim> claim;
  if (auto* browser = std::get_if<PreparedBrowser>(&plan.prepared.value)) {
    // The browser first (a missing one leaves the slot alone), then the slot, released when the
    // step is over whatever it gave. The step only waits, up to ten minutes: it runs on the
    // workers, so that it holds no thread of the blocking pool meanwhile.
    auto exe = find_browser_executable();
    if (!exe) co_return fail(ErrorCode::BrowserUnavailable, std::move(exe.error()));
    claim.emplace(KX_CO_TRY(state.claim_browser_slot()));
    SlotRelease release{state, claim->id};
    auto workers = workers_for(co_await asio::this_coro::executor);
    TextResult<BrowserOutcome> result =
        co_await asio::co_spawn(workers,
                                run_browser_step(std::move(*exe), browser->open_url, browser->catch_url,
                                                 std::move(claim->receiver), static_cast<std::uint64_t>(started_ms),
                                                 held.keep_cookie_values, state.browser_step_seams(), claim->ending),
                                asio::use_awaitable);
    release.now();
    outcome.value = BrowserStepOutcome{browser->request, std::move(result), browser->kind};
  } else if (std::holds_alternative<PreparedSignAssertion>(plan.prepared.value)) {
    // Signing and the back channel block this thread: the task runs on the pool meant for that.
    outcome.value = SignedOutcome{sign_assertion(context)};
  } else {
    outcome.value =
        send_back_channel(std::move(std::get<PreparedBackChannel>(plan.prepared.value)), started_ms, context);
  }

  // The send's secrets go before anything is recorded.
  context.client_secret.reset();
  context.private_key.reset();

  // The cookie switch is read again: this reading decides how cookie values enter the hops.
  bool keep = KX_CO_TRY(state.with_secrets([](SecretStore& secrets) { return secrets.keep_cookie_values(); }));

  // Recorded into a fresh copy of the live run, which is saved; a browser step's events file
  // first, also when it got no events. The copy goes into the store; the answer is copied from it
  // there once its file is written, so that the answer and the run file's text are never held at
  // once (a browser step's hops can run to hundreds of megabytes).
  co_return state.with_store([&](ProjectStore& store) -> Result<kx::Run> {
    kx::Run run = *KX_TRY(store.live_run(run_id));
    if (auto* browser = std::get_if<BrowserStepOutcome>(&outcome.value); browser && browser->result)
      KX_TRY(store.write_step_events(run, step, browser->result->events));
    KX_TRY(record_step_outcome(run, step, std::move(outcome), keep, now_ms()));
    KX_TRY(store.save_run(std::move(run)));
    return *KX_TRY(store.live_run(run_id));
  });
}

}  // namespace kx
