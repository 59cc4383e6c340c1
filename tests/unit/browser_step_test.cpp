// The browser step on its own: against real headless Chromium (interception and the catch rule in
// a real browser) and against the fake browser (what a browser may send, the commands the step
// sends, masking of what it records). After every test no process of the test's temporary
// folder, no profile folder and no zombie is left.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <nlohmann/json.hpp>

#include "browser/browser_step.hpp"
#include "browser_env.hpp"
#include "mask/mask.hpp"
#include "node_process.hpp"
#include "test_provider.hpp"
#include "util/base64.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Runtime& runtime() {
  static Runtime rt{4, 1};
  return rt;
}

std::vector<Json> read_log(const fs::path& p) {
  std::vector<Json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

// The recorded events, read back from their texts.
std::vector<Json> values(const std::vector<std::string>& events) {
  std::vector<Json> out;
  for (const auto& text : events) out.push_back(event_value(text));
  return out;
}

// The requests the fake received, parsed, in order.
std::vector<Json> requests_in(const std::vector<Json>& log) {
  std::vector<Json> out;
  for (const auto& line : log)
    if (line.contains("raw")) out.push_back(Json::parse(line["raw"].get<std::string>()));
  return out;
}

// The wait of a step that must end otherwise: long enough that only a fault lets it run out on a
// busy machine, and short of the test's own time limit, so that a step that waits in vain still
// ends, closes its browser and fails the test.
constexpr auto kLongWait = 60s;

class BrowserStepTest : public test::BrowserWorldTest {
 protected:
  BrowserStepTest() {
    seams_.linger = 0ms;
    seams_.wait = kLongWait;
  }

  // The wait of a step whose end is the time-out.
  void short_wait() { seams_.wait = 2s; }
  // The snapshot does not wait for the recorder: the capture page's pause gives it the time to
  // store what came just before the redirect.
  void production_linger() { seams_.linger = BrowserStepSeams{}.linger; }

  TextResult<BrowserOutcome> step(const fs::path& exe, std::string open_url, std::string catch_url,
                                  bool keep_cookie_values = false) {
    auto [sender, receiver] = cancel_channel();
    return test::run_on_workers(runtime(), run_browser_step(exe, std::move(open_url), std::move(catch_url),
                                                            receiver, 1234, keep_cookie_values, seams_));
  }
  BrowserStepSeams seams_;
  void use_fake(const std::string& scenario) {
    world_.env().set("KX_FAKE_SCENARIO", scenario);
    world_.env().set("KX_FAKE_LOG", log_path().string());
  }
  fs::path log_path() const { return world_.tmp() / "fake.log"; }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : requests_in(read_log(log_path()))) out.push_back(r["method"]);
    return out;
  }
};

TEST(BrowserStepParts, TheCapturePageAndTheUrlPattern) {
  // The empty icon right after the title, and the page's other bytes as they were.
  const std::string_view icon = "<link rel=\"icon\" href=\"data:,\">";
  const std::size_t title_end = kCapturePage.find("</title>") + 8;
  EXPECT_EQ(kCapturePage.substr(title_end, icon.size()), icon);
  std::string without(kCapturePage);
  without.erase(title_end, icon.size());
  EXPECT_EQ(without,
            "<!doctype html><meta charset='utf-8'><title>Caught by Kestrelix</title><body style='font:16px "
            "system-ui;padding:3em;max-width:36em;margin:auto;color:#1a1d23'><h1 style='font-size:1.4em'>Kestrelix "
            "caught the redirect</h1><p>It never left this browser. This window closes by itself; the step's result "
            "is in Kestrelix.</p>");
  EXPECT_EQ(escape_url_pattern(""), "*");
  EXPECT_EQ(escape_url_pattern("http://127.0.0.1:1/cb"), "http://127.0.0.1:1/cb*");
  EXPECT_EQ(escape_url_pattern("a*b?c\\d"), "a\\*b\\?c\\\\d*");
  EXPECT_EQ(escape_url_pattern("https://r\xC3\xA9/cb"), "https://r\xC3\xA9/cb*");
}

