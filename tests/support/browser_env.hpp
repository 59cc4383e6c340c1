#pragma once
// Test support for browser steps: a temporary folder as TMPDIR (so that every profile a test
// makes lies under it), KESTRELIX_CHROME pointed at the headless Chromium wrapper or the fake
// browser, and the checks that nothing outlives a step: no process whose command line names the
// folder, no profile folder, no zombie child.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "scoped_variable.hpp"
#include "temp_dir.hpp"
#include "util/runtime.hpp"

namespace kx::test {

// tests/support/chromium-headless: Debian's chromium with --headless=new and what tests need.
std::filesystem::path headless_chromium();
// The fake browser built beside the tests (tests/fake_browser).
std::filesystem::path fake_browser();

// Environment variables set for a scope, each put back as it was when the scope ends.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) { add(name, value); }
  void unset(const std::string& name) { add(name, std::nullopt); }

 private:
  void add(const std::string& name, std::optional<std::string> value) {
    names_.push_back(name);
    vars_.emplace_back(std::make_unique<ScopedVariable>(names_.back().c_str(), std::move(value)));
  }
  std::deque<std::string> names_;  // ScopedVariable keeps a pointer to its name
  std::vector<std::unique_ptr<ScopedVariable>> vars_;
};

// Runs a task on the run time's worker pool, as the browser step runs, and gives its result.
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
  co_return co_await std::move(task);
}
template <class T>
T run_on_workers(Runtime& runtime, Task<T> task) {
  // Asio hands a result through a default-made value: an optional has one.
  return *boost::asio::co_spawn(runtime.executor(), as_optional(std::move(task)), boost::asio::use_future).get();
}
inline void run_on_workers(Runtime& runtime, Task<void> task) {
  boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

// Processes whose command line contains text, by pid.
std::vector<pid_t> processes_mentioning(const std::string& text);
// Children of this process that have ended and were not reaped.
std::vector<pid_t> zombie_children();

// One test's browser world. The fixture's TearDown fails the test when a process, a profile
// folder or a zombie is left.
class BrowserWorld {
 public:
  BrowserWorld();
  const std::filesystem::path& tmp() const { return tmp_.path(); }
  ScopedEnv& env() { return env_; }
  // The profile folders ("kestrelix-browser-*") in the temporary folder now.
  std::vector<std::filesystem::path> profiles() const;
  // Waits up to timeout_ms for the first profile folder's DevToolsActivePort; gives its text.
  std::optional<std::string> wait_for_port_file(int timeout_ms = 20000) const;
  // Empty when nothing is left behind; else what is.
  std::string leftovers() const;

 private:
  TempDir tmp_{"kx-browser-"};
  ScopedEnv env_;
};

class BrowserWorldTest : public ::testing::Test {
 protected:
  void TearDown() override;
  BrowserWorld world_;
};

}  // namespace kx::test
