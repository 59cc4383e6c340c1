#pragma once
// What a browser step gives back once it got as far as an end: the DevTools events it recorded
// (masked unless cookie values may be kept), the page's session, the catch URL it was given, how
// it ended, how many events the recorder missed and how many messages were too deep to be read.
// The engine turns it into hops and checks.
//
// Each event is kept as its compact JSON text, not as a parsed tree: a step may record hundreds
// of thousands of them, a tree takes several times the memory of its text, and the events file is
// written from the texts. Readers parse one event at a time, when they need it.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx {

// A recorded event's value, read back from its text (null for a text that is not JSON, which the
// recorder never keeps).
inline nlohmann::json event_value(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

// How a browser step ended.
struct BrowserEndRedirect {
  std::string url;  // the caught request's URL as the browser reported it
  bool operator==(const BrowserEndRedirect&) const = default;
};
struct BrowserEndClosed {
  bool operator==(const BrowserEndClosed&) const = default;
};
struct BrowserEndCancelled {
  bool operator==(const BrowserEndCancelled&) const = default;
};
struct BrowserEndTimedOut {
  bool operator==(const BrowserEndTimedOut&) const = default;
};
using BrowserEnd = std::variant<BrowserEndRedirect, BrowserEndClosed, BrowserEndCancelled, BrowserEndTimedOut>;

// Every field has its default, so that each place that builds an outcome names only what it sets.
struct BrowserOutcome {
  std::vector<std::string> events{};   // every message but command replies, in arrival order, as text
  std::string session_id{};            // the attached page's DevTools session
  std::string catch_url{};             // empty when nothing was intercepted
  BrowserEnd end = BrowserEndClosed{};
  std::uint64_t lost_events = 0;       // feed messages the recorder fell too far behind to see
  std::uint64_t started_ms = 0;        // the driver's start time, handed through
  // Messages the connection dropped unread for nesting deeper than the reader takes: lost too, for
  // another reason than lost_events.
  std::uint64_t dropped_messages = 0;
};

}  // namespace kx
