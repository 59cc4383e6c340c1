#pragma once
// Test support for the real window: child processes started in a process group of their own
// (so that ending one ends what it started: a driver's browser, a web view's helpers), and an
// Xvfb server on a display of its own, found with -displayfd.
#include <sys/types.h>

#include <expected>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

// Environment changes for a child: a value sets the variable, an empty value removes it.
using EnvChanges = std::map<std::string, std::string>;

class ChildProcess {
 public:
  ChildProcess() = default;  // none
  // Starts argv[0] (searched on PATH) with this process's environment changed by env; its
  // standard output and error go to output_path (appended), its input is /dev/null.
  static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& argv, const EnvChanges& env,
                                                        const std::string& output_path, int keep_fd = -1);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits up to timeout_ms for the process to end; its exit status (128 + signal when killed),
  // or none when it still runs.
  std::expected<int, std::string> wait(int timeout_ms);
  // Ends the whole process group (SIGTERM, then SIGKILL after a grace period) and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

class Xvfb {
 public:
  static std::expected<Xvfb, std::string> start(int width = 1920, int height = 1200);
  // ":N"
  const std::string& display() const { return display_; }

 private:
  ChildProcess process_;
  std::string display_;
};

// A loopback TCP port that was free a moment ago.
int free_port();

}  // namespace kx::test
