// The only translation unit that includes Boost.Beast: its headers are slow to compile.
#include "browser/cdp_connection.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "model/json_core.hpp"
#include "protocol/url.hpp"

namespace kx {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Socket = websocket::stream<beast::tcp_stream>;
using Strand = asio::strand<asio::any_io_executor>;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What reaches a waiting call.
struct Reply {
  enum class Kind { success, failure, no_answer, cancelled };
  Kind kind = Kind::no_answer;
  Json value;
};

// The sending end of one call's reply slot: dropped unanswered, it tells the caller so.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<Latch<Reply>> latch) : latch_(std::move(latch)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() {
    if (latch_) latch_->set(Reply{Reply::Kind::no_answer, nullptr});
  }
  void send(Reply reply) { std::exchange(latch_, nullptr)->set(std::move(reply)); }

 private:
  std::shared_ptr<Latch<Reply>> latch_;
};

struct Pending {
  std::mutex mutex;
  std::map<std::uint64_t, ReplySender> slots;
  bool closed = false;  // the reader has ended: no reply can come any more
};

// The reader has ended. Every call still waiting is told at once that no answer comes, and every
// later call fails before it sends.
void close_pending(Pending& pending) {
  std::map<std::uint64_t, ReplySender> waiting;
  {
    std::lock_guard lock(pending.mutex);
    pending.closed = true;
    waiting.swap(pending.slots);
  }
  // Dropped here, after the lock: dropping a slot answers its caller.
}

std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return fmt::format("{} ms", limit.count());
  auto s = limit.count() / 1000;
  return fmt::format("{} second{}", s, s == 1 ? "" : "s");
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A reply carries an "id" that is a non-negative integer; anything else is an event.
std::optional<std::uint64_t> reply_id(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Builds the value of one message, giving up at its first container nested deeper than the
// file reader's limit: such a message is never built whole, so nothing copies it recursively.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool end_array() { return --depth_, dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool open() {
    if (++depth_ > json::kMaxDepth) too_deep_ = true;
    return !too_deep_;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
};

bool is_paused_request(const Json& message) {
  if (!message.is_object()) return false;
  auto it = message.find("method");
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == "Fetch.requestPaused";
}

void dispatch(Json message, Pending& pending, const QueueSender<Json>& paused, const BroadcastSender<Json>& feed) {
  if (auto id = reply_id(message)) {
    // The hand-off happens under the lock, so a slot is answered at most once.
    std::lock_guard lock(pending.mutex);
    auto node = pending.slots.extract(*id);
    if (node.empty()) return;
    auto error = message.find("error");
    if (error != message.end()) {
      node.mapped().send(Reply{Reply::Kind::failure, *error});
    } else {
      auto result = message.find("result");
      node.mapped().send(Reply{Reply::Kind::success, result != message.end() ? *result : Json(nullptr)});
    }
    return;
  }
  if (is_paused_request(message)) paused.send(message);
  feed.send(std::move(message));
}

Task<void> cdp_reader_task(std::shared_ptr<Socket> ws, std::shared_ptr<Pending> pending, QueueSender<Json> paused,
                           BroadcastSender<Json> feed, std::shared_ptr<std::atomic<std::uint64_t>> dropped) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, size] = co_await ws->async_read(buffer, kTuple);
    if (ec) break;
    if (!ws->got_text()) continue;
    auto data = buffer.cdata();
    const char* begin = static_cast<const char*>(data.data());
    Json message;
    BoundedBuilder builder(message);
    bool parsed = Json::sax_parse(begin, begin + data.size(), &builder);
    // A large message leaves a large buffer behind: give it back rather than keep it.
    if (buffer.capacity() > (std::size_t{1} << 20)) buffer = beast::flat_buffer();
    if (builder.too_deep()) {
      // Too deep to be kept: a lost event (or a reply whose call runs out of time).
      dropped->fetch_add(1);
      continue;
    }
    if (!parsed) continue;
    dispatch(std::move(message), *pending, paused, feed);
  }
  close_pending(*pending);
}

