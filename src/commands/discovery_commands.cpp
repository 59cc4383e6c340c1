#include "commands/discovery_commands.hpp"

#include <utility>

#include "protocol/discovery.hpp"
#include "steps/backchannel.hpp"
#include "steps/outcome.hpp"
#include "protocol/send_context.hpp"
#include "util/seams.hpp"
#include "util/result.hpp"

namespace kx::commands {
namespace {

struct Fetch {
  HttpRequest request;
  ExchangeResult exchange;
};

// The one GET of the well-known document, with nothing secret in it. A client that cannot be
// built stands for a failed fetch.
Fetch fetch_discovery(const std::string& url) {
  HttpRequest request{"GET", url, {}, {}};
  ExchangeResult exchanged = [&]() -> ExchangeResult {
    HttpClient client = KX_TRY(http_client());
    return exchange(client, request, "discovery", now_ms(), SendContext{});
  }();
  return Fetch{std::move(request), std::move(exchanged)};
}

}  // namespace

Task<Result<kx::Run>> discover_run(AppState& state, std::string run_id, std::string url) {
  // Only checks that the run exists and can be continued; the copy is not kept.
  KX_CO_TRY(state.with_store([&](ProjectStore& store) { return store.get_live_run(run_id); }));
  auto well_known = well_known_url(url);
  if (!well_known) co_return fail(ErrorCode::InvalidInput, std::move(well_known.error()));
  Fetch fetch = fetch_discovery(*well_known);
  // Applied to the run as it is now: edits made while the fetch was under way survive.
  co_return state.with_store([&](ProjectStore& store) -> Result<kx::Run> {
    kx::Run run = KX_TRY(store.get_live_run(run_id));
    KX_TRY(record_discovery(run, url, std::move(fetch.request), std::move(fetch.exchange), now_ms()));
    KX_TRY(store.save_run(run));
    return run;
  });
}

Task<Result<Project>> discover_project(AppState& state, std::string id, std::string url) {
  KX_CO_TRY(state.with_store([&](ProjectStore& store) { return store.get_project(id); }));
  auto well_known = well_known_url(url);
  if (!well_known) co_return fail(ErrorCode::InvalidInput, std::move(well_known.error()));
  auto client = http_client();
  if (!client) co_return fail(ErrorCode::Failed, std::move(client.error()));
  auto fetched = exchange(*client, HttpRequest{"GET", *well_known, {}, {}}, "discovery", now_ms(), SendContext{});
  if (!fetched) co_return fail(ErrorCode::Failed, std::move(fetched.error()));
  auto discovered = parse_discovery_answer(fetched->response);
  if (!discovered) co_return fail(ErrorCode::Failed, std::move(discovered.error()));
  Project project = KX_CO_TRY(state.with_store([&](ProjectStore& store) {
    return store.set_project_discovery(id, url, std::move(*discovered));
  }));
  co_return state.fill_secret_flags(std::move(project));
}

}  // namespace kx::commands
