#pragma once
// The portable part of start-up, the setup steps the shell runs once its window exists: the data
// directory made, the store opened, the application state built and registered with the router,
// and the sweep of stale browser profiles started on a thread of its own, detached. The shell
// titles its window afterwards. A failure is returned, not shown: the shell prints its message
// and ends the program with a non-zero status. Nothing is flushed at exit, since every change
// is saved when it is made.
#include <memory>

#include "app/state.hpp"
#include "commands/router.hpp"
#include "model/app_error.hpp"

namespace kx {

// Runs the setup steps against the data directory the environment names (KESTRELIX_DATA_DIR, else
// the user's data folder for the application). The state is registered before the sweep starts.
Result<std::shared_ptr<AppState>> start_up(CommandRouter& router);

}  // namespace kx
