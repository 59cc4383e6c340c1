/*
 * Turns the three ways a builder can end (a value, an error text, an exception) into a context or
 * an exit status. The caller's thread puts a Job on its own stack, lends it to a second thread and
 * joins that thread. Only after the join does it read the outcome, so the Job needs no lock.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>

namespace kx {
namespace {

struct Job {
  const ContextBuilder* build;
  std::optional<TextResult<AppContext>> result;
  std::string fault;
};

void* context_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "kx-context");
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    // An exception that left the thread's function would terminate the process; kept as text, it
    // leaves result empty.
    job->fault = e.what();
  } catch (...) {
    job->fault = "an unknown fault";
  }
  return nullptr;
}

}  // namespace

std::expected<AppContext, int> build_context_on_thread(const ContextBuilder& build, std::FILE* err) {
  Job job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                 pthread_create(&thread, &attr, context_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fprintf(err, "kestrelix: unable to create thread with 8MiB stack\n");
    return std::unexpected(kInternalFaultStatus);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(err, "kestrelix: internal fault while building the application context: %s\n", job.fault.c_str());
    return std::unexpected(kInternalFaultStatus);
  }
  // The outer optional tells whether the builder returned, the inner result whether it succeeded.
  if (!*job.result) {
    std::fprintf(err, "kestrelix: the application context is invalid: %s\n", job.result->error().c_str());
    return std::unexpected(kInternalFaultStatus);
  }
  return std::move(**job.result);
}

}  // namespace kx
