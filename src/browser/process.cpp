/*
 * Takes a browser from spawn to the removal of its profile folder. launch_browser creates the
 * folder, spawns a ChildProcess on it and polls for the port file; close_browser and kill_browser
 * take the BrowserProcess over, end the child first and delete the folder last. The work of
 * ChildProcess goes through a shared State, whose mutex guards the wait status. Once that status
 * is set the pid has gone back to the kernel, so signals are sent only while it is unset.
 */
#include "browser/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "browser/channels.hpp"
#include "browser/discovery.hpp"
#include "util/file.hpp"
#include "util/path_text.hpp"
#include "util/unicode.hpp"

extern char** environ;

namespace kx {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 200 polls with a pause of 100 ms give the browser about 20 s to write its port file.
constexpr int kPortPolls = 200;
constexpr auto kPortPollPause = 100ms;
constexpr auto kCloseCallLimit = 5s;
constexpr auto kExitWait = 5s;
// After a kill the process ends at once; this only bounds a wait the kernel never fails.
constexpr auto kAfterKillWait = std::chrono::hours(24);
// The pause grows with the attempt, so ten failed attempts sleep 100 + 200 + ... + 1000 ms, 5.5 s
// in all.
constexpr int kRemoveAttempts = 10;

std::string system_text(int error) { return std::system_category().message(error); }

// Takes the raw status from waitpid, not an exit code: on Linux 256 reads as "exit code: 1" and 9
// as "signal: 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("wait status: {}", status);
}

}  // namespace

// Held by shared_ptr, so that a pending wait on the pidfd can keep it alive after the handle is
// gone.
struct ChildProcess::State {
  State(pid_t p, asio::any_io_executor executor, int fd) : pid(p), pidfd(std::move(executor), fd) {}

  // Once the process has ended (a zombie still holds its pid and group), the rest of its group
  // is killed and the process reaped. Gives the wait status when it has been reaped.
  std::optional<int> reap_if_ended() {
    // The lock spans the check, the kill and the reaping: a reap by another thread in between
    // would free the pid, and the kill could then hit a stranger's group.
    std::lock_guard lock(mutex);
    if (status) return status;
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid then stays 0; hence
    // the second test. WNOWAIT leaves the zombie in place until the group has been killed.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
      return std::nullopt;
    ::kill(-pid, SIGKILL);
    reap_locked();
    return status;
  }

  // Kills the process and its group and reaps it without holding the thread: at once when it
  // has ended already, else once its pidfd says it has (the wait holds the state). Only when
  // that wait cannot be made does it wait here, for a process it has just killed.
  static void kill_and_reap(std::shared_ptr<State> state) {
    {
      // This scope must close before reap_if_ended is called, which locks the same non-recursive
      // mutex.
      std::lock_guard lock(state->mutex);
      if (state->status) return state->close_pidfd();
      ::kill(-state->pid, SIGKILL);
      ::kill(state->pid, SIGKILL);
    }
    if (state->reap_if_ended()) return state->close_pidfd();
    // The reference stays valid when state moves into the handler, since the handler then owns the
    // State that holds the descriptor.
    auto& pidfd = state->pidfd;
    pidfd.async_wait(asio::posix::stream_descriptor::wait_read, [state = std::move(state)](boost::system::error_code) {
      {
        std::lock_guard lock(state->mutex);
        // wait_for_exit holds a reference of its own to the state and may have reaped the process
        // meanwhile; the pid must not be waited for twice.
        if (!state->status) state->reap_locked();
      }
      state->close_pidfd();
    });
  }

  void close_pidfd() {
    boost::system::error_code ec;
    pidfd.close(ec);
  }

  // Only sends the signals. The process stays a zombie until try_wait, wait_for_exit or the
  // destructor reaps it.
  void terminate() {
    std::lock_guard lock(mutex);
    if (status) return;  // the pid may belong to someone else by now
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }

  // The caller holds the mutex and knows that the process has ended or was just killed, because
  // waitpid blocks here.
  void reap_locked() {
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    // A failed waitpid is stored as 0, so the status is set in either case and the pid is not
    // signalled again.
    status = r == pid ? st : 0;
  }

  // Also the id of the process group, as spawn makes the child a group leader; -pid therefore
  // addresses the whole group.
  const pid_t pid;
  asio::posix::stream_descriptor pidfd;  // readable once the process has ended
  std::mutex mutex;
  std::optional<int> status;
};

