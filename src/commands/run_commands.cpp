/*
 * Carries out the run edits and reads, the saving of a run's configuration and a few application
 * queries. Work on runs is a lambda given to AppState::with_store, which lends it the
 * ProjectStore; edits share edit_live_run, whose inner lambda changes only the run it is handed.
 * KX_TRY leaves a body at its first failure, so the order of the steps decides what has already
 * been stored when an error comes back.
 */
#include "commands/run_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "browser/browser_search.hpp"
#include "settings/resolve.hpp"
#include "steps/workflow.hpp"
#include "store/data_dir.hpp"
#include "store/run_values.hpp"
#include "util/path_text.hpp"
#include "util/product.hpp"
#include "util/result.hpp"

namespace kx::commands {
namespace {

// The shared sequence of the edits: a copy of the live run, changed, saved, answered.
template <class Change>
Result<kx::Run> edit_live_run(AppState& state, const std::string& run_id, Change&& change) {
  return state.with_store([&](ProjectStore& store) -> Result<kx::Run> {
    kx::Run run = KX_TRY(store.get_live_run(run_id));
    // A change that fails returns here, before save_run, so only the local copy was touched.
    KX_TRY(change(run));
    KX_TRY(store.save_run(run));
    return run;
  });
}

}  // namespace

Result<kx::Run> create_run(AppState& state, std::string setup_id, std::optional<std::string> from_run) {
  return state.with_store([&](ProjectStore& store) -> Result<kx::Run> {
    std::optional<kx::Run> source;
    // The source is read before the new run is created: a from_run that cannot be read fails the
    // call without leaving a new run behind.
    if (from_run) source = KX_TRY(store.get_run(*from_run));
    kx::Run run = KX_TRY(store.create_run(setup_id));
    if (!source) return run;
    run.discovery_url = std::move(source->discovery_url);
    run.config = std::move(source->config);
    run.discovered = std::move(source->discovered);
    // Must follow the new config and come before the save, so that the stored run holds the step
    // as refreshed.
    refresh_configure_step(run);
    KX_TRY(store.save_run(run));
    return run;
  });
}

Result<kx::Run> get_run(AppState& state, std::string run_id) {
  return state.with_store([&](ProjectStore& store) { return store.get_run(run_id); });
}

Result<JsonText> list_runs(AppState& state, std::string setup_id) {
  return state.with_store([&](ProjectStore& store) -> Result<JsonText> { return JsonText{KX_TRY(store.list_runs_json(setup_id))}; });
}

Status delete_run(AppState& state, std::string run_id) {
  return state.with_store([&](ProjectStore& store) { return store.delete_run(run_id); });
}

Result<kx::Run> update_run_config(AppState& state, std::string run_id, RunConfig config) {
  return edit_live_run(state, run_id, [&](kx::Run& run) -> Status {
    // The configuration is replaced whole, not merged, so the caller has to pass the fields it
    // wants kept as well.
    run.config = std::move(config);
    refresh_configure_step(run);
    return {};
  });
}

Result<kx::Run> update_run_values(AppState& state, std::string run_id, RunValues values) {
  return edit_live_run(state, run_id, [&](kx::Run& run) -> Status {
    run.values = std::move(values);
    return {};
  });
}

Result<kx::Run> regenerate_value(AppState& state, std::string run_id, std::string name) {
  return edit_live_run(state, run_id, [&](kx::Run& run) { return regenerate_run_value(run.values, name); });
}

Result<Project> save_run_config(AppState& state, std::string run_id, SaveTarget target) {
  Project project = KX_TRY(state.with_store([&](ProjectStore& store) -> Result<Project> {
    kx::Run run = KX_TRY(store.get_run(run_id));
    Project current = KX_TRY(store.get_setup(run.setup_id)).first;
    const ClientConfig& client = run.config.client;
    // Saving to the project rebuilds the base settings from the run's client part; otherwise the
    // project's current settings stay the base and the run's differences from them go into the
    // overrides.
    ClientSettings base = target == SaveTarget::project
                              ? settings_from_run_config(current.settings, client, run.options.pkce)
                              : current.settings;
    // Compared with the base chosen above, not always with the stored settings. It has to be
    // computed before base is moved into the RunConfiguration below.
    ClientOverrides overrides = diff_client_overrides(base, client, run.options.pkce);
    return store.save_run_configuration(
        run.project_id, run.setup_id,
        RunConfiguration{run.discovery_url, run.config.endpoints, run.discovered, std::move(base),
                         std::move(overrides), run.config.ignore_validation});
  }));
  // Done after with_store has returned, on the project that the save gave back.
  return state.fill_secret_flags(std::move(project));
}

Result<StepRequest> step_request(AppState& state, std::string run_id, StepKey step) {
  return state.with_store([&](ProjectStore& store) -> Result<StepRequest> {
    kx::Run run = KX_TRY(store.get_live_run(run_id));
    // The run's own workflow picks the builder. The run here is a local that is never saved.
    return workflow_for(run.workflow).build_request(step, run);
  });
}

Status set_keep_cookie_values(AppState& state, bool keep) {
  // Forgetting comes first: if it fails, the error is returned and the switch keeps its old
  // setting.
  if (!keep) KX_TRY(state.with_store([](ProjectStore& store) { store.forget_cookie_values(); }));
  return state.set_keep_cookie_values(keep);
}

Status cancel_step(AppState& state) { return state.cancel_step(); }

Result<std::string> find_browser() {
  auto found = find_browser_executable();
  if (!found) return fail(ErrorCode::BrowserUnavailable, std::move(found.error()));
  return path_text(*found);
}

Result<JsonText> list_workflows() { return JsonText{workflows_to_json()}; }

Result<AppInfo> app_info(const AppHandle&) {
  std::filesystem::path dir = KX_TRY(data_dir());
  return AppInfo{std::string(kProductName), std::string(kProductVersion), std::string(kAppIdentifier),
                 path_text(dir), false};
}

Status toggle_devtools(const CallingWindow&) { return fail(ErrorCode::Refused, std::string(kNoDevtools)); }

Status reset_app_state(AppState&) { return fail(ErrorCode::Refused, std::string(kNoReset)); }

}  // namespace kx::commands
