#pragma once
// The one-shot cancel channel of a browser step. Firing the sender, or dropping it unfired,
// completes the receiver; firing a sender whose receiver is gone does nothing. Both halves may
// be used from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kx {

class CancelState {
 public:
  void fire();
  bool fired() const;
  // Runs fn once the channel completes (at once when it already has).
  void when_fired(std::function<void()> fn);

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::vector<std::function<void()>> waiters_;
};

class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept {
    if (this != &other) {
      fire();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender() { fire(); }
  void fire() {
    if (state_) std::exchange(state_, nullptr)->fire();
  }

 private:
  std::shared_ptr<CancelState> state_;
};

class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  bool cancelled() const { return state_->fired(); }
  void when_cancelled(std::function<void()> fn) const { state_->when_fired(std::move(fn)); }

 private:
  std::shared_ptr<CancelState> state_;
};

// A fresh channel: the sender for whoever may cancel, the receiver for the step.
inline std::pair<CancelSender, CancelReceiver> cancel_channel() {
  auto state = std::make_shared<CancelState>();
  return {CancelSender(state), CancelReceiver(state)};
}

}  // namespace kx
