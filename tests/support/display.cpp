/*
 * Starts child processes in groups of their own, runs an Xvfb server as one of them, and searches
 * /proc for what is still running. A ChildProcess owns one pid: start() forks it, wait() polls it
 * and remembers its status, and stop() kills the group and gives the pid up. The Xvfb server
 * reports its display number through a pipe whose write end it inherits by way of keep_fd.
 * processes_left() goes by the text of the environment, so it can also find processes that have
 * left the group.
 */
#include "display.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace kx::test {
namespace {

// Steady time, so a change of the wall clock neither stretches nor cuts a deadline.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Inherited entries that env names are left out, then those with a value are added: with A set to
// "" and B to "2", an inherited A=1 disappears and B=2 replaces any inherited B.
std::vector<std::string> environment_with(const EnvChanges& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) out.push_back(name + "=" + value);
  return out;
}

// A file of /proc, read with plain reads: one of a process that has just ended fails to read
// (ESRCH), which a stream would throw for.
std::string read_proc_file(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop just as the end of the file does; the caller gets what was read so
    // far, perhaps nothing.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& argv, const EnvChanges& env,
                                                             const std::string& output_path, int keep_fd) {
  // The strings and pointer arrays are built before the fork, because in the child of a threaded
  // process an allocation could block on a lock that another thread held at the fork.
  std::vector<std::string> env_s = environment_with(env);
  std::vector<char*> envp, args;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = argv;
  for (auto& a : argv_s) args.push_back(a.data());
  args.push_back(nullptr);
  // Close-on-exec covers this descriptor alone; the copies dup2 makes on 1 and 2 stay open in the
  // new program.
  int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected("cannot open " + output_path + ": " + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  // Child and parent both call setpgid, as either may run first. The group thus exists before the
  // program starts and before stop() could signal it.
  if (pid == 0) {
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Descriptor flags belong to the process, so clearing close-on-exec here leaves the parent's
    // descriptor as it was.
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out);
  // A program that could not be executed still counts as started here; wait() then gives 127.
  ChildProcess p;
  p.pid_ = pid;
  return p;
}

// The source is left with pid -1, which turns its own stop() into a no-op, so the group has a
// single owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far must end before its pid is overwritten, or nothing could reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

std::expected<int, std::string> ChildProcess::wait(int timeout_ms) {
  if (pid_ < 0) return std::unexpected("no process");
  long long deadline = now_ms() + timeout_ms;
  // Once reaped, the pid is not waited for again: later calls give the stored status.
  while (!reaped_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (r < 0 && errno != EINTR) return std::unexpected(std::string("waitpid: ") + std::strerror(errno));
    // Tested after waitpid, so even a timeout of 0 looks at the process once.
    if (now_ms() >= deadline) return std::unexpected("still running");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::stop() {
  if (pid_ < 0) return;
  // The group goes too: whatever the process started and left behind.
  ::kill(-pid_, SIGTERM);
  // A process that ends within 3 s of the SIGTERM is reaped inside wait(), and one reaped earlier
  // skips the grace period.
  if (!reaped_ && !wait(3000)) {
    ::kill(-pid_, SIGKILL);
    // Killed, it ends, however busy the machine: reaped here, it is never left a zombie.
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  ::kill(-pid_, SIGKILL);
  // The last SIGKILL is for group members that outlived the leader. With the pid cleared, a second
  // stop() returns at once.
  pid_ = -1;
}

std::expected<Xvfb, std::string> Xvfb::start(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // With -displayfd the server picks a free display itself and writes its number and a newline to
  // the descriptor, so servers running side by side need no agreed numbers.
  auto process = ChildProcess::start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                      "-nolisten", "tcp", "-noreset"},
                                     {}, "/dev/null", fds[1]);
  ::close(fds[1]);
  if (!process) {
    ::close(fds[0]);
    return std::unexpected(process.error());
  }
  std::string text;
  long long deadline = now_ms() + 20000;
  // The number may come in pieces: "9" and then "9\n" must give :99, so the newline decides when
  // it is complete.
  while (text.find('\n') == std::string::npos) {
    long long left = deadline - now_ms();
    pollfd pfd{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The parent has closed its own write end, so a server that dies gives end of file here at
    // once instead of using up the 20 s.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Leaving here destroys process, which stops the server.
  if (text.find('\n') == std::string::npos) return std::unexpected("Xvfb did not report its display");
  Xvfb x;
  x.process_ = std::move(*process);
  x.display_ = ":" + text.substr(0, text.find('\n'));
  return x;
}

// WAYLAND_DISPLAY is empty so that environment_with() removes it; a toolkit could otherwise prefer
// the host's Wayland session to this display.
EnvChanges Xvfb::program_env(const std::filesystem::path& home) const {
  return {
      {"DISPLAY", display_},
      {"WAYLAND_DISPLAY", ""},
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
      {"NO_AT_BRIDGE", "1"},
  };
}

std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Passes over entries that are not a number throughout, such as "self".
    if (end == e->d_name || *end != '\0') continue;
    std::string stat = read_proc_file("/proc/" + std::string(e->d_name) + "/stat");
    // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
    std::size_t open = stat.find('('), close = stat.rfind(')');
    // A process that ended after readdir() reads as an empty text and is dropped here.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry p;
    p.pid = static_cast<pid_t>(pid);
    // "7 (a) b) S 1 7" gives the name "a) b", as the last closing parenthesis ends it.
    p.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    fields >> p.state >> p.ppid >> p.pgrp;
    if (fields) out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

std::string processes_left(const std::string& environment_text, int timeout_ms) {
  const pid_t self = ::getpid();
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    std::string left;
    for (const ProcessEntry& p : running_processes()) {
      // The calling process is left out, though its own environment may hold the text.
      if (p.pid == self || p.state == 'Z') continue;
      if (read_proc_file("/proc/" + std::to_string(p.pid) + "/environ").find(environment_text) == std::string::npos)
        continue;
      left += (left.empty() ? "" : "; ") + std::to_string(p.pid) + " (" + p.comm + ")";
    }
    // The scan comes before the deadline test, so one full scan is made whatever the timeout.
    if (left.empty() || now_ms() > deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname() tells what it chose. A result of 0 means that
  // one of the calls failed.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace kx::test
