#pragma once
// A broadcast channel over the Asio run time: every receiver sees every message sent after it
// subscribed, in order. The channel keeps the latest `capacity` messages; sending never waits,
// and a receiver that falls further behind learns on its next receive how many it missed, then
// goes on with the oldest message still kept. The channel closes for its receivers once every
// sender is gone, after they have taken what is still kept for them. Any thread may send or
// receive; a receiver is used by one task at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "browser/channels.hpp"

namespace kx {

// What a receive gives: a message, the number of messages missed, or the end of the channel.
struct BroadcastLagged {
  std::uint64_t missed = 0;
};
struct BroadcastClosed {};
template <class T>
using BroadcastItem = std::variant<std::shared_ptr<const T>, BroadcastLagged, BroadcastClosed>;

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastState {
  friend class BroadcastSender<T>;
  friend class BroadcastReceiver<T>;
  friend class detail::CountedSender<BroadcastState>;

 public:
  explicit BroadcastState(std::size_t capacity) : slots(capacity) {}

 private:
  // A kept message, with the number of receivers that have yet to take it: the last one to take
  // it lets it go, so the channel holds no memory for messages everybody has seen.
  struct Slot {
    std::shared_ptr<const T> message;
    std::size_t unread = 0;
  };

  std::uint64_t oldest() const { return next_seq > slots.size() ? next_seq - slots.size() : 0; }
  Slot& slot(std::uint64_t seq) { return slots[seq % slots.size()]; }

  std::mutex mutex;
  std::vector<Slot> slots;
  std::uint64_t next_seq = 0;  // the sequence number the next message gets
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<detail::Wakeup> waiters;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { drop(); }

  Task<BroadcastItem<T>> receive() {
    auto state = state_;
    co_await detail::wait_until(state->mutex, state->waiters,
                                [&] { return next_ < state->next_seq || state->senders == 0; });
    std::lock_guard lock(state->mutex);
    if (next_ >= state->next_seq) co_return BroadcastClosed{};
    std::uint64_t oldest = state->oldest();
    if (next_ < oldest) {
      BroadcastLagged lagged{oldest - next_};
      next_ = oldest;
      co_return lagged;
    }
    auto& slot = state->slot(next_++);
    std::shared_ptr<const T> message = slot.message;
    if (--slot.unread == 0) slot.message.reset();
    co_return message;
  }

 private:
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}

  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    for (std::uint64_t seq = std::max(next_, state_->oldest()); seq < state_->next_seq; ++seq) {
      auto& slot = state_->slot(seq);
      if (--slot.unread == 0) slot.message.reset();
    }
    state_.reset();
  }

  std::shared_ptr<BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  // A new channel; it starts with no receiver.
  explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<BroadcastState<T>>(capacity)) {}

  // Keeps the message for every receiver there is now; with none it is dropped.
  void send(T message) const {
    std::vector<detail::Wakeup> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return;
      auto& slot = state_->slot(state_->next_seq++);
      slot.message = std::make_shared<const T>(std::move(message));
      slot.unread = state_->receivers;
      waiters.swap(state_->waiters);
    }
    detail::wake_all(std::move(waiters));
  }

  // A receiver of the messages sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_.shared(), state_->next_seq);
  }

 private:
  detail::CountedSender<BroadcastState<T>> state_;
};

}  // namespace kx