Task<void> cdp_writer_task(std::shared_ptr<Socket> ws, QueueReceiver<std::string> outgoing) {
  while (auto message = co_await outgoing.receive()) {
    auto [ec, size] = co_await ws->async_write(asio::buffer(*message), kTuple);
    if (ec) co_return;
  }
}

struct Target {
  std::string host;       // for the resolver, without IPv6 brackets
  std::string port;
  std::string host_header;
  std::string path;       // the request target
};

TextResult<Target> read_ws_url(const std::string& ws_url) {
  auto url = parse_url(ws_url);
  if (!url) return not_a_url(ws_url, url.error());
  if (url->scheme != "ws" || url->host.empty() || !url->username.empty() || !url->password.empty())
    return fail(fmt::format("\"{}\" is not a DevTools WebSocket URL", ws_url));
  Target t;
  t.host = url->host;
  if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  t.port = std::to_string(url->port.value_or(80));
  t.host_header = url->port ? url->host + ":" + t.port : url->host;
  t.path = url->path + (url->query ? "?" + *url->query : "");
  return t;
}

// Connect and handshake on the socket's strand, within `limit`; a fired cancel closes the socket
// at once. Gives the open socket, or the cause of the failure.
Task<TextResult<std::shared_ptr<Socket>>> open_socket(Strand strand, std::string ws_url, const CancelReceiver* cancel,
                                                       std::chrono::milliseconds limit) {
  auto target = KX_CO_TRY(read_ws_url(ws_url));
  auto ws = std::make_shared<Socket>(strand);
  auto& stream = beast::get_lowest_layer(*ws);

  struct Progress {
    bool open = false;  // once open, a late cancel no longer touches the socket
  };
  auto progress = std::make_shared<Progress>();
  if (cancel) {
    cancel->when_cancelled([strand, weak = std::weak_ptr<Socket>(ws), progress] {
      asio::post(strand, [weak, progress] {
        if (progress->open) return;
        if (auto socket = weak.lock()) beast::get_lowest_layer(*socket).cancel();
      });
    });
  }
  auto cancelled = [&] { return cancel != nullptr && cancel->cancelled(); };

  tcp::resolver resolver(strand);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kTuple);
  if (resolve_ec) co_return fail(resolve_ec.message());
  // The browser listens on this computer only; nothing else is ever a DevTools peer.
  for (const auto& entry : endpoints)
    if (!entry.endpoint().address().is_loopback())
      co_return fail(fmt::format("{} is not on this computer", target.host));

  stream.expires_after(limit);
  if (cancelled()) co_return fail("cancelled");
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, kTuple);
  if (cancelled()) co_return fail("cancelled");
  if (connect_ec == beast::error::timeout)
    co_return fail(fmt::format("no answer within {}", seconds_text(limit)));
  if (connect_ec) co_return fail(connect_ec.message());

  // No Origin header: the browser declines handshakes that carry one.
  auto [handshake_ec] = co_await ws->async_handshake(target.host_header, target.path, kTuple);
  if (cancelled()) co_return fail("cancelled");
  if (handshake_ec == beast::error::timeout)
    co_return fail(fmt::format("the DevTools handshake did not finish within {}", seconds_text(limit)));
  if (handshake_ec) co_return fail(handshake_ec.message());

  progress->open = true;
  stream.expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws->read_message_max(kCdpReadLimit);
  ws->text(true);
  co_return ws;
}

}  // namespace

struct CdpConnection::Shared {
  Shared(QueueSender<std::string> out, std::shared_ptr<Pending> p, BroadcastSender<Json> feed,
         QueueReceiver<Json> paused)
      : outgoing(std::move(out)), pending(std::move(p)), event_feed(std::move(feed)), paused_requests(std::move(paused)) {}

  QueueSender<std::string> outgoing;
  std::shared_ptr<Pending> pending;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> next_id{1};
  BroadcastSender<Json> event_feed;
  std::mutex paused_mutex;
  std::optional<QueueReceiver<Json>> paused_requests;
};