TEST_F(BrowserStepTest, ChromiumIsCaughtAtTheCatchUrlAndTheCapturePageServed) {
  auto outcome = step(test::headless_chromium(), "http://127.0.0.1:9/cb?code=abc&state=xyz#frag",
                      "http://127.0.0.1:9/cb");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // The browser reports the URL without its fragment.
  EXPECT_EQ(outcome->end, BrowserEnd(BrowserEndRedirect{"http://127.0.0.1:9/cb?code=abc&state=xyz"}));
  EXPECT_FALSE(outcome->session_id.empty());
  EXPECT_EQ(outcome->catch_url, "http://127.0.0.1:9/cb");
  EXPECT_EQ(outcome->started_ms, 1234u);
  EXPECT_EQ(outcome->lost_events, 0u);
  bool paused = false;
  for (const auto& e : values(outcome->events)) {
    EXPECT_TRUE(e["kestrelix_ms"].is_number_unsigned());
    paused |= e.value("method", "") == "Fetch.requestPaused";
  }
  EXPECT_TRUE(paused);
}

// A listener on a port of 127.0.0.1 that keeps what every connection sends it, as a client under
// test listening at its redirect URI would.
class PortListener {
 public:
  PortListener() {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        std::lock_guard lock(mutex_);
        ++connections_;
        sockets_.push_back(std::move(socket));
        readers_.emplace_back([this, s = &sockets_.back()] {
          char buffer[4096];
          boost::system::error_code read_ec;
          for (std::size_t n; (n = s->read_some(boost::asio::buffer(buffer), read_ec)) > 0 && !read_ec;) {
            std::lock_guard inner(mutex_);
            received_.append(buffer, n);
          }
        });
      }
    });
  }
  ~PortListener() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) ::shutdown(s.native_handle(), SHUT_RDWR);
    }
    for (auto& r : readers_) r.join();
  }
  int port() const { return port_; }
  // The bytes that reached the port so far, every connection's in one text.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  mutable std::mutex mutex_;
  int connections_ = 0;
  std::string received_;
  std::list<boost::asio::ip::tcp::socket> sockets_;
  std::list<std::thread> readers_;
  std::thread thread_;
};

// Once the redirect is caught and answered, the browser asks the client's origin for nothing: no
// icon, no Referer carrying the code. A real client listens at the redirect URI's port throughout,
// the capture page shown for its whole pause. (Without the page's empty icon and the answer's
// referrer policy the browser asks for /favicon.ico with the caught URL as its Referer.)
TEST_F(BrowserStepTest, NothingOfTheCaughtRedirectReachesTheClientsPort) {
  production_linger();
  PortListener client;
  const std::string redirect = "http://127.0.0.1:" + std::to_string(client.port()) + "/cb";
  auto outcome = step(test::headless_chromium(), redirect + "?code=the-code&state=the-state", redirect);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end, BrowserEnd(BrowserEndRedirect{redirect + "?code=the-code&state=the-state"}));
  // The browser may open a connection ahead of a navigation (it did two here); no request comes
  // over it.
  EXPECT_EQ(client.received(), "") << client.connections() << " connections";
}

