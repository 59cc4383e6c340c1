#pragma once
// A value set once, by the first of several sources, that tasks can wait for and callbacks can
// watch, over the Asio run time; and the wait of a suspended task, which the other channels
// share. Every operation may be called from any thread; a waiting task holds no thread and is
// woken on its own executor, never inline in the thread that wakes it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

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

}  // namespace kx
