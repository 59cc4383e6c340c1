#include "browser/browser_step.hpp"

#include <array>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "browser/process.hpp"
#include "mask/mask.hpp"
#include "model/json_io.hpp"
#include "protocol/catch_url.hpp"
#include "util/base64.hpp"
#include "util/latch.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json copy_or_null(const Json* value) { return value ? *value : Json(nullptr); }

// The target id of the first target of type "page" (any JSON value, null when it has none); none
// when the list holds no page.
std::optional<Json> page_target_id(const Json& targets) {
  const Json* infos = find(targets, "targetInfos");
  if (infos == nullptr || !infos->is_array()) return std::nullopt;
  for (const auto& info : *infos) {
    const Json* type = find(info, "type");
    if (type && type->is_string() && type->get_ref<const std::string&>() == "page")
      return copy_or_null(find(info, "targetId"));
  }
  return std::nullopt;
}

unsigned random_start() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, 3)(rng);
}

}  // namespace

Json capture_answer(Json request_id) {
  static const std::string body = base64_encode(kCapturePage);
  Json headers = Json::array({Json{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}},
                              Json{{"name", "Referrer-Policy"}, {"value", "no-referrer"}}});
  return Json{{"requestId", std::move(request_id)},
              {"responseCode", 200},
              {"responseHeaders", std::move(headers)},
              {"body", body}};
}

std::string escape_url_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  out += '*';
  return out;
}

Task<void> catch_redirect_task(CdpConnection connection, std::string session_id, std::string catch_url,
                               OneShotSender<std::string> caught, QueueReceiver<Json> paused) {
  while (auto message = co_await paused.receive()) {
    const Json* params = find(*message, "params");
    Json request_id = copy_or_null(params ? find(*params, "requestId") : nullptr);
    const Json* request = params ? find(*params, "request") : nullptr;
    const Json* url_value = request ? find(*request, "url") : nullptr;
    std::string url = url_value && url_value->is_string() ? url_value->get<std::string>() : std::string();

    if (matches_catch_url(url, catch_url)) {
      Json fulfil = capture_answer(std::move(request_id));
      co_await connection.call(std::string("Fetch.fulfillRequest"), std::move(fulfil), session_id);
      // Only the first caught request is reported; the page has been answered by now.
      if (!caught.sent()) caught.send(std::move(url));
    } else {
      Json params_out = Json::object();
      params_out["requestId"] = std::move(request_id);
      co_await connection.call(std::string("Fetch.continueRequest"), std::move(params_out), session_id);
    }
  }
}

std::vector<std::string> EventLog::take() {
  std::lock_guard lock(mutex);
  taken = true;
  return std::exchange(events, {});
}

Task<void> record_events_task(std::chrono::steady_clock::time_point start, BroadcastReceiver<Json> subscription,
                              std::shared_ptr<EventLog> log, std::shared_ptr<std::atomic<std::uint64_t>> lost,
                              bool keep_cookie_values, std::function<Task<void>()> gate) {
  if (gate) co_await gate();
  for (;;) {
    auto item = co_await subscription.receive();
    if (auto* lagged = std::get_if<BroadcastLagged>(&item)) {
      lost->fetch_add(lagged->missed);
      continue;
    }
    if (std::holds_alternative<BroadcastClosed>(item)) co_return;
    Json message = *std::get<std::shared_ptr<const Json>>(item);
    if (!keep_cookie_values) message = mask_cdp_event(std::move(message));
    // The browser sends objects only; anything else has nowhere to carry its stamp.
    if (!message.is_object()) continue;
    auto elapsed = std::chrono::steady_clock::now() - start;
    message["kestrelix_ms"] =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    std::string text = json::to_compact(message);
    std::lock_guard lock(log->mutex);
    if (log->taken) co_return;
    log->events.push_back(std::move(text));
  }
}

namespace {

// A browser that runs, with its DevTools connection, recorded from before its first command and,
// once attached, the session of its page. The recorder holds the log and the count too.
struct OpenBrowser {
  OpenBrowser(BrowserProcess p, CdpConnection c) : process(std::move(p)), connection(std::move(c)) {}

  BrowserProcess process;
  CdpConnection connection;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<std::atomic<std::uint64_t>> lost = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::string session_id;

