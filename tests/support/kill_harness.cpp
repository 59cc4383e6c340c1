/*
 * Kills a process at random moments of its saving, again and again, and checks what was left
 * behind. A round removes the temporary files, forks a writer that saves in a loop, waits for its
 * ready byte, sleeps a random time and sends SIGKILL. The count of finished saves lives in shared
 * memory, so it outlasts the writers. A failed check is noted and the rounds go on, while a pipe,
 * fork or writer that fails ends them.
 */
#include "kill_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

namespace kx::test {
namespace {

// Finished saves, shared with every writer through an anonymous shared mapping.
struct Shared {
  std::atomic<std::uint64_t> saves{0};
};

// The exit status tells the parent what went wrong: 5 for the ready byte, 3 for a save that
// returned false, 4 for an exception.
[[noreturn]] void writer_main(Shared* shared, int ready_fd, const SaveFn& save) {
  // Nothing here may return into the test framework: every way out is _exit.
  try {
    char byte = 'r';
    if (::write(ready_fd, &byte, 1) != 1) ::_exit(5);
    ::close(ready_fd);
    for (;;) {
      // The count rises after a save returns, so a writer killed in round 7 leaves 7 and the next
      // writer starts with round 7 again.
      std::uint64_t round = shared->saves.load();
      if (!save(round)) ::_exit(3);
      shared->saves.fetch_add(1);
    }
  } catch (...) {
    ::_exit(4);
  }
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("died of signal ") + ::strsignal(WTERMSIG(status));
  return "stopped in an unknown way";
}

}  // namespace

std::string KillReport::summary() const {
  return std::to_string(kills) + " kills, " + std::to_string(kills_during_write) +
         " while a temporary file existed, " + std::to_string(saves) + " saves finished, " +
         std::to_string(failures.size()) + " failures (seed " + std::to_string(seed) + ")";
}

KillReport run_kill_harness(const KillOptions& options, const SaveFn& save, const CheckFn& check) {
  KillReport report;
  // A seed of 0 draws a random one; the report keeps the seed used, so the same delays can be
  // drawn again.
  report.seed = options.seed != 0 ? options.seed : std::random_device{}();
  std::mt19937 rng(report.seed);
  std::uniform_int_distribution<long long> delay_us(0, options.max_delay.count());

  // Mapped before the first fork and shared: in ordinary memory a writer would count in its own
  // copy.
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    report.failures.push_back(std::string("mmap: ") + std::strerror(errno));
    return report;
  }
  auto* shared = new (mem) Shared();

  for (int k = 0; k < options.kills; ++k) {
    // Leftovers of the last round go first, so a file found after the kill is this writer's.
    for (const auto& t : options.temp_paths) {
      std::error_code ec;
      std::filesystem::remove(t, ec);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      report.failures.push_back(std::string("pipe: ") + std::strerror(errno));
      break;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      report.failures.push_back(std::string("fork: ") + std::strerror(errno));
      ::close(fds[0]);
      ::close(fds[1]);
      break;
    }
    if (pid == 0) {
      ::close(fds[0]);
      writer_main(shared, fds[1], save);
    }
    ::close(fds[1]);

    // The delay counts from the writer's loop, not from the fork.
    pollfd pfd{fds[0], POLLIN, 0};
    char byte;
    // A writer that dies early closes the pipe, so read() gives 0 and ready is false without the
    // full 10 s.
    bool ready = ::poll(&pfd, 1, 10000) == 1 && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    // Until it is reaped here, even a writer that has ended keeps its pid, so the kill cannot
    // reach another process.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ++report.kills;
    if (!ready) {
      report.failures.push_back("kill " + std::to_string(k) + ": the writer never started");
      break;
    }
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
      report.failures.push_back("kill " + std::to_string(k) + ": the writer " + describe_status(status));
      break;
    }

    bool temp_present = false;
    for (const auto& t : options.temp_paths) {
      std::error_code ec;
      // The link itself is looked at, so a dangling symbolic link counts as present.
      if (std::filesystem::exists(std::filesystem::symlink_status(t, ec))) temp_present = true;
    }
    if (temp_present) ++report.kills_during_write;
    // The writer is reaped by now, so it changes nothing while the check reads.
    if (auto problem = check()) report.failures.push_back("kill " + std::to_string(k) + ": " + *problem);
  }

  report.saves = shared->saves.load();
  shared->~Shared();
  ::munmap(mem, sizeof(Shared));
  return report;
}

}  // namespace kx::test
