// The DevTools connection against a scripted peer over a real WebSocket: request form and ids,
// replies matched to callers, the event feed and the paused-request queue, what is dropped, and
// the bounded, cancellable connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/cdp_connection.hpp"
#include "browser_env.hpp"
#include "fake_devtools.hpp"

namespace kx {
namespace {

using nlohmann::json;
using test::FakeDevTools;
using test::FakePeer;
using namespace std::chrono_literals;

// One runtime serves the whole test program: a function-local static is built on first use and
// lives until exit, so a connection made inside a test does not outlast the executor it runs on.
Runtime& runtime() {
  static Runtime rt{4, 1};
  return rt;
}

// A failed connect is thrown rather than returned, which GoogleTest reports as a failure of the
// running test; the tests about connect errors call CdpConnection::connect themselves.
CdpConnection connect_to(const FakeDevTools& peer) {
  auto connection = test::run_on_workers(runtime(), CdpConnection::connect(peer.ws_url()));
  if (!connection) throw std::runtime_error(connection.error());
  return std::move(*connection);
}

// Blocks the test thread until the call has its outcome, so requests made through it one after
// another leave in that order. Without a session no sessionId is sent, which is not the same as an
// empty one.
TextResult<json> call(const CdpConnection& c, std::string method, json params = json::object(),
                      std::optional<std::string> session = std::nullopt, CallLimits limits = {}) {
  return test::run_on_workers(runtime(), c.call(std::move(method), std::move(params), std::move(session), limits));
}

// The next item of a subscription, as JSON: the message, {"lagged": n} or "closed".
json next_item(BroadcastReceiver<json>& receiver) {
  // The receiver is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
  // while captures stay in the lambda object and die with it. The reference stays valid because
  // the caller waits for the result.
  auto once = [](BroadcastReceiver<json>& r) -> Task<json> {
    auto item = co_await r.receive();
    if (auto* m = std::get_if<std::shared_ptr<const json>>(&item)) co_return **m;
    if (auto* l = std::get_if<BroadcastLagged>(&item)) co_return json{{"lagged", l->missed}};
    co_return json("closed");
  };
  return test::run_on_workers(runtime(), once(receiver));
}

TEST(CdpConnection, RequestsCarryRisingIdsSortedKeysAndASessionOnlyWhenNamed) {
  // Filled on the peer's side and declared before it, so that it outlives the script; it may be
  // read only after join() below, when the script has ended.
  std::vector<std::string> raw;
  FakeDevTools peer([&](FakePeer& p) {
    for (int i = 0; i < 3; ++i) {
      auto text = p.read_text();
      if (!text) return;
      raw.push_back(*text);
      p.reply(json::parse(*text), json::object());
    }
  });
  auto c = connect_to(peer);
  ASSERT_TRUE(call(c, "A.first", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}).has_value());
  // An empty session is still a session: it goes out as "sessionId":"", while the first call,
  // which names none, has no such key.
  ASSERT_TRUE(call(c, "B.second", json::object(), "").has_value());
  ASSERT_TRUE(call(c, "C.third", json::array({1}), "s-1").has_value());
  peer.join();
  EXPECT_EQ(raw, (std::vector<std::string>{
                     R"({"id":1,"method":"A.first","params":{"a":{"b":3,"y":2},"z":1}})",
                     R"({"id":2,"method":"B.second","params":{},"sessionId":""})",
                     R"({"id":3,"method":"C.third","params":[1],"sessionId":"s-1"})",
                 }));
  // No Origin: the browser declines a handshake that has one.
  auto names = peer.handshake_header_names();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n == "Origin"; }), 0);
  // Host has to be there, or the count of zero above could come from an empty list of names.
  EXPECT_NE(std::find(names.begin(), names.end(), "Host"), names.end());
}