// With HOME and the XDG base folders on an empty folder, a real browser leaves nothing there: not
// after a caught redirect, nor a cancelled step, nor a launch that failed (Chromium with a window
// and no display to open it on).
TEST_F(BrowserStepTest, NothingOfTheBrowserIsLeftUnderTheUsersHome) {
  const fs::path home = world_.tmp() / "home";
  fs::create_directories(home);
  world_.env().set("HOME", home.string());
  world_.env().set("XDG_CONFIG_HOME", (home / ".config").string());
  world_.env().set("XDG_CACHE_HOME", (home / ".cache").string());
  world_.env().set("XDG_DATA_HOME", (home / ".local/share").string());
  world_.env().set("XDG_STATE_HOME", (home / ".local/state").string());
  // What a step left there; emptied again, so that each step answers for itself.
  auto left = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(home)) out += e.path().string() + "; ";
    for (const auto& e : fs::directory_iterator(home)) fs::remove_all(e.path());
    return out;
  };

  auto caught = step(test::headless_chromium(), "http://127.0.0.1:9/cb?code=abc", "http://127.0.0.1:9/cb");
  ASSERT_TRUE(caught.has_value()) << caught.error();
  EXPECT_EQ(caught->end, BrowserEnd(BrowserEndRedirect{"http://127.0.0.1:9/cb?code=abc"}));
  EXPECT_EQ(left(), "") << "after a caught redirect";

  auto pages = test::NodeProcess::start(test::source_dir() + "/tests/support/browser_pages.mjs");
  ASSERT_TRUE(pages.has_value()) << pages.error();
  std::string base = "http://127.0.0.1:" + std::to_string(pages->ready().at("port").get<int>());
  auto hangs = [&] { return std::stoi(test::http_request("GET", base + "/seen?what=hang").value().body); };
  const int before = hangs();
  auto [sender, receiver] = cancel_channel();
  auto pending = asio::co_spawn(runtime().executor(),
                                test::as_optional(run_browser_step(test::headless_chromium(), base + "/hang",
                                                                   "http://127.0.0.1:9/cb", receiver, 1, false,
                                                                   seams_)),
                                asio::use_future);
  for (int i = 0; i < 1200 && hangs() == before; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GT(hangs(), before);
  sender.fire();
  auto cancelled = pending.get();
  ASSERT_TRUE(cancelled && cancelled->has_value());
  EXPECT_EQ((*cancelled)->end, BrowserEnd(BrowserEndCancelled{}));
  EXPECT_EQ(left(), "") << "after a cancelled step";

  world_.env().unset("DISPLAY");
  world_.env().unset("WAYLAND_DISPLAY");
  auto failed = step("/usr/bin/chromium", "http://127.0.0.1:9/cb?code=abc", "http://127.0.0.1:9/cb");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("the browser exited as soon as it started")) << failed.error();
  EXPECT_EQ(left(), "") << "after a launch that failed";
}

// A URL that only goes on from the catch URL with another letter is paused by the pattern and
// then sent on unchanged; the page loads, nothing is caught, and the wait runs out.
TEST_F(BrowserStepTest, ChromiumSendsOnWhatOnlyBeginsWithTheCatchUrl) {
  short_wait();
  auto pages = test::NodeProcess::start(test::source_dir() + "/tests/support/browser_pages.mjs");
  ASSERT_TRUE(pages.has_value()) << pages.error();
  std::string base = "http://127.0.0.1:" + std::to_string(pages->ready().at("port").get<int>());
  auto outcome = step(test::headless_chromium(), base + "/stay", base + "/sta");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end, BrowserEnd(BrowserEndTimedOut{}));
  bool continued = false, loaded = false;
  for (const auto& e : values(outcome->events)) {
    std::string m = e.value("method", "");
    if (m == "Fetch.requestPaused") continued |= e["params"]["request"]["url"] == base + "/stay";
    if (m == "Network.responseReceived") loaded |= e["params"]["response"]["status"] == 200;
  }
  EXPECT_TRUE(continued);
  EXPECT_TRUE(loaded);
}

