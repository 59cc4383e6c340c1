#pragma once
// The bodies of the run commands, the cookie-value switch and the application commands. A run
// command does its whole sequence of store operations under one hold of the store lock; an edit
// works on a copy of the live run, which replaces the live run only once its file is written.
// Runs read back from disk can be read, copied from and saved as configuration, nothing else.
// All are synchronous and run on the caller's thread; none waits on a network or a browser.
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "commands/shell_port.hpp"
#include "model/app_error.hpp"
#include "model/project.hpp"
#include "model/run.hpp"

namespace kx::commands {

// An answer already written as JSON (the workflow catalogue, a run list).
struct JsonText {
  std::string text;
};

inline constexpr std::string_view kNoDevtools = "DevTools are only available in debug builds";
inline constexpr std::string_view kNoReset = "reset_app_state is only available in debug builds";

// With from_run, the new run takes that run's discovery URL, configuration and discovered values
// (whichever setup, project or workflow it belongs to, live or read back).
Result<kx::Run> create_run(AppState& state, std::string setup_id, std::optional<std::string> from_run);
Result<kx::Run> get_run(AppState& state, std::string run_id);
Result<JsonText> list_runs(AppState& state, std::string setup_id);
Status delete_run(AppState& state, std::string run_id);
Result<kx::Run> update_run_config(AppState& state, std::string run_id, RunConfig config);
Result<kx::Run> update_run_values(AppState& state, std::string run_id, RunValues values);
Result<kx::Run> regenerate_value(AppState& state, std::string run_id, std::string name);
Result<Project> save_run_config(AppState& state, std::string run_id, SaveTarget target);
Result<StepRequest> step_request(AppState& state, std::string run_id, StepKey step);
// Turning it off also forgets the cookie values live runs already hold.
Status set_keep_cookie_values(AppState& state, bool keep);
Status cancel_step(AppState& state);
Result<std::string> find_browser();
Result<JsonText> list_workflows();
Result<AppInfo> app_info(const AppHandle& app);
// Refused in every build: this program offers no debug-only command.
Status toggle_devtools(const CallingWindow& window);
Status reset_app_state(AppState& state);

}  // namespace kx::commands