TEST(CdpConnection, EachReplyReachesItsCallerWhateverTheOrder) {
  FakeDevTools peer([](FakePeer& p) {
    // Two requests at once, answered the other way round; then one answer per request.
    auto a = p.read(), b = p.read();
    // Each answer names the method it belongs to, so a reply handed to the wrong caller shows in
    // the result even though both calls are open at once.
    p.send({{"id", b->at("id")}, {"result", {{"for", b->at("method")}}}});
    p.send({{"id", a->at("id")}, {"result", {{"for", a->at("method")}}}});
    while (auto r = p.read()) {
      std::string m = r->at("method");
      // The presence of "error" decides, not its value: null is a failure too, and an error beats
      // a result sent beside it. A missing result and a null one both succeed with null.
      if (m == "Err.null") p.send({{"id", r->at("id")}, {"error", nullptr}});
      if (m == "Err.object") p.send({{"id", r->at("id")}, {"error", {{"code", -32601}, {"message", "no"}}}, {"result", 1}});
      if (m == "No.result") p.send({{"id", r->at("id")}});
      if (m == "Null.result") p.send({{"id", r->at("id")}, {"result", nullptr}});
    }
  });
  auto c = connect_to(peer);
  // Start both calls before either answer comes.
  auto f1 = asio::co_spawn(runtime().executor(), c.call("X.a", json::object()), asio::use_future);
  // Gives the first request time to go out before the second. The expectations do not depend on
  // it, as the answers are matched by id.
  std::this_thread::sleep_for(20ms);
  auto f2 = asio::co_spawn(runtime().executor(), c.call("X.b", json::object()), asio::use_future);
  EXPECT_EQ(f1.get(), TextResult<json>(json{{"for", "X.a"}}));
  EXPECT_EQ(f2.get(), TextResult<json>(json{{"for", "X.b"}}));

  EXPECT_EQ(call(c, "Err.null"), TextResult<json>(fail("Err.null: null")));
  EXPECT_EQ(call(c, "Err.object"), TextResult<json>(fail(R"(Err.object: {"code":-32601,"message":"no"})")));
  EXPECT_EQ(call(c, "No.result"), TextResult<json>(json(nullptr)));
  EXPECT_EQ(call(c, "Null.result"), TextResult<json>(json(nullptr)));
}

TEST(CdpConnection, EverythingButRepliesGoesToTheFeedAndPausedRequestsAlsoToTheirQueue) {
  const json paused = {{"method", "Fetch.requestPaused"}, {"params", {{"requestId", "r1"}}}, {"sessionId", "s"}};
  FakeDevTools peer([&](FakePeer& p) {
    while (auto r = p.read()) {
      // A text, negative or fractional id does not make a message a reply, so these three go to
      // the feed. Id 777 has a reply's form and is swallowed, and the two frames that are not JSON
      // are dropped.
      p.send({{"id", "text-id"}, {"method", "E.one"}});
      p.send({{"id", -1}});
      p.send({{"id", 1.5}});
      p.send(json::array({1, 2}));
      p.send_text("not JSON at all {");
      p.send_binary("binary frame");
      p.send({{"id", 777}, {"result", {}}});  // nobody waits for it
      p.send(paused);
      p.reply(*r, json::object());
    }
  });
  auto c = connect_to(peer);
  auto feed = c.subscribe();
  // The reply is sent last, so the feed has to be subscribed before this call; of the eight
  // messages ahead of the reply, five are expected in the feed.
  ASSERT_TRUE(call(c, "Go").has_value());
  std::vector<json> got;
  for (int i = 0; i < 5; ++i) got.push_back(next_item(feed));
  EXPECT_EQ(got, (std::vector<json>{{{"id", "text-id"}, {"method", "E.one"}}, {{"id", -1}}, {{"id", 1.5}},
                                    json::array({1, 2}), paused}));

  auto queue = c.take_paused_requests();
  ASSERT_TRUE(queue.has_value());
  // The queue has one owner: a second take yields nothing. The paused request was already read
  // from the feed and still waits in the queue.
  EXPECT_FALSE(c.take_paused_requests().has_value());
  auto first = test::run_on_workers(runtime(), queue->receive());
  EXPECT_EQ(first, std::optional<json>(paused));
}