TEST_F(BrowserStepTest, WhatABrowserMaySendIsDroppedOrKeptAndTheStepEndsOnItsRedirect) {
  production_linger();
  use_fake("redirect");
  world_.env().set("KX_FAKE_BIG", "1");
  world_.env().set("KX_FAKE_CATCH", "http://127.0.0.1:1/cb");
  auto outcome = step(test::fake_browser(), "http://provider.test/auth?x=1", "http://127.0.0.1:1/cb");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end, BrowserEnd(BrowserEndRedirect{"http://127.0.0.1:1/cb?code=fake-code&state=s"}));
  EXPECT_EQ(outcome->session_id, "session-1");

  // Text that is not JSON, the binary frame and the reply nobody waited for are gone; the event of
  // another session and the one of 50 MB are kept, stamped.
  std::vector<std::string> seen;
  std::size_t big = 0;
  for (const auto& e : values(outcome->events)) {
    seen.push_back(e.value("method", "?") + "@" + e.value("sessionId", "-"));
    if (e.value("method", "") == "Network.dataReceived") big = e["params"]["filler"].get_ref<const std::string&>().size();
    EXPECT_TRUE(e.contains("kestrelix_ms"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Network.requestWillBeSent@session-2", "Network.dataReceived@session-1",
                                            "Network.requestWillBeSentExtraInfo@session-1",
                                            "Fetch.requestPaused@session-1", "Fetch.requestPaused@session-1",
                                            "Fetch.requestPaused@session-1"}));
  EXPECT_EQ(big, std::size_t{50} << 20);

  // The commands, in order, with the page's session where they need one: the reload of the
  // redirect gets the capture page again (the outcome keeps the first URL), the request that only
  // begins with the catch URL is sent on.
  auto sent = requests_in(read_log(log_path()));
  std::vector<std::string> order;
  for (const auto& r : sent) order.push_back(r["method"].get<std::string>() + (r.contains("sessionId") ? "@s" : ""));
  ASSERT_EQ(order, (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Network.enable@s",
                                             "Page.enable@s", "Fetch.enable@s", "Page.navigate@s",
                                             "Fetch.fulfillRequest@s", "Fetch.fulfillRequest@s",
                                             "Fetch.continueRequest@s", "Browser.close"}));
  EXPECT_EQ(sent[7]["params"]["requestId"], "interception-2");
  EXPECT_EQ(sent[8]["params"], (Json{{"requestId", "interception-3"}}));
  EXPECT_EQ(sent[1]["params"], (Json{{"targetId", "page-1"}, {"flatten", true}}));
  EXPECT_EQ(sent[4]["params"],
            (Json{{"patterns", {{{"urlPattern", "http://127.0.0.1:1/cb*"}, {"requestStage", "Request"}}}}}));
  EXPECT_EQ(sent[5]["params"], (Json{{"url", "http://provider.test/auth?x=1"}}));
  EXPECT_EQ(sent[6]["params"],
            (Json{{"requestId", "interception-1"},
                  {"responseCode", 200},
                  {"responseHeaders",
                   {{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}},
                    {{"name", "Referrer-Policy"}, {"value", "no-referrer"}}}},
                  {"body", base64_encode(kCapturePage)}}));
}

// A peer that nests its messages deeper than the reader takes, and floods them: each is dropped
// unread and counted apart from the events the recorder fell behind on; the paused request among
// them stays unanswered, and the step ends on the redirect that follows, as it would.
TEST_F(BrowserStepTest, MessagesNestedTooDeepAreLostCountedAndTheStepEndsByItsOwnRules) {
  production_linger();
  use_fake("deep");
  world_.env().set("KX_FAKE_CATCH", "http://127.0.0.1:1/cb");
  auto outcome = step(test::fake_browser(), "http://provider.test/auth", "http://127.0.0.1:1/cb");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end, BrowserEnd(BrowserEndRedirect{"http://127.0.0.1:1/cb?code=fake-code&state=s"}));
  EXPECT_EQ(outcome->lost_events, 0u);
  EXPECT_EQ(outcome->dropped_messages, 53u);
  std::vector<std::string> kept;
  for (const auto& e : values(outcome->events)) kept.push_back(e.value("method", "?"));
  EXPECT_EQ(kept, (std::vector<std::string>{"Page.deep", "Fetch.requestPaused"}));
  std::vector<std::string> answered;
  for (const auto& r : requests_in(read_log(log_path()))) {
    std::string method = r["method"];
    if (method == "Fetch.fulfillRequest" || method == "Fetch.continueRequest")
      answered.push_back(method + " " + r["params"].value("requestId", "?"));
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"Fetch.fulfillRequest interception-1"}));
}

TEST_F(BrowserStepTest, RecordedEventsAreMaskedUnlessCookieValuesMayBeKept) {
  production_linger();
  use_fake("redirect");
  world_.env().set("KX_FAKE_CATCH", "http://127.0.0.1:1/cb");
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto outcome = step(test::fake_browser(), "http://provider.test/auth", "http://127.0.0.1:1/cb", keep);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const Json* extra = nullptr;
    const std::vector<Json> events = values(outcome->events);
    for (const auto& e : events)
      if (e.value("method", "") == "Network.requestWillBeSentExtraInfo") extra = &e;
    ASSERT_NE(extra, nullptr);
    Json expected = {{"method", "Network.requestWillBeSentExtraInfo"},
                     {"params",
                      {{"requestId", "r1"},
                       {"associatedCookies", Json::array({{{"cookie", {{"name", "sid"}, {"value", "cookie-value-1"}, {"domain", "127.0.0.1"}, {"path", "/"}}},
                                                           {"blockedReasons", Json::array()}}})},
                       {"headers", {{"Cookie", "sid=cookie-value-1"}}}}},
                     {"sessionId", "session-1"}};
    if (!keep) expected = mask_cdp_event(expected);
    expected["kestrelix_ms"] = (*extra)["kestrelix_ms"];
    EXPECT_EQ(*extra, expected);
    EXPECT_EQ(Json(outcome->events).dump().find("cookie-value-1") != std::string::npos, keep);
  }
}

