#pragma once
// One DevTools protocol connection to one launched browser: a WebSocket to its DevTools URL,
// requests matched to their replies by id, a broadcast feed of every other message the browser
// sends, and a queue of the paused requests ("Fetch.requestPaused") for the redirect catcher.
//
// Two detached tasks serve it on the run time: the writer sends queued requests in order, the
// reader dispatches what arrives. Copies of a connection are handles to the same connection; the
// writer ends once every handle is gone (or a send fails), the reader when the browser closes the
// socket or it breaks. Once the reader has ended no reply can come: the calls still waiting fail
// at once, and so does every later call. A message nested deeper than the file reader's limit is
// dropped before it is built whole, and counted. Any task may call at once. Errors are texts;
// nothing throws.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/broadcast.hpp"
#include "browser/channels.hpp"
#include "util/cancel.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace kx {

inline constexpr std::size_t kEventFeedCapacity = 16384;
// The time a call waits for its reply, and the time the connect may take in all.
inline constexpr std::chrono::seconds kCdpCallLimit{30};
inline constexpr std::chrono::seconds kCdpConnectLimit{30};
// The largest message the reader takes; a single DevTools event can be tens of megabytes.
inline constexpr std::size_t kCdpReadLimit = std::size_t{256} << 20;

inline constexpr std::string_view kConnectingContext = "connecting to the browser";
inline constexpr std::string_view kConnectionClosed = "the browser connection is closed";

// How long a call waits, and what else may end its wait.
struct CallLimits {
  std::chrono::milliseconds timeout = kCdpCallLimit;
  // When given and fired, the call stops waiting at once and fails.
  const CancelReceiver* cancel = nullptr;
};

class CdpConnection {
 public:
  // Opens the WebSocket to ws_url (a plain ws:// URL on the loopback address) and starts the two
  // tasks. The connect and the handshake together may take kCdpConnectLimit; a fired cancel
  // stops them at once. Failures come under the context "connecting to the browser".
  static Task<TextResult<CdpConnection>> connect(std::string ws_url, const CancelReceiver* cancel = nullptr,
                                                 std::chrono::milliseconds limit = kCdpConnectLimit);

  // Sends one command and gives its reply's result (null when it has none), or fails with
  // "{method}: no answer" (no reply within the limit, or the reader ended while the call waited),
  // "{method}: {error as compact JSON}", or "the browser connection is closed" (the writer or the
  // reader had ended before the call, which then sends nothing).
  Task<TextResult<nlohmann::json>> call(std::string method, nlohmann::json params,
                                        std::optional<std::string> session_id = std::nullopt,
                                        CallLimits limits = {}) const;

  // A receiver of the events sent from now on.
  BroadcastReceiver<nlohmann::json> subscribe() const;

  // How many messages the reader dropped unread because they nest deeper than the file reader's
  // limit (127 levels): events lost, or replies whose calls then run out of time.
  std::uint64_t dropped_messages() const;

  // How many calls wait for their reply now. A call that ran out of time or was cancelled leaves
  // no entry behind.
  std::size_t pending_calls() const;

  // The paused-request queue, the first time only.
  std::optional<QueueReceiver<nlohmann::json>> take_paused_requests() const;

  struct Shared;

 private:
  explicit CdpConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace kx