  // The outcome of an end, with what the recorder holds by now, taken from it, and the messages
  // too deep to be read. The catch URL and the start time are the caller's to fill in.
  BrowserOutcome ended(BrowserEnd end) {
    return BrowserOutcome{.events = log->take(),
                          .session_id = session_id,
                          .end = std::move(end),
                          .lost_events = lost->load(),
                          .dropped_messages = connection.dropped_messages()};
  }
};

// The step ended before its wait, cancelled: its outcome, with what was recorded by then.
struct EndedEarly {
  BrowserOutcome outcome;
};

// The browser was not usable: why.
struct Failed {
  std::string text;
};

// How a stage before the wait went: it reached what the next stage needs (the open browser, the
// armed catcher), or the step ended early with its outcome, or it failed.
template <class Reached>
using Stage = std::variant<Reached, EndedEarly, Failed>;

EndedEarly cancelled_without_page() { return EndedEarly{BrowserOutcome{.end = BrowserEndCancelled{}}}; }

std::string why(const TextResult<Json>& result) { return result ? std::string() : result.error(); }

// Closes the browser with its connection and ends the step early: cancelled (with the events so
// far, none before a page was attached), or failed with the text given.
template <class Reached>
Task<Stage<Reached>> stop_early(OpenBrowser& browser, const CancelReceiver& cancel, std::string failure) {
  co_await close_browser(std::move(browser.process), &browser.connection);
  if (!cancel.cancelled()) co_return Failed{std::move(failure)};
  BrowserOutcome outcome = browser.ended(BrowserEndCancelled{});
  // Before a page was attached, no event belongs to the step.
  if (browser.session_id.empty()) outcome.events.clear();
  co_return EndedEarly{std::move(outcome)};
}

// Launches the browser, connects to it, starts the recorder before the first command (so that it
// sees every event), and attaches to a page with its network and page events on. A cancel stops
// each of these where it is.
Task<Stage<OpenBrowser>> launch_record_and_attach(std::filesystem::path exe, const CancelReceiver& cancel,
                                                  bool keep_cookie_values, BrowserStepSeams& seams,
                                                  std::optional<CancelReceiver> ending) {
  // A cancel stops the wait for the DevTools port (the launch has then removed it all).
  auto launched = co_await launch_browser(exe, &cancel, std::move(ending));
  if (!launched) {
    if (cancel.cancelled()) co_return cancelled_without_page();
    co_return Failed{launched.error()};
  }
  auto connected = co_await CdpConnection::connect(launched->ws_url, &cancel, seams.connect_limit);
  if (cancel.cancelled()) {
    co_await kill_browser(std::move(*launched));
    co_return cancelled_without_page();
  }
  if (!connected) {
    co_await close_browser(std::move(*launched), nullptr);
    co_return Failed{connected.error()};
  }
  OpenBrowser browser{std::move(*launched), std::move(*connected)};

  asio::co_spawn(co_await asio::this_coro::executor,
                 record_events_task(std::chrono::steady_clock::now(), browser.connection.subscribe(), browser.log,
                                    browser.lost, keep_cookie_values, std::move(seams.record_gate)),
                 asio::detached);

  const CallLimits limits{kCdpCallLimit, &cancel};
  CdpConnection& connection = browser.connection;
  auto targets = co_await connection.call(std::string("Target.getTargets"), Json::object(), std::nullopt, limits);
  if (!targets || cancel.cancelled()) co_return co_await stop_early<OpenBrowser>(browser, cancel, why(targets));
  std::optional<Json> page = page_target_id(*targets);
  Json target_id = page ? std::move(*page) : Json();
  if (!page) {
    Json blank = Json::object();
    blank["url"] = "about:blank";
    auto created = co_await connection.call(std::string("Target.createTarget"), std::move(blank), std::nullopt, limits);
    if (!created || cancel.cancelled()) co_return co_await stop_early<OpenBrowser>(browser, cancel, why(created));
    target_id = copy_or_null(find(*created, "targetId"));
  }
  Json attach = Json::object();
  attach["targetId"] = std::move(target_id);
  attach["flatten"] = true;
  auto attached =
      co_await connection.call(std::string("Target.attachToTarget"), std::move(attach), std::nullopt, limits);
  if (!attached || cancel.cancelled()) co_return co_await stop_early<OpenBrowser>(browser, cancel, why(attached));
  const Json* session = find(*attached, "sessionId");
  if (session == nullptr || !session->is_string())
    co_return co_await stop_early<OpenBrowser>(browser, cancel, std::string(kNoSession));
  browser.session_id = session->get<std::string>();

  static constexpr std::array<std::string_view, 2> kEnables = {"Network.enable", "Page.enable"};
  for (std::string_view method : kEnables) {
    auto enabled = co_await connection.call(std::string(method), Json::object(), browser.session_id, limits);
    if (!enabled || cancel.cancelled()) co_return co_await stop_early<OpenBrowser>(browser, cancel, why(enabled));
  }
  co_return std::move(browser);
}

// The caught-URL channel's receiving end, and its sending end while no catcher holds it (the
// caught-URL branch then never completes).
struct Catcher {
  std::shared_ptr<Latch<std::optional<std::string>>> caught;
  std::optional<OneShotSender<std::string>> kept_sender;
};

// Pauses the requests the catch URL matches (when there is one), starts the catcher, which
// answers every paused request from now on, and lets the page load the step's URL.
Task<Stage<Catcher>> arm_catcher_and_navigate(OpenBrowser& browser, const std::string& catch_url,
                                              const std::string& open_url, const CancelReceiver& cancel) {
  const CallLimits limits{kCdpCallLimit, &cancel};
  CdpConnection& connection = browser.connection;
  if (!catch_url.empty()) {
    Json pattern = Json::object();
    pattern["urlPattern"] = escape_url_pattern(catch_url);
    pattern["requestStage"] = "Request";
    Json fetch = Json::object();
    fetch["patterns"] = Json::array();
    fetch["patterns"].push_back(std::move(pattern));
    auto enabled = co_await connection.call(std::string("Fetch.enable"), std::move(fetch), browser.session_id, limits);
    if (!enabled || cancel.cancelled()) co_return co_await stop_early<Catcher>(browser, cancel, why(enabled));
  }

  auto [caught_sender, caught] = one_shot<std::string>();
  Catcher catcher{std::move(caught), std::nullopt};
  if (auto paused = connection.take_paused_requests()) {
    asio::co_spawn(co_await asio::this_coro::executor,
                   catch_redirect_task(connection, browser.session_id, catch_url, std::move(caught_sender),
                                       std::move(*paused)),
                   asio::detached);
  } else {
    catcher.kept_sender.emplace(std::move(caught_sender));
  }

  Json navigate = Json::object();
  navigate["url"] = open_url;
  auto navigated =
      co_await connection.call(std::string("Page.navigate"), std::move(navigate), browser.session_id, limits);
  if (!navigated || cancel.cancelled()) co_return co_await stop_early<Catcher>(browser, cancel, why(navigated));
  co_return std::move(catcher);
}

// Waits for the first end (the caught redirect, the browser's exit, a cancel or the time-out)
// and closes the browser as that end asks. The branches are armed from a random one on, so that
// of several ready at once none is always the loser.
Task<BrowserEnd> wait_for_first_end_and_close(OpenBrowser& browser, Catcher& catcher, const CancelReceiver& cancel,
                                              const BrowserStepSeams& seams) {
  auto race = std::make_shared<Latch<BrowserEnd>>();
  asio::steady_timer timer(co_await asio::this_coro::executor, seams.wait);
  ChildProcess& child = browser.process.child;
  std::array<std::function<void()>, 4> branches = {
      [&] {
        catcher.caught->when_set([race](const std::optional<std::string>& url) {
          race->set(url ? BrowserEnd{BrowserEndRedirect{*url}} : BrowserEnd{BrowserEndClosed{}});
        });
      },
      [&] {
        if (child.try_wait())
          race->set(BrowserEndClosed{});
        else
          child.watch_exit([race] { race->set(BrowserEndClosed{}); });
      },
      [&] {
        cancel.when_cancelled([weak = std::weak_ptr<Latch<BrowserEnd>>(race)] {
          if (auto r = weak.lock()) r->set(BrowserEndCancelled{});
        });
      },
      [&] {
        timer.async_wait([race](boost::system::error_code ec) {
          if (!ec) race->set(BrowserEndTimedOut{});
        });
      },
  };
  unsigned first = random_start();
  for (unsigned i = 0; i < branches.size(); ++i) branches[(first + i) % branches.size()]();
  BrowserEnd end = co_await race->wait();
  timer.cancel();
  child.stop_watching();

  // A caught redirect leaves the capture page up for a moment; a browser that closed itself is
  // sent nothing.
  if (std::holds_alternative<BrowserEndRedirect>(end)) {
    if (seams.linger.count() > 0) co_await sleep_unless_cancelled(seams.linger, browser.process.program_end());
    co_await close_browser(std::move(browser.process), &browser.connection);
  } else if (std::holds_alternative<BrowserEndClosed>(end)) {
    co_await close_browser(std::move(browser.process), nullptr);
  } else {
    co_await close_browser(std::move(browser.process), &browser.connection);
  }
  co_return end;
}

}  // namespace

