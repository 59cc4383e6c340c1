#pragma once
// The one application state of the process: the secrets, the project store (with the live runs)
// and the browser slot, each behind a mutex of its own that an internal fault poisons for good;
// and the program's end as the browser steps meet it: the steps still open are cancelled, their
// browsers killed at once, and the end waits a bounded time for their outcomes to be saved.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "browser/browser_step.hpp"
#include "model/app_error.hpp"
#include "util/cancel.hpp"
#include "store/project_store.hpp"
#include "store/secret_store.hpp"

namespace kx {

inline constexpr std::string_view kPoisonedLock = "a lock was poisoned by an earlier panic: restart Kestrelix";
inline constexpr std::string_view kBrowserBusy = "a browser is already open for a step: finish or cancel it first";
inline constexpr std::string_view kProgramEnding = "Kestrelix is closing: no browser step starts now";
// A lock function called while this thread holds one of the state's locks: a fault of ours, told
// as such instead of waiting for ever on a lock the thread itself holds.
inline constexpr std::string_view kNestedLock =
    "an internal fault took a lock of the application state while holding another";

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, AppError>> : std::true_type {};

// What a locked operation gives: its own Result, or its value wrapped in one.
template <class R>
using LockResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;

namespace detail {
// How many of the state's locks this thread holds: nesting two would break the one-lock-at-a-time
// rule, and the same one twice would wait for ever.
inline thread_local int locks_held = 0;

struct HeldLock {
  HeldLock() { ++locks_held; }
  ~HeldLock() { --locks_held; }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
};
}  // namespace detail

// A blocking mutex with a poison mark, set when an internal fault escapes while it is held. Taking
// it while the thread holds another (or this one) is refused before it is waited for, in every
// build.
template <class T>
class PoisonMutex {
 public:
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  template <class F>
  auto with(F&& op) -> LockResult<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    if (detail::locks_held != 0) return fail(ErrorCode::Failed, std::string(kNestedLock));
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(ErrorCode::Failed, std::string(kPoisonedLock));
    detail::HeldLock held;
    try {
      if constexpr (std::is_void_v<R>) {
        op(value_);
        return {};
      } else {
        return op(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // For the one operation that passes over a poisoned mutex without a word; false when the
  // operation did not run (poisoned, or taken inside another lock).
  template <class F>
  bool unless_poisoned(F&& op) {
    if (detail::locks_held != 0) return false;
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    detail::HeldLock held;
    op(value_);
    return true;
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// Empty, or holding the sender of the browser step that is open, with the number of its claim;
// closed for good once the program ends.
struct BrowserSlot {
  std::optional<CancelSender> sender;
  std::uint64_t claim = 0;
  bool closed = false;
};

// Counts a browser step as open from its claim of the slot until the hold goes, after the step's
// outcome is saved: the program's end waits for the open ones.
class OpenStepHold {
 public:
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    int open = 0;
  };
  explicit OpenStepHold(std::shared_ptr<Count> count);
  OpenStepHold(OpenStepHold&& other) noexcept = default;
  OpenStepHold& operator=(OpenStepHold&& other) noexcept {
    std::swap(count_, other.count_);
    return *this;
  }
  OpenStepHold(const OpenStepHold&) = delete;
  OpenStepHold& operator=(const OpenStepHold&) = delete;
  ~OpenStepHold();

 private:
  std::shared_ptr<Count> count_;
};

// A claim of the browser slot: releasing it empties the slot only while the slot still holds it.
// `ending` fires when the program ends; the step counts as open while the claim lasts.
struct BrowserClaim {
  CancelReceiver receiver;
  std::uint64_t id;
  CancelReceiver ending;
  OpenStepHold open;
};

class AppState {
 public:
  explicit AppState(ProjectStore store) : store_(std::move(store)), secrets_(SecretStore{}), browser_(BrowserSlot{}) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  template <class F>
  auto with_store(F&& op) {
    return store_.with(std::forward<F>(op));
  }
  template <class F>
  auto with_secrets(F&& op) {
    return secrets_.with(std::forward<F>(op));
  }
  template <class F>
  auto with_browser_slot(F&& op) {
    return browser_.with(std::forward<F>(op));
  }

  Status set_keep_cookie_values(bool keep);
  Result<Project> fill_secret_flags(Project project);
  Result<BrowserClaim> claim_browser_slot();
  // Ignores a poisoned lock silently.
  void release_browser_slot(std::uint64_t claim);
  // Takes the sender out (the slot is empty at once) and fires it; an empty slot is no error.
  Status cancel_step();
  // The program ends: the slot is closed for good (later claims are refused), every browser step
  // still open (the one in the slot, and one cancelled earlier that is still closing) has its
  // browser killed at once, and the one in the slot is cancelled. Waits at most `limit` for the
  // open steps to be saved; true when they were. Taking it again only waits again.
  bool shut_down(std::chrono::milliseconds limit);

  // The times and the gate that send_step gives its browser steps: the product's unless a test
  // set others, before the steps it means them for.
  BrowserStepSeams browser_step_seams() const;
  void set_browser_step_seams(BrowserStepSeams seams);

 private:
  PoisonMutex<ProjectStore> store_;
  PoisonMutex<SecretStore> secrets_;
  PoisonMutex<BrowserSlot> browser_;
  std::atomic<std::uint64_t> next_claim_{1};
  std::shared_ptr<OpenStepHold::Count> open_steps_ = std::make_shared<OpenStepHold::Count>();
  std::shared_ptr<CancelState> ending_state_ = std::make_shared<CancelState>();
  CancelSender ending_sender_{ending_state_};
  CancelReceiver ending_{ending_state_};
  mutable std::mutex seams_mutex_;
  BrowserStepSeams seams_;
};

}  // namespace kx