// A flood of more than twice what the feed keeps, never let fall behind: every event is kept, in
// order, as the text of its masked, stamped message, and none counts as lost. Once the step has
// taken the log, the recorder stores nothing more and ends, letting go of the feed.
TEST(EventRecorder, AFloodIsKeptWholeAndTheRecorderEndsOnceItsLogIsTaken) {
  auto message = [](std::size_t i) {
    if (i % 2)
      return Json{{"method", "Page.frameNavigated"}, {"params", {{"n", i}, {"timestamp", 1450.25 + i}}}};
    return Json{{"method", "Network.requestWillBeSent"},
                {"params", {{"requestId", "r" + std::to_string(i)},
                            {"request", {{"url", "http://127.0.0.1:1/a?i=" + std::to_string(i)},
                                         {"headers", {{"Cookie", "sid=value-" + std::to_string(i)}}}}}}},
                {"sessionId", "S"}};
  };
  BroadcastSender<Json> feed(kEventFeedCapacity);
  auto log = std::make_shared<EventLog>();
  auto lost = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto ended = boost::asio::co_spawn(
      runtime().executor(), record_events_task(std::chrono::steady_clock::now(), feed.subscribe(), log, lost, false),
      boost::asio::use_future);
  auto stored = [&] {
    std::lock_guard lock(log->mutex);
    return log->events.size();
  };
  constexpr std::size_t kCount = 2 * kEventFeedCapacity + 1000;
  for (std::size_t i = 0; i < kCount; ++i) {
    while (i - stored() >= kEventFeedCapacity / 2) std::this_thread::yield();
    feed.send(message(i));
  }
  while (stored() < kCount) std::this_thread::yield();

  std::vector<std::string> taken = log->take();
  feed.send(message(kCount));
  EXPECT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(log->events.empty());
  EXPECT_EQ(lost->load(), 0u);
  ASSERT_EQ(taken.size(), kCount);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    Json kept = event_value(taken[i]);
    Json expected = mask_cdp_event(message(i));
    expected["kestrelix_ms"] = kept["kestrelix_ms"];
    if (kept != expected || !kept["kestrelix_ms"].is_number_unsigned()) {
      if (++wrong <= 3) ADD_FAILURE() << i << ": " << taken[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(BrowserStepTest, WithoutACatchUrlNothingIsInterceptedAndTheWaitRunsOut) {
  short_wait();
  use_fake("serve");
  auto outcome = step(test::fake_browser(), "http://provider.test/logout", "");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end, BrowserEnd(BrowserEndTimedOut{}));
  EXPECT_EQ(methods(), (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Network.enable",
                                                 "Page.enable", "Page.navigate", "Browser.close"}));
}

// A browser that goes away while the step prepares its page: the call it left unanswered fails as
// soon as the connection ends, and closing it does not wait for an answer either, so the step
// fails well within the 30 s a call may wait.
TEST_F(BrowserStepTest, ABrowserGoneWhileThePageIsPreparedFailsTheStepAtOnce) {
  use_fake("gone-at-enable");
  const auto started = std::chrono::steady_clock::now();
  auto outcome = step(test::fake_browser(), "http://provider.test/auth", "http://127.0.0.1:1/cb");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Network.enable: no answer");
  EXPECT_EQ(methods(), (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Network.enable"}));
}

TEST_F(BrowserStepTest, WithoutAPageTargetOneIsMadeAndAnAttachWithoutSessionFails) {
  use_fake("no-session");
  auto outcome = step(test::fake_browser(), "http://provider.test/auth", "http://127.0.0.1:1/cb");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "the browser gave no session");
  auto sent = requests_in(read_log(log_path()));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1]["method"], "Target.createTarget");
  EXPECT_EQ(sent[1]["params"], (Json{{"url", "about:blank"}}));
  EXPECT_EQ(sent[2]["params"], (Json{{"targetId", "made-1"}, {"flatten", true}}));
  EXPECT_EQ(sent[3]["method"], "Browser.close");
}

}  // namespace
}  // namespace kx