Task<TextResult<BrowserOutcome>> run_browser_step(std::filesystem::path exe, std::string open_url,
                                                  std::string catch_url, CancelReceiver cancel,
                                                  std::uint64_t started_ms, bool keep_cookie_values,
                                                  BrowserStepSeams seams, std::optional<CancelReceiver> ending) {
  // Every outcome carries the catch URL it was given and the driver's start time.
  auto handed_through = [&](BrowserOutcome outcome) -> TextResult<BrowserOutcome> {
    outcome.catch_url = catch_url;
    outcome.started_ms = started_ms;
    return outcome;
  };
  // A stage that did not reach what the next one needs ends the step here.
  auto ended_early = [&]<class Reached>(Stage<Reached> stage) -> TextResult<BrowserOutcome> {
    if (auto* ended = std::get_if<EndedEarly>(&stage)) return handed_through(std::move(ended->outcome));
    return fail(std::get<Failed>(stage).text);
  };
  Stage<OpenBrowser> launched =
      co_await launch_record_and_attach(std::move(exe), cancel, keep_cookie_values, seams, std::move(ending));
  auto* browser = std::get_if<OpenBrowser>(&launched);
  if (browser == nullptr) co_return ended_early(std::move(launched));
  Stage<Catcher> armed = co_await arm_catcher_and_navigate(*browser, catch_url, open_url, cancel);
  auto* catcher = std::get_if<Catcher>(&armed);
  if (catcher == nullptr) co_return ended_early(std::move(armed));
  BrowserEnd end = co_await wait_for_first_end_and_close(*browser, *catcher, cancel, seams);
  co_return handed_through(browser->ended(std::move(end)));
}

}  // namespace kx