// An event nested `levels` deep: {"method": M, "params": [[[...]]]} (the object is the first level).
std::string nested_event(const std::string& method, int levels) {
  // With 3 levels the params are [[]]: the object is one level and the two arrays are the others.
  // levels must be at least 2, as 1 would leave params without a value.
  return R"({"method":")" + method + R"(","params":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
         "}";
}

// Nesting beyond the file reader's 127 levels: the message is dropped unbuilt and counted, a reply
// among them as well (its call runs out of time), and what follows still comes through.
TEST(CdpConnection, MessagesNestedDeeperThanTheReadersLimitAreDroppedAndCounted) {
  FakeDevTools peer([](FakePeer& p) {
    auto slow = p.read();
    // About 300 KB, 150,000 levels: built whole and copied, it overflowed a thread's stack.
    std::string huge(150000, '[');
    huge += std::string(150000, ']');
    p.send_text(huge);
    p.send_text(nested_event("Deep.by_one", 128));
    p.send_text(nested_event("Deep.enough", 127));
    // The object and its 128 arrays make 129 levels, so this reply is dropped although its id is
    // awaited, and the caller runs into its two-second limit.
    p.send_text(R"({"id":)" + std::to_string(slow->at("id").get<int>()) + R"(,"result":)" + std::string(128, '[') +
                std::string(128, ']') + "}");
    auto after = p.read();
    p.send({{"method", "Marker"}});
    p.reply(*after, json::object());
    while (p.read()) {
    }
  });
  auto c = connect_to(peer);
  auto feed = c.subscribe();
  EXPECT_EQ(call(c, "Deep.reply", json::object(), std::nullopt, CallLimits{2s}),
            TextResult<json>(fail("Deep.reply: no answer")));
  EXPECT_EQ(c.pending_calls(), 0u);
  ASSERT_TRUE(call(c, "After").has_value());
  json kept = next_item(feed);
  EXPECT_EQ(kept["method"], "Deep.enough");
  EXPECT_EQ(next_item(feed), (json{{"method", "Marker"}}));
  // The three are the bare brackets, the event of 128 levels and the deep reply. They were sent
  // ahead of Marker, which has been read, so the count is final.
  EXPECT_EQ(c.dropped_messages(), 3u);
}

TEST(CdpConnection, ASubscriberSeesNothingSentBeforeItSubscribed) {
  FakeDevTools peer([](FakePeer& p) {
    while (auto r = p.read()) {
      // Sent before the reply, so the event for "First" has gone by when that call returns and the
      // subscription is made.
      p.send({{"method", "Event.for"}, {"params", {{"call", r->at("method")}}}});
      p.reply(*r, json::object());
    }
  });
  auto c = connect_to(peer);
  ASSERT_TRUE(call(c, "First").has_value());
  auto feed = c.subscribe();
  ASSERT_TRUE(call(c, "Second").has_value());
  EXPECT_EQ(next_item(feed), (json{{"method", "Event.for"}, {"params", {{"call", "Second"}}}}));
}

TEST(CdpConnection, AReplyAfterItsCallerGaveUpIsSwallowed) {
  FakeDevTools peer([](FakePeer& p) {
    auto slow = p.read();
    auto after = p.read();
    // Goes out once the second request is in, which the test makes after the first has timed out.
    // It precedes Marker, so Marker as the first feed item proves that the late reply was not
    // passed on.
    p.send({{"id", slow->at("id")}, {"result", "late"}});
    p.send({{"method", "Marker"}});
    p.reply(*after, json::object());
    while (p.read()) {
    }
  });
  auto c = connect_to(peer);
  EXPECT_EQ(call(c, "Slow.one", json::object(), std::nullopt, CallLimits{300ms}),
            TextResult<json>(fail("Slow.one: no answer")));
  // The call that gave up left no entry in the table of pending calls.
  EXPECT_EQ(c.pending_calls(), 0u);
  auto feed = c.subscribe();
  ASSERT_TRUE(call(c, "After").has_value());
  EXPECT_EQ(next_item(feed), (json{{"method", "Marker"}}));
}