TextResult<ChildProcess> ChildProcess::spawn(const fs::path& exe, const std::vector<std::string>& args,
                                             asio::any_io_executor executor,
                                             const std::optional<std::vector<std::string>>& environment) {
  // The child carries out the file actions in the order they are added: descriptors 0 to 2 are
  // opened first, then the rest from 3 upwards are closed.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing of ours beyond the three streams reaches the browser.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A group of its own, so that its helpers end with it; signals as a fresh process has them.
  sigset_t none, all;
  // A signal mask and ignored signals survive exec. Without the empty mask, a signal blocked in
  // the calling thread would stay blocked in the browser.
  sigemptyset(&none);
  sigfillset(&all);
  // The disposition of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);

  // argv points into program and copies, so neither may change or go before posix_spawn returns.
  // The closing null pointer marks its end.
  std::vector<char*> argv;
  std::string program = exe.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // An environment that is given but empty yields just the null pointer, so the child starts with
  // no variables; only an absent one passes on environ.
  std::vector<std::string> env_copies;
  std::vector<char*> envp;
  if (environment) {
    env_copies = *environment;
    for (auto& e : env_copies) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environment ? envp.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return fail(system_text(rc));

  // glibc declares pidfd_open without C linkage for C++; the system call is the same.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // Saved first, as kill and waitpid may overwrite errno. No State exists yet to own the child,
    // so it is killed and reaped right here.
    int error = errno;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(system_text(error));
  }
  return ChildProcess(std::make_shared<State>(pid, std::move(executor), fd));
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this handle held so far is ended before the other is taken over. The moved-from
    // handle is left with a null state_, which the destructor skips.
    if (state_) State::kill_and_reap(std::move(state_));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (state_) State::kill_and_reap(std::move(state_));
}

pid_t ChildProcess::pid() const { return state_->pid; }

// Not a mere query: the call that finds the process ended also kills what is left of its group and
// reaps it. Later calls give the same text from the stored status.
std::optional<std::string> ChildProcess::try_wait() {
  auto status = state_->reap_if_ended();
  if (!status) return std::nullopt;
  return describe_status(*status);
}

void ChildProcess::watch_exit(std::function<void()> on_end) {
  state_->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                           [on_end = std::move(on_end)](boost::system::error_code ec) {
                             // An abort comes from stop_watching or from closing the pidfd and is
                             // dropped. Other errors count as an end, so that a waiter is not left
                             // hanging.
                             if (ec != asio::error::operation_aborted) on_end();
                           });
}

// Cancels whatever wait is pending on the pidfd, so wait_for_exit, which ends with this call, also
// drops a watch set earlier through watch_exit.
void ChildProcess::stop_watching() {
  boost::system::error_code ec;
  state_->pidfd.cancel(ec);
}

// The timer and the pidfd watch race to set one latch. The handle must outlive the wait, since
// stop_watching uses it after the coroutine resumes.
Task<bool> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  auto state = state_;
  // Shared with both handlers, because a cancelled one may still run after this coroutine has
  // finished.
  auto ended = std::make_shared<Latch<bool>>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([ended](boost::system::error_code ec) {
    if (!ec) ended->set(false);
  });
  watch_exit([ended] { ended->set(true); });
  bool done = co_await ended->wait();
  timer.cancel();
  stop_watching();
  if (done) state->reap_if_ended();
  co_return done;
}

void ChildProcess::terminate() { state_->terminate(); }

std::vector<std::string> browser_arguments(const fs::path& profile_dir) {
  std::vector<std::string> args = {
      "--remote-debugging-port=0",
      fmt::format("--user-data-dir={}", path_text(profile_dir)),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate,OptimizationHints,MediaRouter",
      "--disable-background-networking",
      "--window-size=1000,820",
  };
  // Chromium refuses to run as root with its sandbox on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

std::vector<std::string> browser_environment(const fs::path& profile_dir, char** base) {
  static constexpr std::pair<std::string_view, std::string_view> kHomes[] = {
      {"XDG_CONFIG_HOME", "xdg-config"},
      {"XDG_CACHE_HOME", "xdg-cache"},
      {"XDG_DATA_HOME", "xdg-data"},
      {"XDG_STATE_HOME", "xdg-state"},
  };
  std::vector<std::string> env;
  for (char** e = base; e && *e; ++e) {
    std::string_view entry(*e);
    // A match needs the "=" right after the name: "XDG_CONFIG_HOME=/a" is dropped, while
    // "XDG_CONFIG_HOME_X=1" is kept. Dropping the old entries leaves one value per name once the
    // new ones are appended.
    bool replaced = false;
    for (const auto& [name, folder] : kHomes)
      replaced |= entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, folder] : kHomes) env.push_back(fmt::format("{}={}", name, path_text(profile_dir / folder)));
  return env;
}

