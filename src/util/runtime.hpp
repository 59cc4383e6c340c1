#pragma once
// The async run time of the whole program (Boost.Asio, C++20 coroutines): a pool of worker
// threads for tasks that only ever wait asynchronously (a browser step's tasks), and a second
// pool for tasks that block their thread at times (send_step while it signs or uses the HTTP
// client, file dialogs, removing a folder), so that those never hold up the workers. A task on
// either pool can find both pools of its run time (workers_for, blocking_for): a long wait goes to
// the workers, blocking work to the blocking pool.
#include <cstddef>
#include <future>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

// g++ 12 takes the sized delete of Asio's coroutine frames for a mismatched one (a known false
// positive of that compiler); every file that writes coroutines includes this header.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace kx {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// Registered on both pools of a run time: where its workers and its blocking pool are.
class RuntimeWorkers : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit RuntimeWorkers(asio::execution_context& context) : service(context) {}
  RuntimeWorkers(asio::execution_context& context, asio::any_io_executor workers, asio::any_io_executor blocking)
      : service(context), workers_(std::move(workers)), blocking_(std::move(blocking)) {}
  const asio::any_io_executor& workers() const { return workers_; }
  const asio::any_io_executor& blocking() const { return blocking_; }

 private:
  void shutdown() override {}
  asio::any_io_executor workers_;
  asio::any_io_executor blocking_;
};

namespace detail {
template <class Which>
asio::any_io_executor runtime_pool(const asio::any_io_executor& executor, Which which) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<RuntimeWorkers>(context)) return executor;
  const auto& pool = which(asio::use_service<RuntimeWorkers>(context));
  return pool ? pool : executor;
}
}  // namespace detail

// The worker pool of the run time that `executor` belongs to; `executor` itself when it belongs
// to none.
inline asio::any_io_executor workers_for(const asio::any_io_executor& executor) {
  return detail::runtime_pool(executor, [](const RuntimeWorkers& r) -> const asio::any_io_executor& { return r.workers(); });
}
// The blocking pool of the run time that `executor` belongs to; `executor` itself when it belongs
// to none.
inline asio::any_io_executor blocking_for(const asio::any_io_executor& executor) {
  return detail::runtime_pool(executor, [](const RuntimeWorkers& r) -> const asio::any_io_executor& { return r.blocking(); });
}

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking = 8) : workers_(workers), blocking_(blocking) {
    asio::make_service<RuntimeWorkers>(workers_, workers_.get_executor(), blocking_.get_executor());
    asio::make_service<RuntimeWorkers>(blocking_, workers_.get_executor(), blocking_.get_executor());
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() {
    workers_.join();
    blocking_.join();
  }

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Runs a task to its end on the blocking pool and gives its result: for tests and for code
  // outside the run time. The pool is the one for tasks that block their thread at times
  // (signing, the back channel).
  template <class T>
  T run_blocking_task(Task<T> task) {
    return asio::co_spawn(blocking_executor(), std::move(task), asio::use_future).get();
  }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace kx