TEST(CdpConnection, ACallThatIsCancelledStopsWaiting) {
  FakeDevTools peer([](FakePeer& p) {
    while (p.read()) {
    }
  });
  auto c = connect_to(peer);
  auto [sender, receiver] = cancel_channel();
  // The cancel must come from another thread, since the call below blocks this one. With a limit
  // of 30 seconds, the text "cancelled" instead of "no answer" shows what ended the wait.
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    sender.fire();
  });
  EXPECT_EQ(call(c, "Never.answered", json::object(), std::nullopt, CallLimits{30s, &receiver}),
            TextResult<json>(fail("Never.answered: cancelled")));
  later.join();
  EXPECT_EQ(c.pending_calls(), 0u);
}

TEST(CdpConnection, ACallWhoseCancelHasFiredSendsNothing) {
  std::vector<std::string> raw;
  FakeDevTools peer([&](FakePeer& p) {
    while (auto text = p.read_text()) {
      raw.push_back(*text);
      json request = json::parse(*text);
      p.reply(request, json::object());
      if (request["method"] == "Browser.close") return;
    }
  });
  auto c = connect_to(peer);
  auto [sender, receiver] = cancel_channel();
  sender.fire();
  EXPECT_EQ(call(c, "Page.navigate", {{"url", "https://idp/authorize"}}, "s-1", CallLimits{30s, &receiver}),
            TextResult<json>(fail("Page.navigate: cancelled")));
  // The next message the browser gets is the next call's, with the next id.
  ASSERT_TRUE(call(c, "Browser.close").has_value());
  peer.join();
  // The cancelled call used up id 1 without sending anything, so the first message the peer sees
  // has id 2.
  EXPECT_EQ(raw, (std::vector<std::string>{R"({"id":2,"method":"Browser.close","params":{}})"}));
}

TEST(CdpConnection, OnceThePeerHasGoneCallsFailAndTheQueueAndTheFeedClose) {
  FakeDevTools peer([](FakePeer& p) {
    p.read();
    p.close();
  });
  // Held in an optional so that the connection can be destroyed below while its feed receiver
  // lives on.
  std::optional<CdpConnection> c(connect_to(peer));
  auto feed = c->subscribe();
  auto queue = c->take_paused_requests();
  // The message is queued and sent, but no answer comes.
  EXPECT_EQ(call(*c, "Bye", json::object(), std::nullopt, CallLimits{300ms}),
            TextResult<json>(fail("Bye: no answer")));
  peer.join();
  EXPECT_EQ(test::run_on_workers(runtime(), queue->receive()), std::nullopt);
  // The reader has ended: from then on calls fail at once.
  auto again = call(*c, "Again", json::object(), std::nullopt, CallLimits{300ms});
  // Just the failure is checked, not its text: this call may be the one whose send fails, or may
  // find the writer already ended.
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ(call(*c, "Third"), TextResult<json>(fail("the browser connection is closed")));
  EXPECT_EQ(c->pending_calls(), 0u);
  c.reset();
  EXPECT_EQ(next_item(feed), json("closed"));
}

