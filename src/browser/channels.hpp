#pragma once
// The small channels that a browser step's tasks meet on, over the Asio run time: a latch that
// the first of several sources fills (one-shot channels and waits on several branches are made
// of it), and an unbounded queue whose end each side can notice. Every operation may be called
// from any thread; a waiting task holds no thread and is woken on its own executor, never inline
// in the thread that wakes it.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/cancel.hpp"
#include "util/runtime.hpp"

namespace kx {

namespace detail {

// A suspended task waiting to be woken. Like a pending Asio operation it keeps its executor's
// work count up meanwhile, so the run time cannot wind down under it.
class Wakeup {
 public:
  template <class Handler>
  explicit Wakeup(Handler&& handler)
      : executor_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::forward<Handler>(handler)) {}

  // Resumes the task on its own executor.
  void wake() && {
    asio::post(executor_, [h = std::move(handler_)]() mutable { std::move(h)(); });
  }

 private:
  asio::any_io_executor executor_;
  asio::any_completion_handler<void()> handler_;
};

// Suspends the calling task until ready() holds. ready() is evaluated with `mutex` held; whoever
// changes what it reads does so under the same mutex and then wakes every waiter in `waiters`.
template <class Ready>
Task<void> wait_until(std::mutex& mutex, std::vector<Wakeup>& waiters, Ready ready) {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (ready()) co_return;
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
          std::unique_lock lock(mutex);
          if (ready()) {
            lock.unlock();
            Wakeup(std::move(handler)).wake();
            return;
          }
          waiters.emplace_back(std::move(handler));
        },
        asio::use_awaitable);
  }
}

inline void wake_all(std::vector<Wakeup> waiters) {
  for (auto& w : waiters) std::move(w).wake();
}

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

// A value set once; the first of several sources to set it wins and later ones are ignored.
template <class T>
class Latch {
 public:
  // True when this call set the value.
  bool set(T value) {
    std::vector<std::function<void(const T&)>> callbacks;
    std::vector<detail::Wakeup> waiters;
    {
      std::lock_guard lock(mutex_);
      if (value_) return false;
      value_.emplace(std::move(value));
      callbacks.swap(callbacks_);
      waiters.swap(waiters_);
    }
    for (auto& fn : callbacks) fn(*value_);
    detail::wake_all(std::move(waiters));
    return true;
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // Runs fn with the value once it is set: at once, in this thread, when it already is; else in
  // the thread that sets it.
  void when_set(std::function<void(const T&)> fn) {
    {
      std::lock_guard lock(mutex_);
      if (!value_) {
        callbacks_.push_back(std::move(fn));
        return;
      }
    }
    fn(*value_);
  }

  // Waits for the value and gives a copy of it.
  Task<T> wait() {
    co_await detail::wait_until(mutex_, waiters_, [this] { return value_.has_value(); });
    std::lock_guard lock(mutex_);
    co_return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::vector<std::function<void(const T&)>> callbacks_;
  std::vector<detail::Wakeup> waiters_;
};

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
