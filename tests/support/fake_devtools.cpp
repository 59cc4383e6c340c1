/*
 * Serves one WebSocket connection on a loopback port from a thread of its own and lets a script
 * talk over it. The constructor listens before the thread starts, so a client may connect as soon
 * as the port is known. The thread accepts, records the header names of the upgrade request,
 * finishes the handshake and runs the script on a SocketPeer. The mutex guards a pointer to the
 * socket in use, through which the destructor frees the thread from a blocking call before joining
 * it.
 */
#include "fake_devtools.hpp"

#include <sys/socket.h>

#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

namespace kx::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class SocketPeer : public FakePeer {
 public:
  explicit SocketPeer(websocket::stream<tcp::socket>& ws) : ws_(ws) {}

  std::optional<std::string> read_text() override {
    for (;;) {
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws_.read(buffer, ec);
      // Any read error counts as the end of the connection, not just an orderly close.
      if (ec) return std::nullopt;
      // A binary message is dropped and the wait goes on.
      if (!ws_.got_text()) continue;
      return beast::buffers_to_string(buffer.data());
    }
  }
  void send_text(const std::string& text) override {
    // Write errors are ignored, so a script may go on sending to a client that has left; its next
    // read_text() then gives none.
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
  }
  void send_binary(const std::string& bytes) override {
    boost::system::error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), ec);
    ws_.text(true);
  }
  void close() override {
    boost::system::error_code ec;
    // This blocks: after sending its frame, Beast reads on until the other side's close frame
    // arrives or the connection fails.
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  // Borrowed from the server thread, where the stream outlives the peer.
  websocket::stream<tcp::socket>& ws_;
};

}  // namespace

std::optional<nlohmann::json> FakePeer::read() {
  auto text = read_text();
  if (!text) return std::nullopt;
  // With exceptions off, bad input gives a discarded value: the text {oops reaches the script as
  // the JSON string "{oops".
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return nlohmann::json(*text);
  return value;
}

void FakePeer::reply(const nlohmann::json& request, const nlohmann::json& result) {
  // at() throws when the request has no id, so this suits requests and not events.
  send({{"id", request.at("id")}, {"result", result}});
}

std::optional<nlohmann::json> prepare_page(FakePeer& peer) {
  while (auto request = peer.read()) {
    std::string method = request->value("method", "");
    if (method == "Target.getTargets") {
      // The first target is not a page, so a client has to look at the type to arrive at page-1.
      peer.reply(*request, {{"targetInfos",
                             nlohmann::json::array({{{"targetId", "ui-1"}, {"type", "browser_ui"}},
                                                    {{"targetId", "page-1"}, {"type", "page"}},
                                                    {{"targetId", "page-2"}, {"type", "page"}}})}});
    } else if (method == "Target.attachToTarget") {
      peer.reply(*request, {{"sessionId", "session-1"}});
    } else if (method == "Page.navigate") {
      peer.reply(*request, {{"frameId", "frame-1"}});
      // The reply has gone out by now, so the script can follow with the events of the navigation.
      return request;
    } else {
      // Other methods get an empty result, so a client waiting for its setup commands does not
      // stall.
      peer.reply(*request, nlohmann::json::object());
    }
  }
  return std::nullopt;
}

struct FakeDevTools::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  tcp::socket* live = nullptr;  // the accepted socket, for shutting it down from outside
  std::vector<std::string> header_names;
  std::thread thread;
  bool joined = false;
};

FakeDevTools::FakeDevTools(Script script, Mode mode) : FakeDevTools(std::move(script), mode, [](int) {}) {}

FakeDevTools::FakeDevTools(Script script, Mode mode, const std::function<void(int)>& on_listening)
    : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The port already listens but nothing accepts yet: a client that connects during this call
  // waits in the backlog.
  on_listening(port_);
  Impl* impl = impl_.get();
  // The thread uses a plain pointer to the Impl, which holds because the destructor joins before
  // impl_ is released.
  impl_->thread = std::thread([impl, mode, script = std::move(script)] {
    boost::system::error_code ec;
    tcp::socket socket(impl->io);
    // Shutting down the acceptor makes this fail, which is how a server that nobody connected to
    // can end.
    impl->acceptor.accept(socket, ec);
    if (ec) return;
    {
      std::lock_guard lock(impl->mutex);
      impl->live = &socket;
    }
    if (mode == Mode::no_handshake) {
      // Read what comes and say nothing, until the other side gives up.
      char buffer[4096];
      while (socket.read_some(asio::buffer(buffer), ec) > 0 && !ec) {
      }
    } else {
      websocket::stream<tcp::socket> ws(std::move(socket));
      {
        std::lock_guard lock(impl->mutex);
        // The pointer must follow the connection, as the socket moved from no longer holds it.
        impl->live = &ws.next_layer();
      }
      // Raises the limit for one incoming message to 1 GiB, above Beast's default of 16 MiB.
      ws.read_message_max(std::size_t{1} << 30);
      beast::flat_buffer head;
      beast::http::request<beast::http::string_body> upgrade;
      // The request is read here rather than by accept(), so that its header names can be
      // recorded; accept() then answers the request already parsed.
      beast::http::read(ws.next_layer(), head, upgrade, ec);
      if (!ec) {
        std::lock_guard lock(impl->mutex);
        for (const auto& field : upgrade) impl->header_names.push_back(std::string(field.name_string()));
      }
      if (!ec) ws.accept(upgrade, ec);
      if (!ec) {
        SocketPeer peer(ws);
        script(peer);
      }
      // Clearing the pointer and closing under one lock keeps the destructor from shutting down a
      // descriptor number that is already closed and perhaps in use elsewhere.
      std::lock_guard lock(impl->mutex);
      impl->live = nullptr;
      ws.next_layer().close(ec);
      return;
    }
    std::lock_guard lock(impl->mutex);
    impl->live = nullptr;
  });
}

void FakeDevTools::join() {
  // Lets the destructor follow a join() made by the test.
  if (impl_->joined) return;
  impl_->joined = true;
  if (impl_->thread.joinable()) impl_->thread.join();
}

FakeDevTools::~FakeDevTools() {
  {
    // Blocking calls on the peer's thread end once its sockets are shut down.
    std::lock_guard lock(impl_->mutex);
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    if (impl_->live) ::shutdown(impl_->live->native_handle(), SHUT_RDWR);
  }
  // The lock is released by now: the thread takes the same mutex on its way out, so joining under
  // it would deadlock.
  join();
}

std::vector<std::string> FakeDevTools::handshake_header_names() const {
  // Empty until the upgrade request has been read, so ask after the client's handshake.
  std::lock_guard lock(impl_->mutex);
  return impl_->header_names;
}

std::string FakeDevTools::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/fake";
}

}  // namespace kx::test