std::string profile_dir_name(std::uint64_t nanoseconds_since_1970) {
  return fmt::format("{}{}-{}", kProfilePrefix, ::getpid(), nanoseconds_since_1970);
}

std::optional<std::string> ws_url_from_port_file(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Needed for a last line without a line feed: npos + 1 wraps to 0, so nothing would be removed
    // and the loop would not end.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  if (lines.size() < 2) return std::nullopt;
  return fmt::format("ws://127.0.0.1:{}{}", trim(lines[0]), trim(lines[1]));
}

Task<TextResult<BrowserProcess>> launch_browser(fs::path exe, const CancelReceiver* cancel) {
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast, which would turn a negative time into a huge unsigned number.
  if (since_1970.count() < 0) co_return fail("the system clock is set before 1970");
  auto nanoseconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count());

  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) co_return fail(os_text(ec));
  fs::path profile = tmp / profile_dir_name(nanoseconds);
  fs::create_directories(profile, ec);
  if (ec) co_return fail(os_text(ec));

  auto child = ChildProcess::spawn(exe, browser_arguments(profile), co_await asio::this_coro::executor,
                                   browser_environment(profile, environ));
  if (!child) {
    // The folder is still empty: nothing is gained by leaving it to the sweep.
    fs::remove_all(profile, ec);
    co_return fail(fmt::format("starting {}: {}", path_text(exe), child.error()));
  }
  // From here on a failing return must also remove the folder: the destructor ends the child but
  // leaves the profile on disk.
  BrowserProcess process{std::move(*child), profile, {}};

  for (int attempt = 0; attempt < kPortPolls; ++attempt) {
    if (auto text = read_file(profile / "DevToolsActivePort"); text && is_valid_utf8(*text)) {
      if (auto url = ws_url_from_port_file(*text)) {
        process.ws_url = std::move(*url);
        co_return process;
      }
    }
    // try_wait has already reaped the child and killed its group, so only the folder is left to
    // remove.
    if (auto ended = process.child.try_wait()) {
      co_await remove_profile_dir(process.profile_dir);
      co_return fail(fmt::format("the browser exited as soon as it started ({})", *ended));
    }
    if (co_await sleep_unless_cancelled(kPortPollPause, cancel)) {
      co_await kill_browser(std::move(process));
      co_return fail("cancelled");
    }
  }
  co_await kill_browser(std::move(process));
  co_return fail("the browser did not open its DevTools port");
}

Task<void> close_browser(BrowserProcess process, const CdpConnection* connection) {
  if (connection) {
    const CallLimits limits{kCloseCallLimit};
    // The reply is not looked at; whether the browser obeyed shows in the wait that follows.
    co_await connection->call(std::string("Browser.close"), nlohmann::json::object(), std::nullopt, limits);
  }
  if (!co_await process.child.wait_for_exit(kExitWait)) {
    process.child.terminate();
    co_await process.child.wait_for_exit(kAfterKillWait);
  }
  // Comes after the process has ended, as a running browser could write new files into the folder
  // while it is being deleted.
  co_await remove_profile_dir(process.profile_dir);
}

Task<void> kill_browser(BrowserProcess process) {
  process.child.terminate();
  co_await process.child.wait_for_exit(kAfterKillWait);
  co_await remove_profile_dir(process.profile_dir);
}

Task<void> remove_profile_dir(fs::path profile_dir) {
  // Taken outside the lambda, which itself runs on the blocking pool; the pauses stay on this
  // executor.
  auto here = co_await asio::this_coro::executor;
  // One attempt, on the blocking pool: a profile holds thousands of files. True when it is gone.
  auto attempt_removal = [profile_dir]() -> Task<bool> {
    std::error_code ec;
    fs::remove_all(profile_dir, ec);
    if (!ec) co_return true;
    struct stat st;
    // An error from remove_all still counts as success when the folder can no longer be found, for
    // instance because something else deleted it.
    co_return ::stat(profile_dir.c_str(), &st) != 0;
  };
  for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    if (co_await asio::co_spawn(blocking_for(here), attempt_removal, asio::use_awaitable)) co_return;
    co_await sleep_for(attempt * 100ms);
  }
}

}  // namespace kx
