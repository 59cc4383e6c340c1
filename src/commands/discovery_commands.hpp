#pragma once
// The two commands that fetch a provider's discovery document from what the user typed (an
// issuer or the well-known URL itself): into a live run, whose Configure step records the fetch,
// or into a project. The store lock is taken only to read and to save, never while the request
// is under way; both block their thread while the back channel waits, so they run on the run
// time's blocking pool.
#include <string>

#include "app/state.hpp"
#include "model/app_error.hpp"
#include "model/project.hpp"
#include "model/run.hpp"
#include "util/runtime.hpp"

namespace kx::commands {

// A fetch that fails is recorded in the run's Configure step, and the run is the answer.
Task<Result<kx::Run>> discover_run(AppState& state, std::string run_id, std::string url);
// A fetch that fails is the answer (failed), and the project keeps what it had.
Task<Result<Project>> discover_project(AppState& state, std::string id, std::string url);

}  // namespace kx::commands
