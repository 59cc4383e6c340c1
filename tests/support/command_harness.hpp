#pragma once
// Test support: the command router as the shell drives it, without a display. A harness opens the
// store of a real data directory, registers the state, and delivers calls by name with their
// argument text, waiting for the one answer whether the command is synchronous or not. The file
// dialogs are a fake that answers from a script (a chosen path or a cancel) and records what it
// was asked.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "commands/router.hpp"
#include "commands/shell_port.hpp"
#include "util/runtime.hpp"

namespace kx::test {

class FakeDialogs : public FileDialogs {
 public:
  struct Asked {
    bool save = false;
    FileDialogRequest request;
  };

  // The answer of the next dialog: a path, or none for a cancel. Without a scripted answer the
  // dialog stays open until answer_open_dialog().
  void will_choose(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(path));
  }
  // The next dialog drops its callback without calling it.
  void will_vanish() {
    std::lock_guard lock(mutex_);
    vanish_ = true;
  }

  void save_file(FileDialogRequest request, DialogDone done) override { show(true, std::move(request), std::move(done)); }
  void open_file(FileDialogRequest request, DialogDone done) override { show(false, std::move(request), std::move(done)); }

  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Waits until n dialogs have been shown.
  bool wait_shown(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return shown_.wait_for(lock, timeout, [&] { return asked_.size() >= n; });
  }
  // Answers the oldest dialog still open, from the calling thread.
  void answer_open_dialog(std::optional<std::string> path) {
    DialogDone done;
    {
      std::lock_guard lock(mutex_);
      if (open_.empty()) return;
      done = std::move(open_.front());
      open_.pop_front();
    }
    done(std::move(path));
  }

 private:
  void show(bool save, FileDialogRequest request, DialogDone done) {
    std::optional<std::optional<std::string>> scripted;
    bool vanish = false;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back({save, std::move(request)});
      if (vanish_) {
        vanish = true;
        vanish_ = false;
      } else if (!script_.empty()) {
        scripted = std::move(script_.front());
        script_.pop_front();
      } else {
        open_.push_back(std::move(done));
      }
    }
    shown_.notify_all();
    if (vanish) return;
    // Answered from another thread, as the shell's main loop would.
    if (scripted) std::thread([done = std::move(done), path = std::move(*scripted)] { done(path); }).detach();
  }

  std::mutex mutex_;
  std::condition_variable shown_;
  std::deque<std::optional<std::string>> script_;
  std::deque<DialogDone> open_;
  std::vector<Asked> asked_;
  bool vanish_ = false;
};

class CommandHarness {
 public:
  // Opens the store of the data directory and registers the state; a store that does not open
  // fails the test that made the harness.
  explicit CommandHarness(const std::filesystem::path& data_dir, bool register_state = true);
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // Delivers one call and waits for its answer. A name the router does not handle gives the
  // shell's own answer for it, marked unhandled.
  struct Answer {
    bool handled = true;
    bool ok = false;
    std::string json;
  };
  Answer call(const std::string& name, const std::string& args_json = "{}",
              CallContext context = {}, std::chrono::seconds timeout = std::chrono::seconds(120));
  // Delivers the call and returns at once; the future gets the answer.
  std::future<Answer> start(const std::string& name, const std::string& args_json);
  // True when the call was answered on the calling thread, inside handle().
  bool answered_inside_handle(const std::string& name, const std::string& args_json);

  // The parsed result of a call that must succeed; fails the test otherwise.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The rejection's JSON text of a call that must fail.
  std::string rejected(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  AppState& state() { return *state_; }
  std::shared_ptr<AppState> state_ptr() { return state_; }
  FakeDialogs& dialogs() { return *dialogs_; }
  CommandRouter& router() { return *router_; }
  Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<CommandRouter> router_;
  std::shared_ptr<AppState> state_;
};

// An AppError's JSON text, as the router answers it.
std::string app_error_json(ErrorCode code, const std::string& message);
// A plain JSON string, as the router answers its own refusals.
std::string json_string(const std::string& text);

}  // namespace kx::test
