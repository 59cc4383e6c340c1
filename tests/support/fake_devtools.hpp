#pragma once
// Test support: a DevTools peer over a real WebSocket on 127.0.0.1, driven by a script that runs
// on a thread of its own with plain blocking reads and writes. It stands in for a browser where a
// real one cannot show a case: replies and events of any form, non-text frames, huge messages, a
// handshake that never finishes.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx::test {

// One accepted connection, as the script sees it.
class FakePeer {
 public:
  virtual ~FakePeer() = default;
  // The next text message; none once the connection has closed.
  virtual std::optional<std::string> read_text() = 0;
  // The next text message parsed (a message that does not parse gives a JSON string of its text).
  std::optional<nlohmann::json> read();
  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(const std::string& bytes) = 0;
  void send(const nlohmann::json& message) { send_text(message.dump()); }
  // Answers a request with {"id", "result"}.
  void reply(const nlohmann::json& request, const nlohmann::json& result);
  // Sends a close frame.
  virtual void close() = 0;
};

// The standard answers to a browser step's preparation, up to and including "Page.navigate":
// two page targets, "page-1" and "page-2" (a step takes the first), session "session-1". Gives
// the "Page.navigate" request, or none when the connection closed first.
std::optional<nlohmann::json> prepare_page(FakePeer& peer);

class FakeDevTools {
 public:
  using Script = std::function<void(FakePeer&)>;
  enum class Mode {
    serve,         // handshake, then the script
    no_handshake,  // accept the connection and never answer it
  };

  // Listens on a free port of 127.0.0.1 and serves one connection.
  explicit FakeDevTools(Script script, Mode mode = Mode::serve);
  // Also, for a process that acts as a browser: listens, then calls on_listening(port) first.
  FakeDevTools(Script script, Mode mode, const std::function<void(int port)>& on_listening);
  ~FakeDevTools();
  FakeDevTools(const FakeDevTools&) = delete;
  FakeDevTools& operator=(const FakeDevTools&) = delete;

  int port() const { return port_; }
  std::string ws_url() const;
  // The header names of the WebSocket upgrade request, as sent.
  std::vector<std::string> handshake_header_names() const;
  // Waits for the script (and the connection) to end.
  void join();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace kx::test
