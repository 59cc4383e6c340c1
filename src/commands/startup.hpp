#pragma once
// The portable part of start-up. The store is opened on a thread of its own, started first thing
// in the program (`StoreOpening::start`), so that its files are read while the window and its web
// view start; the setup steps that the shell runs once its window exists then wait for it: the
// application state built around the opened store and registered with the router, and the sweep
// of stale browser profiles started on a thread of its own, detached. The shell titles its window
// afterwards. A failure is returned, not shown: the shell shows its message and ends the program
// with a non-zero status.
//
// When the event loop has ended (the window closed, or a signal to end), the shell calls shut_down
// before the process ends: a browser step still open is cancelled, its browser killed and its
// profile removed, and the step saved as cancelled, for at most kShutDownLimit; what is not done
// by then is left to the next start's sweep, which removes the profiles of a process that no
// longer runs at once. Nothing else is flushed, since every change is saved when it is made.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "commands/router.hpp"
#include "model/app_error.hpp"
#include "store/project_store.hpp"

namespace kx {

// The data directory that the environment names (KESTRELIX_DATA_DIR, else the user's data folder
// for the application) made, and the store opened on it, on a thread of its own.
class StoreOpening {
 public:
  // Reads the environment here, on the calling thread; the directory is made and the store opened
  // on the new one. A thread that cannot be started, or a fault that escapes the opening, is the
  // opening's failure.
  static StoreOpening start();
  // The same on the calling thread, at once.
  static StoreOpening here();

  StoreOpening(StoreOpening&&) noexcept;
  StoreOpening& operator=(StoreOpening&&) = delete;
  // Waits for the thread when nobody took its result: nothing is left half moved.
  ~StoreOpening();

  // The opened store, or why there is none; waits for the thread. Only the first call gets it.
  Result<ProjectStore> wait();

 private:
  struct Outcome;
  explicit StoreOpening(std::unique_ptr<Outcome> outcome);
  std::unique_ptr<Outcome> outcome_;
  std::thread thread_;
};

struct StartedUp {
  std::shared_ptr<AppState> state;
  // What the store moved aside because this version cannot read it (see ProjectStore).
  std::vector<MovedAside> moved_aside;
};

// Waits for the opening, builds the state and registers it, then starts the sweep. The state is
// registered before the sweep starts.
Result<StartedUp> start_up(CommandRouter& router, StoreOpening& opening);
// The same with the store opened here and now.
Result<StartedUp> start_up(CommandRouter& router);

inline constexpr std::chrono::seconds kShutDownLimit{3};
// Ends the browser steps still open and waits for them at most kShutDownLimit (see above).
void shut_down(AppState& state);

}  // namespace kx