Task<TextResult<CdpConnection>> CdpConnection::connect(std::string ws_url, const CancelReceiver* cancel,
                                                       std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);
  auto socket = co_await asio::co_spawn(strand, open_socket(strand, std::move(ws_url), cancel, limit),
                                        asio::use_awaitable);
  if (!socket) co_return fail(fmt::format("{}: {}", kConnectingContext, socket.error()));

  auto [outgoing, outgoing_rx] = make_queue<std::string>();
  auto pending = std::make_shared<Pending>();
  // The feed starts with no receiver: what comes before the first subscription is dropped.
  BroadcastSender<Json> feed(kEventFeedCapacity);
  auto [paused, paused_rx] = make_queue<Json>();

  auto shared = std::make_shared<Shared>(std::move(outgoing), pending, feed, std::move(paused_rx));
  asio::co_spawn(strand, cdp_writer_task(*socket, std::move(outgoing_rx)), asio::detached);
  asio::co_spawn(strand, cdp_reader_task(*socket, std::move(pending), std::move(paused), std::move(feed), shared->dropped),
                 asio::detached);
  co_return CdpConnection(std::move(shared));
}

Task<TextResult<Json>> CdpConnection::call(std::string method, Json params, std::optional<std::string> session_id,
                                           CallLimits limits) const {
  auto shared = shared_;
  std::uint64_t id = shared->next_id.fetch_add(1);
  // Once cancelled, nothing more goes to the browser: a navigation sent now would still load.
  if (limits.cancel && limits.cancel->cancelled()) co_return fail(fmt::format("{}: cancelled", method));
  Json request = Json::object();
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  if (session_id) request["sessionId"] = std::move(*session_id);

  auto latch = std::make_shared<Latch<Reply>>();
  bool reader_ended = false;
  {
    std::lock_guard lock(shared->pending->mutex);
    reader_ended = shared->pending->closed;
    if (!reader_ended) shared->pending->slots.emplace(id, ReplySender(latch));
  }
  // Once the reader has ended, nothing sent could be answered.
  if (reader_ended) co_return fail(kConnectionClosed);
  if (!shared->outgoing.send(compact(request))) {
    std::lock_guard lock(shared->pending->mutex);
    shared->pending->slots.erase(id);
    co_return fail(kConnectionClosed);
  }

  // The limit counts from the moment the message was queued.
  asio::steady_timer timer(co_await asio::this_coro::executor, limits.timeout);
  timer.async_wait([latch](boost::system::error_code ec) {
    if (!ec) latch->set(Reply{Reply::Kind::no_answer, nullptr});
  });
  if (limits.cancel)
    limits.cancel->when_cancelled([weak = std::weak_ptr<Latch<Reply>>(latch)] {
      if (auto l = weak.lock()) l->set(Reply{Reply::Kind::cancelled, nullptr});
    });
  Reply reply = co_await latch->wait();
  timer.cancel();
  if (reply.kind == Reply::Kind::no_answer || reply.kind == Reply::Kind::cancelled) {
    // Nobody waits for this id any more: its slot goes (after the lock, since dropping it touches
    // the latch), and a reply that still comes is dropped as one for no call.
    std::map<std::uint64_t, ReplySender>::node_type gone;
    std::lock_guard lock(shared->pending->mutex);
    gone = shared->pending->slots.extract(id);
  }

  switch (reply.kind) {
    case Reply::Kind::success:
      co_return std::move(reply.value);
    case Reply::Kind::failure:
      co_return fail(fmt::format("{}: {}", method, compact(reply.value)));
    case Reply::Kind::cancelled:
      co_return fail(fmt::format("{}: cancelled", method));
    case Reply::Kind::no_answer:
      break;
  }
  co_return fail(fmt::format("{}: no answer", method));
}

BroadcastReceiver<Json> CdpConnection::subscribe() const { return shared_->event_feed.subscribe(); }

std::uint64_t CdpConnection::dropped_messages() const { return shared_->dropped->load(); }

std::size_t CdpConnection::pending_calls() const {
  std::lock_guard lock(shared_->pending->mutex);
  return shared_->pending->slots.size();
}

std::optional<QueueReceiver<Json>> CdpConnection::take_paused_requests() const {
  std::lock_guard lock(shared_->paused_mutex);
  std::optional<QueueReceiver<Json>> taken = std::move(shared_->paused_requests);
  shared_->paused_requests.reset();
  return taken;
}

}  // namespace kx
