#pragma once
// The browser step: one front-channel request carried out in a real browser. It launches a
// browser on a throw-away profile, connects over DevTools, attaches to a page, records every
// event the browser reports (masked unless cookie values may be kept), lets the page load the
// step's URL, catches the provider's redirect back to the client before it leaves the browser,
// answers it with a local capture page, and ends on the caught redirect, the browser's exit, a
// cancellation or the time-out. Every path that got a browser running closes it and removes its
// profile before the step returns.
//
// The step holds no thread while it waits: it runs on the run time and suspends. The redirect
// catcher and the event recorder are detached tasks of their own; they end by themselves once
// the browser's DevTools connection has closed, and touch only what they share by reference
// count, so they may outlive the step.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/broadcast.hpp"
#include "browser/cdp_connection.hpp"
#include "browser/channels.hpp"
#include "browser/outcome.hpp"
#include "util/cancel.hpp"
#include "util/one_shot.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace kx {

// Served in place of a caught redirect: 350 bytes of UTF-8. Its empty icon keeps the browser from
// asking the client's origin for one.
inline constexpr std::string_view kCapturePage =
    "<!doctype html><meta charset='utf-8'><title>Caught by Kestrelix</title><link rel=\"icon\" "
    "href=\"data:,\"><body style='font:16px "
    "system-ui;padding:3em;max-width:36em;margin:auto;color:#1a1d23'><h1 style='font-size:1.4em'>Kestrelix "
    "caught the redirect</h1><p>It never left this browser. This window closes by itself; the step's result "
    "is in Kestrelix.</p>";

inline constexpr std::string_view kNoSession = "the browser gave no session";

// The parameters of "Fetch.fulfillRequest" that answer one paused request with the capture page.
// The answer names no referrer, so nothing the page might still load carries the caught URL.
nlohmann::json capture_answer(nlohmann::json request_id);

// The DevTools URL pattern that matches every URL beginning with text.
std::string escape_url_pattern(std::string_view text);

// The step's recorded events as texts, shared by the step and its recorder until the step takes
// them: the recorder then stores nothing more and ends.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> events;
  bool taken = false;

  // The events recorded so far, moved out; the recorder stores nothing after.
  std::vector<std::string> take();
};

// The step's times, and the recorder's gate. The defaults are the product's; only tests give
// others, through the step's caller (the application state holds the ones send_step uses).
struct BrowserStepSeams {
  std::chrono::milliseconds wait = std::chrono::seconds(600);        // the wait for an end
  std::chrono::milliseconds linger = std::chrono::milliseconds(1500);  // the capture page's pause
  std::chrono::milliseconds connect_limit = kCdpConnectLimit;
  // Awaited once by the recorder before it takes its first event: a test holds the recorder back
  // with it until the feed has overflowed.
  std::function<Task<void>()> record_gate;
};

// Carries the step out; an error text only when the browser was not usable (before the wait).
// A cancel fired while the browser starts, connects or is prepared ends the step cancelled
// without navigating: the browser is closed and the events recorded so far kept. Once `ending`
// (the program's end) has fired, the browser is killed at once wherever the step closes it.
Task<TextResult<BrowserOutcome>> run_browser_step(std::filesystem::path exe, std::string open_url,
                                                  std::string catch_url, CancelReceiver cancel,
                                                  std::uint64_t started_ms, bool keep_cookie_values,
                                                  BrowserStepSeams seams = {},
                                                  std::optional<CancelReceiver> ending = std::nullopt);

// Answers every paused request, one at a time: those the catch rule matches with the capture page
// (the first one's URL is sent to the step), the others continued unchanged. Ends, closing the
// caught-URL channel when unused, once the paused-request queue closes.
Task<void> catch_redirect_task(CdpConnection connection, std::string session_id, std::string catch_url,
                               OneShotSender<std::string> caught, QueueReceiver<nlohmann::json> paused);

// Stores every event of the feed as its compact text, masked unless keep_cookie_values, stamped
// with "kestrelix_ms"; counts the events it fell too far behind to see. Ends when the feed closes
// or the step has taken the log. A gate, when given, is awaited before the first event is taken.
Task<void> record_events_task(std::chrono::steady_clock::time_point start,
                              BroadcastReceiver<nlohmann::json> subscription, std::shared_ptr<EventLog> log,
                              std::shared_ptr<std::atomic<std::uint64_t>> lost, bool keep_cookie_values,
                              std::function<Task<void>()> gate = {});

}  // namespace kx
