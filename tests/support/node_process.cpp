/*
 * Starts Node.js children with posix_spawnp and talks to them over pipes. A long-lived child is
 * read up to its first output line, which is parsed as JSON, and then belongs to a NodeProcess
 * that kills and reaps it. A one-shot child is fed its input and drained until both outputs close,
 * and its exit status decides the result. Both paths close the parent's copies of the child's pipe
 * ends right after the spawn, because a reader sees end of file only once no writer is left.
 */
#include "node_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

extern char** environ;

namespace kx::test {
namespace {

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps the original descriptors out of the child; the copies that dup2 makes on 0,
    // 1 and 2 in spawn_node do not carry the flag and stay open there.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
};

// A negative in_fd gives the child /dev/null as its stdin, and a negative err_fd leaves it the
// parent's stderr.
std::expected<pid_t, std::string> spawn_node(const std::string& script, const std::vector<std::string>& args,
                                             int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> argv_s{"node", script};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once argv_s is complete, since a later insertion could move the strings
  // they point into.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (rc != 0) return std::unexpected(std::string("could not start node: ") + std::strerror(rc));
  return pid;
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string source_dir() { return KX_SOURCE_DIR; }

std::expected<NodeProcess, std::string> NodeProcess::start(const std::string& script,
                                                           const std::vector<std::string>& args, int timeout_ms) {
  Pipe out;
  if (!out.open()) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  auto pid = spawn_node(script, args, -1, out.w, -1);
  close(out.w);
  if (!pid) {
    close(out.r);
    return std::unexpected(pid.error());
  }
  // From here on p owns the child and the read end, so an early return below kills, reaps and
  // closes through its destructor.
  NodeProcess p;
  p.pid_ = *pid;
  p.out_fd_ = out.r;
  std::string line;
  long long deadline = now_ms() + timeout_ms;
  while (line.find('\n') == std::string::npos) {
    long long left = deadline - now_ms();
    if (left <= 0) return std::unexpected("node " + script + " did not report ready in time");
    pollfd pfd{p.out_fd_, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    char buf[4096];
    ssize_t n = read(p.out_fd_, buf, sizeof buf);
    if (n <= 0) return std::unexpected("node " + script + " ended before it was ready");
    line.append(buf, static_cast<std::size_t>(n));
  }
  // Output read past the first newline is dropped; the ready line is the part before it.
  line.resize(line.find('\n'));
  p.ready_ = nlohmann::json::parse(line, nullptr, false);
  if (p.ready_.is_discarded()) return std::unexpected("node " + script + " printed no JSON ready line: " + line);
  return p;
}

// The source is left with -1 in both fields, so its destructor does nothing; otherwise two objects
// would kill and reap the same pid.
NodeProcess::NodeProcess(NodeProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_fd_(std::exchange(other.out_fd_, -1)), ready_(std::move(other.ready_)) {}

NodeProcess& NodeProcess::operator=(NodeProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    ready_ = std::move(other.ready_);
  }
  return *this;
}

NodeProcess::~NodeProcess() { stop(); }

void NodeProcess::stop() {
  // The guard matters beyond saving a call: kill with a pid of -1 would signal every process this
  // user may signal. Resetting both fields makes a second stop() harmless.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

std::expected<std::string, std::string> run_node(const std::string& script, const std::vector<std::string>& args,
                                                 const std::string& stdin_text, int timeout_ms) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  auto pid = spawn_node(script, args, in.r, out.w, err.w);
  close(in.r);
  close(out.w);
  close(err.w);
  if (!pid) {
    close(in.w);
    close(out.r);
    close(err.r);
    return std::unexpected(pid.error());
  }
  // Feed stdin and drain both outputs together, so that neither side blocks on a full pipe.
  fcntl(in.w, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (stdin_text.empty()) {
    close(in.w);
    in.w = -1;
  }
  std::string so, se;
  long long deadline = now_ms() + timeout_ms;
  bool timed_out = false;
  while (out.r >= 0 || err.r >= 0) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    // Closed pipes get no entry, so positions shift: once stdin is done, stdout sits at 0 and
    // stderr at 1. An index of -1 marks a pipe that was not polled in this round.
    int io = -1, oo = -1, eo = -1;
    if (in.w >= 0) { io = n; fds[n++] = {in.w, POLLOUT, 0}; }
    if (out.r >= 0) { oo = n; fds[n++] = {out.r, POLLIN, 0}; }
    if (err.r >= 0) { eo = n; fds[n++] = {err.r, POLLIN, 0}; }
    int rc = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    if (io >= 0 && (fds[io].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in.w, stdin_text.data() + written, stdin_text.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A full pipe (EAGAIN) is retried after the next poll; another error gives up on the
      // remaining input by counting it as written, which closes the pipe below.
      if (w < 0 && errno != EAGAIN) written = stdin_text.size();
      if (written >= stdin_text.size()) {
        close(in.w);
        in.w = -1;
      }
    }
    auto drain = [](int& fd, std::string& into) {
      char buf[65536];
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    };
    // A child that ends may raise POLLHUP without POLLIN; the read must still happen then, as its
    // zero result is what closes the descriptor and ends the loop.
    if (oo >= 0 && (fds[oo].revents & (POLLIN | POLLHUP | POLLERR))) drain(out.r, so);
    if (eo >= 0 && (fds[eo].revents & (POLLIN | POLLHUP | POLLERR))) drain(err.r, se);
  }
  for (int fd : {in.w, out.r, err.r})
    if (fd >= 0) close(fd);
  // The kill comes before waitpid, which would otherwise wait for a child that is still running.
  if (timed_out) kill(*pid, SIGKILL);
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::unexpected("node " + script + " timed out; stderr: " + se);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("node " + script + " failed; stderr: " + se);
  return so;
}

}  // namespace kx::test
