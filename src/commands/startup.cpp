#include "commands/startup.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#ifdef __linux__
#include <pthread.h>
#endif

#include "browser/browser_search.hpp"
#include "store/data_dir.hpp"
#include "util/result.hpp"

namespace kx {

struct StoreOpening::Outcome {
  std::optional<Result<ProjectStore>> store;
  bool taken = false;
};

namespace {

// The directory made and the store opened; a fault that escapes is a failure like the others.
Result<ProjectStore> open_store(const Result<std::filesystem::path>& resolved) {
  // An exception that left the thread's function would end the whole program, so each one is
  // turned into an error result here.
  try {
    if (!resolved) return std::unexpected(resolved.error());
    std::filesystem::path dir = KX_TRY(make_data_dir(*resolved));
    return ProjectStore::open(dir);
  } catch (const std::exception& e) {
    return fail(ErrorCode::Failed, fmt::format("an internal fault while opening the store: {}", e.what()));
  } catch (...) {
    return fail(ErrorCode::Failed, "an internal fault while opening the store");
  }
}

}  // namespace

StoreOpening::StoreOpening(std::unique_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

StoreOpening::StoreOpening(StoreOpening&& other) noexcept
    : outcome_(std::move(other.outcome_)), thread_(std::move(other.thread_)) {}

// The thread writes through a pointer into outcome_, so it must finish before the members are
// destroyed; destroying a joinable std::thread would also terminate the program.
StoreOpening::~StoreOpening() {
  if (thread_.joinable()) thread_.join();
}

StoreOpening StoreOpening::start() {
  StoreOpening opening(std::make_unique<Outcome>());
  // The environment is read here: another thread (the toolkit's start) may change it meanwhile.
  Result<std::filesystem::path> resolved = data_dir();
  // Points at the heap object, not at the member, so it stays valid when the StoreOpening is moved
  // while the thread runs.
  Outcome* outcome = opening.outcome_.get();
  try {
    opening.thread_ = std::thread([outcome, resolved = std::move(resolved)] {
#ifdef __linux__
      pthread_setname_np(pthread_self(), "kx-store");
#endif
      outcome->store.emplace(open_store(resolved));
    });
  } catch (const std::system_error& e) {
    // No thread exists in this case, so the caller may write the outcome itself.
    outcome->store.emplace(
        fail(ErrorCode::Failed, fmt::format("could not start the thread that opens the store: {}", e.what())));
  }
  return opening;
}

StoreOpening StoreOpening::here() {
  StoreOpening opening(std::make_unique<Outcome>());
  opening.outcome_->store.emplace(open_store(data_dir()));
  return opening;
}

Result<ProjectStore> StoreOpening::wait() {
  // The join also makes the thread's write to the outcome visible here, which is why no lock is
  // needed.
  if (thread_.joinable()) thread_.join();
  if (!outcome_ || outcome_->taken || !outcome_->store)
    return fail(ErrorCode::Failed, "the store was opened once already");
  // The optional still has a value after the move below, so this flag is what refuses a second
  // call.
  outcome_->taken = true;
  return std::move(*outcome_->store);
}

Result<StartedUp> start_up(CommandRouter& router, StoreOpening& opening) {
  ProjectStore store = KX_TRY(opening.wait());
  // Read before the store is moved into the state on the next line.
  std::vector<MovedAside> moved = store.moved_aside();
  auto state = std::make_shared<AppState>(std::move(store));
  router.set_state(state);
  try {
    std::thread(profile_sweep_thread).detach();
  } catch (const std::system_error& e) {
    // The program cannot go on without the threads it needs; the shell ends it.
    return fail(ErrorCode::Failed, fmt::format("could not start the sweep of old browser profiles: {}", e.what()));
  }
  return StartedUp{std::move(state), std::move(moved)};
}

Result<StartedUp> start_up(CommandRouter& router) {
  StoreOpening opening = StoreOpening::here();
  return start_up(router, opening);
}

void shut_down(AppState& state) { state.shut_down(kShutDownLimit); }

}  // namespace kx
