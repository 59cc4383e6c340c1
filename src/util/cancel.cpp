/*
 * A one-time flag with callbacks: the first fire() runs each waiter once, after releasing the
 * mutex, so a callback may call back into the same object without deadlock.
 */
#include "util/cancel.hpp"

namespace kx {

void CancelState::fire() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    waiters.swap(waiters_);
  }
  for (auto& fn : waiters) fn();
}

bool CancelState::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void CancelState::when_fired(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      waiters_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace kx
