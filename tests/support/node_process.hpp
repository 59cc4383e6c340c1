#pragma once
// Test support: runs Node.js scripts that act as peers in tests (an OpenID provider, small HTTP
// servers, oracles). Everything they serve listens on 127.0.0.1 only.
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx::test {

// The repository's root, for scripts and fixtures.
std::string source_dir();

// A Node process that prints one JSON line on stdout when it is ready; killed on destruction.
class NodeProcess {
 public:
  // Starts `node script args...` and waits up to timeout_ms for its first stdout line (a start on
  // a busy machine is slow; one that ends before it is ready fails at once).
  static std::expected<NodeProcess, std::string> start(const std::string& script,
                                                       const std::vector<std::string>& args = {},
                                                       int timeout_ms = 60000);
  NodeProcess(NodeProcess&& other) noexcept;
  NodeProcess& operator=(NodeProcess&& other) noexcept;
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;
  ~NodeProcess();

  // The JSON object of the ready line.
  const nlohmann::json& ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  void stop();

 private:
  NodeProcess() = default;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  nlohmann::json ready_;
};

// Runs `node script args...` to completion with the given stdin; gives its stdout, or an error text
// (with its stderr) when it could not run or exited non-zero.
std::expected<std::string, std::string> run_node(const std::string& script, const std::vector<std::string>& args,
                                                 const std::string& stdin_text, int timeout_ms = 60000);

}  // namespace kx::test