// Once the reader has ended no reply can come: the call that waits then is told so at once, and
// a call made afterwards (the "Browser.close" that ends every step) fails before it sends, with the
// connection's own error. Neither waits out its limit.
TEST(CdpConnection, OnceTheReaderHasEndedNoCallWaitsForAnAnswer) {
  std::vector<std::string> received;
  FakeDevTools peer([&](FakePeer& p) {
    received.push_back(p.read_text().value_or("(closed)"));
    std::this_thread::sleep_for(100ms);  // the call is waiting by now
    p.close();
    while (auto text = p.read_text()) received.push_back(*text);
  });
  auto c = connect_to(peer);
  auto queue = c.take_paused_requests();
  // Far longer than any wait for a reader to notice its end.
  const CallLimits limits{20s};
  constexpr auto kAtOnce = 10s;

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call(c, "Page.navigate", {{"url", "https://idp/authorize"}}, "s-1", limits),
            TextResult<json>(fail("Page.navigate: no answer")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAtOnce);
  // The reader's end closes the paused-request queue it fed.
  EXPECT_EQ(test::run_on_workers(runtime(), queue->receive()), std::nullopt);

  started = std::chrono::steady_clock::now();
  EXPECT_EQ(call(c, "Browser.close", json::object(), std::nullopt, limits),
            TextResult<json>(fail("the browser connection is closed")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAtOnce);
  EXPECT_EQ(c.pending_calls(), 0u);
  peer.join();
  EXPECT_EQ(received, (std::vector<std::string>{
                          R"({"id":1,"method":"Page.navigate","params":{"url":"https://idp/authorize"},"sessionId":"s-1"})"}));
}

TEST(CdpConnection, AMessageOfFiftyMegabytesComesThroughWhole) {
  const std::string filler(50u << 20, 'x');
  FakeDevTools peer([&](FakePeer& p) {
    while (auto r = p.read()) {
      p.send({{"method", "Network.dataReceived"}, {"params", {{"filler", filler}}}});
      p.reply(*r, json::object());
    }
  });
  auto c = connect_to(peer);
  auto feed = c.subscribe();
  ASSERT_TRUE(call(c, "Go").has_value());
  json event = next_item(feed);
  ASSERT_TRUE(event.is_object());
  // get_ref reads the string in place, where get would copy its 52,428,800 bytes (50 << 20) once
  // more.
  EXPECT_EQ(event["params"]["filler"].get_ref<const std::string&>().size(), filler.size());
}

struct ConnectFailure {
  const char* name;
  std::string url;
  std::string error;
};

TEST(CdpConnection, ConnectFailuresComeUnderTheirContext) {
  // A port where nothing listens: bind one, then let it go.
  int free_port;
  {
    FakeDevTools probe([](FakePeer&) {});
    free_port = probe.port();
  }
  const ConnectFailure cases[] = {
      {"refused", "ws://127.0.0.1:" + std::to_string(free_port) + "/devtools/browser/x",
       "connecting to the browser: Connection refused"},
      {"elsewhere", "ws://10.1.2.3:9222/devtools/browser/x",
       "connecting to the browser: 10.1.2.3 is not on this computer"},
      {"not ws", "http://127.0.0.1:9222/x",
       "connecting to the browser: \"http://127.0.0.1:9222/x\" is not a DevTools WebSocket URL"},
  };
  for (const auto& c : cases) {
    auto connected = test::run_on_workers(runtime(), CdpConnection::connect(c.url));
    ASSERT_FALSE(connected.has_value()) << c.name;
    EXPECT_EQ(connected.error(), c.error) << c.name;
  }
}

TEST(CdpConnection, AHandshakeThatNeverFinishesIsGivenUpOnAtTheLimit) {
  FakeDevTools peer([](FakePeer&) {}, FakeDevTools::Mode::no_handshake);
  // No cancel is passed and the limit is cut to one second; the error text spells out the limit,
  // so the two have to change together.
  auto connected = test::run_on_workers(runtime(), CdpConnection::connect(peer.ws_url(), nullptr, 1s));
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error(), "connecting to the browser: the DevTools handshake did not finish within 1 second");
}

TEST(CdpConnection, AFiredCancelStopsTheConnectAtOnce) {
  FakeDevTools peer([](FakePeer&) {}, FakeDevTools::Mode::no_handshake);
  auto [sender, receiver] = cancel_channel();
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    sender.fire();
  });
  auto connected = test::run_on_workers(runtime(), CdpConnection::connect(peer.ws_url(), &receiver, 60s));
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  later.join();
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error(), "connecting to the browser: cancelled");
}

}  // namespace
}  // namespace kx
