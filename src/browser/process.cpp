#include "browser/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "browser/channels.hpp"
#include "browser/browser_search.hpp"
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

// While the program ends, a profile that will not go is tried this often, this far apart: the
// rest is left to the next start's sweep.
constexpr int kRemoveAttemptsWhenEnding = 3;
constexpr auto kRemovePauseWhenEnding = 100ms;

// Takes the raw status from waitpid, not an exit code: on Linux 256 reads as "exit code: 1" and 9
// as "signal: 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("wait status: {}", status);
}

// What a child needs, all made before it starts: the child of a parent with threads may make only
// async-signal-safe calls until it executes the program.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int max_fd;    // the descriptors to close one by one when the kernel cannot mark them at once
  pid_t parent;  // this process, read before the child starts
  int error_fd;  // the close-on-exec pipe that carries the child's error back
};

// The error the child met, to the parent, then its end.
[[noreturn]] void child_fails(int error_fd) {
  int error = errno;
  while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

int child_main(void* arg) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
  // The kernel kills the child when the thread that started it ends, and that thread lasts as
  // long as the process: the child cannot outlive Kestrelix, not even one killed with SIGKILL. A
  // parent that ended before the signal was set shows in the parent's pid (not in a pid of 1: a
  // desktop session adopts orphans with a process of its own).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan.error_fd);
  if (::getppid() != plan.parent) ::_exit(127);
  // A group of its own, so that its helpers end with it.
  if (::setpgid(0, 0) != 0) child_fails(plan.error_fd);
  int error_fd = plan.error_fd;
  if (error_fd < 3 && (error_fd = ::fcntl(error_fd, F_DUPFD_CLOEXEC, 3)) < 0) ::_exit(127);
  // The three streams on the null device, and nothing else of ours beyond them.
  static constexpr int kModes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    int null = ::open("/dev/null", kModes[fd]);
    if (null < 0) child_fails(error_fd);
    if (null != fd) {
      if (::dup2(null, fd) < 0) child_fails(error_fd);
      ::close(null);
    }
  }
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < plan.max_fd; ++fd)
      if (fd != error_fd) ::close(fd);
  // Signals as a fresh process has them: each at its default, none blocked (the thread that
  // started the child blocks them all, so no handler of ours can run in it).
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  child_fails(error_fd);
}

