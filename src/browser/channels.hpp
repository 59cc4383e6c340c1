#pragma once
// The small channels that a browser step's tasks meet on, over the Asio run time, beside the latch
// and the one-shot channels of util/ (waits on several branches are made of a latch): an
// unbounded queue whose end each side can notice, and sleeps that hold no thread. Every operation
// may be called from any thread; a waiting task holds no thread and is woken on its own executor,
// never inline in the thread that wakes it.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/cancel.hpp"
#include "util/latch.hpp"
#include "util/one_shot.hpp"
#include "util/runtime.hpp"

namespace kx {

namespace detail {

// A sender's hold on a channel's state, which has `mutex`, `senders` and `waiters`: every copy
// counts as a sender, and the last one to go wakes the waiting receivers so that they see the end.
template <class State>
class CountedSender {
 public:
  explicit CountedSender(std::shared_ptr<State> state) : state_(std::move(state)) { add(); }
  CountedSender(const CountedSender& other) : state_(other.state_) { add(); }
  CountedSender(CountedSender&& other) noexcept : state_(std::move(other.state_)) {}
  CountedSender& operator=(CountedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CountedSender() { drop(); }

  State* operator->() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  void add() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    std::vector<Wakeup> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) waiters.swap(state_->waiters);
    }
    wake_all(std::move(waiters));
    state_.reset();
  }
  std::shared_ptr<State> state_;
};

}  // namespace detail

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;

// The shared state of an unbounded queue: closed for the receiver once every sender is gone (what
// is queued still comes out first), closed for senders once the receiver is gone.
template <class T>
class QueueState {
  friend class QueueSender<T>;
  friend class QueueReceiver<T>;
  friend class detail::CountedSender<QueueState>;

  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::vector<detail::Wakeup> waiters;
};

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}

  // Queues the value without waiting; false (the value dropped) when the receiver is gone.
  bool send(T value) const {
    std::vector<detail::Wakeup> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(value));
      waiters.swap(state_->waiters);
    }
    detail::wake_all(std::move(waiters));
    return true;
  }

 private:
  detail::CountedSender<QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { drop(); }

  // The next value in order, or none once the queue is closed and empty. One task at a time.
  Task<std::optional<T>> receive() {
    auto state = state_;
    co_await detail::wait_until(state->mutex, state->waiters,
                                [&] { return !state->items.empty() || state->senders == 0; });
    std::lock_guard lock(state->mutex);
    if (state->items.empty()) co_return std::nullopt;
    T value = std::move(state->items.front());
    state->items.pop_front();
    co_return value;
  }

 private:
  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->items.clear();
  }
  std::shared_ptr<QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

// Sleeps without holding a thread. True when a fired cancel cut the sleep short (at once when it
// had fired already).
inline Task<bool> sleep_unless_cancelled(std::chrono::milliseconds duration, const CancelReceiver* cancel) {
  auto done = std::make_shared<Latch<bool>>();
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  timer.async_wait([done](boost::system::error_code ec) {
    if (!ec) done->set(false);
  });
  if (cancel)
    cancel->when_cancelled([weak = std::weak_ptr<Latch<bool>>(done)] {
      if (auto d = weak.lock()) d->set(true);
    });
  bool cancelled = co_await done->wait();
  timer.cancel();
  co_return cancelled;
}

inline Task<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace kx
