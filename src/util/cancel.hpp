#pragma once
// The cancel channel of a browser step: a one-shot channel that carries no value. Firing the
// sender, or dropping it unfired, completes the receiver; firing a sender whose receiver is gone
// does nothing. Both halves may be used from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "util/latch.hpp"
#include "util/one_shot.hpp"

namespace kx {

// What a fired sender sends: nothing but the fact.
struct CancelFired {};
using CancelState = Latch<std::optional<CancelFired>>;

class CancelSender : public OneShotSender<CancelFired> {
 public:
  using OneShotSender::OneShotSender;
  void fire() { send(CancelFired{}); }
};

class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  bool cancelled() const { return state_->is_set(); }
  // Runs fn once the channel completes (at once when it already has).
  void when_cancelled(std::function<void()> fn) const {
    state_->when_set([fn = std::move(fn)](const std::optional<CancelFired>&) { fn(); });
  }

 private:
  std::shared_ptr<CancelState> state_;
};

// A fresh channel: the sender for whoever may cancel, the receiver for the step.
inline std::pair<CancelSender, CancelReceiver> cancel_channel() {
  auto state = std::make_shared<CancelState>();
  return {CancelSender(state), CancelReceiver(state)};
}

}  // namespace kx
