#pragma once
// The browser process of one browser step: a child process spawned with its standard streams on
// the null device, no other descriptor of ours and its signals as a fresh process has them,
// watched through a pidfd on the run time, and killed and reaped when its handle goes, so that it
// never outlives the handle and never stays a zombie. The child leads a process group of its own,
// which holds the browser's helper processes too; ending the child ends the group. Every child is
// started by one thread that lasts as long as the process, with a parent-death signal (SIGKILL):
// however this process ends, even killed with SIGKILL, the kernel kills its children.
//
// A launch makes a throw-away profile folder "kestrelix-browser-{pid}-{nanoseconds}" in the
// temporary folder, starts the browser on it with a DevTools port of the browser's choosing and
// reads that port from the profile's DevToolsActivePort file. The browser's XDG base folders lie
// inside the profile too. Every way of ending a launched browser removes its profile folder; once
// the program ends, at once and without the polite close.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp_connection.hpp"
#include "util/cancel.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace kx {

class ChildProcess {
 public:
  // Starts exe with args (argv[0] is exe) on the given executor, with the environment given as
  // "NAME=value" texts (this process's own when none); the error is the system's text. Blocks
  // until the child has executed exe or failed to.
  static TextResult<ChildProcess> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                        asio::any_io_executor executor,
                                        const std::optional<std::vector<std::string>>& environment = std::nullopt);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process group and reaps the process, unless it was reaped already; the reaping waits
  // for the process's end on the run time (its pidfd), holding no thread.
  ~ChildProcess();

  pid_t pid() const;
  // Without blocking: once the process has ended, how it ended ("exit code: 1", "signal: 9").
  std::optional<std::string> try_wait();
  // Runs on_end (on the executor) once the process has ended or watching it failed. One watch
  // at a time; stop_watching drops a watch that has not fired.
  void watch_exit(std::function<void()> on_end);
  void stop_watching();
  // Waits, holding no thread, at most `limit` for the process to end; true when it did (or the
  // wait failed). A fired stop ends the wait at once.
  Task<bool> wait_for_exit(std::chrono::milliseconds limit, const CancelReceiver* stop = nullptr);
  // Kills the process and its group; a failure is ignored.
  void terminate();

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct BrowserProcess {
  ChildProcess child;
  std::filesystem::path profile_dir;
  std::string ws_url;  // ws://127.0.0.1:{port}{path}
  // Fired when the program ends: from then on every way of ending this browser kills it at once.
  std::optional<CancelReceiver> ending;
  const CancelReceiver* program_end() const { return ending ? &*ending : nullptr; }
};

// The launch's command line after the executable.
std::vector<std::string> browser_arguments(const std::filesystem::path& profile_dir);
// The browser's environment: this process's, with the XDG base folders (configuration, cache, data,
// state) inside the throw-away profile, so that nothing of the browser lands under the user's home
// and everything goes with the profile. The rest (the runtime folder, the display) is unchanged.
std::vector<std::string> browser_environment(const std::filesystem::path& profile_dir, char** base);
// The profile folder's name for this process at this moment.
std::string profile_dir_name(std::uint64_t nanoseconds_since_1970);
// The DevTools URL from the port file's text, once it holds two lines.
std::optional<std::string> ws_url_from_port_file(std::string_view text);

// Starts the browser and waits for its DevTools port. A fired cancel stops the wait at once: the
// browser is killed, its profile removed, and the launch fails with "cancelled". The browser keeps
// `ending`, the program's end.
Task<TextResult<BrowserProcess>> launch_browser(std::filesystem::path exe, const CancelReceiver* cancel = nullptr,
                                                std::optional<CancelReceiver> ending = std::nullopt);
// Asks the browser to close over DevTools when a connection is given (at most 5 s), waits at
// most 5 s for it to end, else kills it; then removes the profile. Once the program ends (before
// or during these waits) it kills the browser at once instead. Never fails.
Task<void> close_browser(BrowserProcess process, const CdpConnection* connection);
// Kills the browser at once and removes its profile.
Task<void> kill_browser(BrowserProcess process);
// Removes the profile folder: up to ten attempts, each on the run time's blocking pool, with
// growing pauses on a timer between them (no thread is held meanwhile), then leaves it for the
// start-up sweep. Once `ending` has fired, three attempts 100 ms apart at most.
Task<void> remove_profile_dir(std::filesystem::path profile_dir, const CancelReceiver* ending = nullptr);

}  // namespace kx
