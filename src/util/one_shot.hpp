#pragma once
// The one-shot channel: its sender sends one value, or closes the channel when it is dropped
// unsent; the receiver is the latch that gets the value (none: closed). Sending on a channel
// whose receiver is gone does nothing. Both halves may be used from any thread. The cancel
// channel (cancel.hpp) is one that carries no value.
#include <memory>
#include <optional>
#include <utility>

#include "util/latch.hpp"

namespace kx {

// The sending half of a one-shot channel: sends one value, or closes the channel (an empty value
// at the receiving latch) when it is dropped unsent.
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<Latch<std::optional<T>>> latch) : latch_(std::move(latch)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      latch_ = std::move(other.latch_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  void send(T value) {
    if (latch_) std::exchange(latch_, nullptr)->set(std::optional<T>(std::move(value)));
  }
  bool sent() const { return latch_ == nullptr; }

 private:
  void close() {
    if (latch_) std::exchange(latch_, nullptr)->set(std::nullopt);
  }
  std::shared_ptr<Latch<std::optional<T>>> latch_;
};

// A one-shot channel: the sender, and the latch the receiver watches (empty value: closed).
template <class T>
std::pair<OneShotSender<T>, std::shared_ptr<Latch<std::optional<T>>>> one_shot() {
  auto latch = std::make_shared<Latch<std::optional<T>>>();
  return {OneShotSender<T>(latch), latch};
}

}  // namespace kx
