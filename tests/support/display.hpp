#pragma once
// Test support for the real window: child processes started in a process group of their own
// (so that ending one ends what it started: a driver's browser, a web view's helpers), and an
// Xvfb server on a display of its own, found with -displayfd.
#include <sys/types.h>

#include <expected>
#include <filesystem>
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
  // The environment of a program shown on this display, with HOME and the XDG folders under
  // home. No session bus: none runs for this server, and one autolaunched (with the accessibility
  // bus it starts) would outlive the program.
  EnvChanges program_env(const std::filesystem::path& home) const;

 private:
  ChildProcess process_;
  std::string display_;
};

// A loopback TCP port that was free a moment ago.
int free_port();

// A process as /proc shows it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie
  pid_t ppid = 0;
  pid_t pgrp = 0;
  std::string comm;
};
// Every process now; one that ends while it is read is left out.
std::vector<ProcessEntry> running_processes();
// The processes (zombies aside) whose environment holds text, after waiting up to timeout_ms for
// them to end, as a process just killed may take a moment to go: "pid (comm)" each, separated by
// "; ", empty when none is left.
std::string processes_left(const std::string& environment_text, int timeout_ms = 20000);

}  // namespace kx::test