// Starts the child, on the spawner thread: its pid, or the system's text of what failed, the
// start's or the child's own before it executed the program. The child shares this memory on a
// stack of its own until it executes the program (as posix_spawn's child does), and this thread
// waits for it meanwhile.
TextResult<pid_t> start_child(ChildPlan plan) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(system_text(errno));
  plan.error_fd = pipe_fds[1];
  plan.parent = ::getpid();
  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail(system_text(error));
  }
  pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int error = errno;
  ::munmap(stack, kStack);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return fail(system_text(error));
  }
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(pipe_fds[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(pipe_fds[0]);
  if (n != static_cast<ssize_t>(sizeof child_error)) return pid;
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return fail(system_text(child_error));
}

// The thread that starts every child: the kernel ties a child's parent-death signal to the thread
// that started it, so this one lasts as long as the process. It is started on first use and never
// ends, and it blocks every signal. A process made by fork has none of its parent's threads, so it
// starts its own.
struct Spawner {
  pid_t owner = ::getpid();
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::packaged_task<void()>> jobs;

  void serve() {
    pthread_setname_np(pthread_self(), "kx-spawner");
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !jobs.empty(); });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

// Runs job on the spawner thread and waits for it; fails when that thread cannot be started.
TextStatus on_spawner_thread(std::function<void()> job) {
  static std::mutex starting;
  static Spawner* current = nullptr;
  Spawner* spawner;
  {
    std::lock_guard lock(starting);
    if (current == nullptr || current->owner != ::getpid()) {
      auto fresh = std::make_unique<Spawner>();
      // The thread starts with every signal blocked.
      sigset_t all, before;
      ::sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &before);
      try {
        std::thread([s = fresh.get()] { s->serve(); }).detach();
      } catch (const std::system_error& e) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return fail(fmt::format("could not start the thread that starts programs: {}", e.what()));
      }
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      current = fresh.release();  // as lasting as its thread
    }
    spawner = current;
  }
  std::packaged_task<void()> task(std::move(job));
  std::future<void> done = task.get_future();
  {
    std::lock_guard lock(spawner->mutex);
    spawner->jobs.push_back(std::move(task));
  }
  spawner->wake.notify_one();
  done.wait();
  return {};
}

}  // namespace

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

  // Whether the process has ended (a zombie, or reaped), without reaping it. A pid that is no
  // child to wait for counts as ended: there is nothing left to wait for.
  bool ended() {
    std::lock_guard lock(mutex);
    if (status) return true;
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
    }
    return r != 0 || info.si_pid == pid;
  }

  // Runs fn once the process has ended or watching it failed (with the watch's error). The run
  // time may call a pidfd readable while its process still runs: a readiness that the kernel
  // reported for a descriptor closed meanwhile reaches the one that took over its place. So only
  // an end that waitid sees counts; else the watch goes on.
  static void when_ended(std::shared_ptr<State> state, std::function<void(boost::system::error_code)> fn) {
    auto& pidfd = state->pidfd;
    pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                     [state = std::move(state), fn = std::move(fn)](boost::system::error_code ec) mutable {
                       if (!ec && !state->ended()) return when_ended(std::move(state), std::move(fn));
                       fn(ec);
                     });
  }

  // Kills the process and its group and reaps it without holding the thread: at once when it
  // has ended already, else once its pidfd says it has (the wait holds the state). Only when
  // that wait cannot be made does it wait here, for a process it has just killed.
  static void kill_and_reap(std::shared_ptr<State> state) {
    {
      std::lock_guard lock(state->mutex);
      if (state->status) return state->close_pidfd();
      ::kill(-state->pid, SIGKILL);
      ::kill(state->pid, SIGKILL);
    }
    if (state->reap_if_ended()) return state->close_pidfd();
    when_ended(state, [state](boost::system::error_code) {
      {
        std::lock_guard lock(state->mutex);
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
  std::vector<char*> argv;
  std::string program = exe.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_copies;
  std::vector<char*> envp;
  if (environment) {
    env_copies = *environment;
    for (auto& e : env_copies) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  rlimit files{};
  int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                   : 1 << 20;
  ChildPlan plan{program.c_str(), argv.data(), environment ? envp.data() : environ, max_fd, 0, -1};
  TextResult<pid_t> started = fail("the program was not started");
  KX_TRY(on_spawner_thread([&] { started = start_child(plan); }));
  pid_t pid = KX_TRY(std::move(started));

  // glibc declares pidfd_open without C linkage for C++; the system call is the same.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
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
  State::when_ended(state_, [on_end = std::move(on_end)](boost::system::error_code ec) {
    if (ec != asio::error::operation_aborted) on_end();
  });
}

// Cancels whatever wait is pending on the pidfd, so wait_for_exit, which ends with this call, also
// drops a watch set earlier through watch_exit.
void ChildProcess::stop_watching() {
  boost::system::error_code ec;
  state_->pidfd.cancel(ec);
}

Task<bool> ChildProcess::wait_for_exit(std::chrono::milliseconds limit, const CancelReceiver* stop) {
  auto state = state_;
  auto ended = std::make_shared<Latch<bool>>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([ended](boost::system::error_code ec) {
    if (!ec) ended->set(false);
  });
  if (stop)
    stop->when_cancelled([weak = std::weak_ptr<Latch<bool>>(ended)] {
      if (auto e = weak.lock()) e->set(false);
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

Task<TextResult<BrowserProcess>> launch_browser(fs::path exe, const CancelReceiver* cancel,
                                                std::optional<CancelReceiver> ending) {
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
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
  BrowserProcess process{std::move(*child), profile, {}, std::move(ending)};

  for (int attempt = 0; attempt < kPortPolls; ++attempt) {
    if (auto text = read_file(profile / "DevToolsActivePort"); text && is_valid_utf8(*text)) {
      if (auto url = ws_url_from_port_file(*text)) {
        process.ws_url = std::move(*url);
        co_return process;
      }
    }
    if (auto ended = process.child.try_wait()) {
      co_await remove_profile_dir(process.profile_dir, process.program_end());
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
  const CancelReceiver* ending = process.program_end();
  // The program ends: no polite close, no waits.
  if (ending && ending->cancelled()) co_return co_await kill_browser(std::move(process));
  if (connection) {
    const CallLimits limits{kCloseCallLimit, ending};
    co_await connection->call(std::string("Browser.close"), nlohmann::json::object(), std::nullopt, limits);
  }
  if (!co_await process.child.wait_for_exit(kExitWait, ending)) {
    process.child.terminate();
    co_await process.child.wait_for_exit(kAfterKillWait);
  }
  co_await remove_profile_dir(process.profile_dir, ending);
}

Task<void> kill_browser(BrowserProcess process) {
  process.child.terminate();
  co_await process.child.wait_for_exit(kAfterKillWait);
  co_await remove_profile_dir(process.profile_dir, process.program_end());
}

Task<void> remove_profile_dir(fs::path profile_dir, const CancelReceiver* ending) {
  auto here = co_await asio::this_coro::executor;
  // One attempt, on the blocking pool: a profile holds thousands of files. True when it is gone.
  auto attempt_removal = [profile_dir]() -> Task<bool> {
    if (!remove_profile(profile_dir)) co_return true;
    struct stat st;
    co_return ::stat(profile_dir.c_str(), &st) != 0;
  };
  for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    if (co_await asio::co_spawn(blocking_for(here), attempt_removal, asio::use_awaitable)) co_return;
    if (ending && ending->cancelled()) {
      if (attempt >= kRemoveAttemptsWhenEnding) co_return;
      co_await sleep_for(kRemovePauseWhenEnding);
    } else {
      // The program's end cuts the pause short; the attempts go on at its pace.
      co_await sleep_unless_cancelled(attempt * 100ms, ending);
    }
  }
}

}  // namespace kx
