#include "steps/event_recorder.hpp"

#include <limits>
#include <unordered_map>
#include <utility>

#include "browser/outcome.hpp"
#include "mask/mask.hpp"
#include "protocol/catch_url.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

// Gives at() something lasting to refer to when a member is missing. Lookups can therefore be
// nested: with no "request" in the params, asking it for "url" gives null again.
const Json kNull;

// A member of an object, or null when the value is not an object or has no such member.
const Json& at(const Json& value, const char* key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

// Nothing is converted: the number 5 gives no text, not "5".
std::optional<std::string> text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A status code: a whole number from 0 to 65535 (200.0 is not one).
std::optional<std::uint16_t> status_of(const Json& value) {
  // The unsigned test comes first because the library counts unsigned numbers as integers too. 302
  // passes, while 70000 and -1 give nothing.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= 65535) return static_cast<std::uint16_t>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
  }
  return std::nullopt;
}

// The recorder's stamp: a signed 64-bit whole number; anything else counts as 0.
std::int64_t stamp_of(const Json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // A larger value would turn negative in the cast, so it counts as 0.
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n) : 0;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

// started_ms plus the stamp, held to the range of a hop's time.
std::int64_t hop_time(std::uint64_t started_ms, std::int64_t stamp) {
  // A start of 1000 and a stamp of 250 give 1250. A start beyond the signed range is cut to its
  // maximum first, and a sum that would overflow stays at the limit instead of wrapping round.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t start = started_ms > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(started_ms);
  std::int64_t sum = 0;
  if (__builtin_add_overflow(start, stamp, &sum)) return stamp > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// Names match in any letter case. These headers carry cookie values in the clear, so header_pairs
// drops them.
bool is_cookie_header(std::string_view name) { return iequals_ascii(name, "cookie") || iequals_ascii(name, "set-cookie"); }

// The end of a hop: its status and response headers from a response record.
void take_response(Hop& hop, const Json& response) {
  // Both fields are overwritten, so the last response given for a hop stands, and one without a
  // valid status clears the earlier status.
  hop.status = status_of(at(response, "status"));
  hop.response_headers = header_pairs(at(response, "headers"));
}

void add_sent_cookies(Hop& hop, const Json& params, bool keep) {
  const Json& cookies = at(params, "associatedCookies");
  if (!cookies.is_array()) return;
  for (const Json& entry : cookies) {
    const Json& cookie = at(entry, "cookie");
    Cookie c;
    c.name = text(at(cookie, "name")).value_or("?");
    c.blocked = blocked_reasons(entry);
    // A single reason is enough to list the cookie as not sent, and then its value is left out
    // even when values are to be kept.
    if (!c.blocked.empty()) {
      hop.cookies_not_sent.push_back(std::move(c));
      continue;
    }
    if (keep) c.value = text(at(cookie, "value")).value_or("");
    hop.cookies_sent.push_back(std::move(c));
  }
}

void add_set_cookies(Hop& hop, const Json& params, bool keep) {
  if (std::optional<std::string> lines = header_value(at(params, "headers"), "set-cookie")) {
    // Several Set-Cookie headers arrive as one text with a line for each. From "a=1\r\nb=2" come
    // the lines "a=1", with its carriage return cut off, and "b=2". A line feed at the very end
    // adds no further cookie.
    std::string_view rest = *lines;
    while (!rest.empty()) {
      std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      hop.cookies_set.push_back(parse_cookie_line(line, keep));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  const Json& blocked = at(params, "blockedCookies");
  if (!blocked.is_array()) return;
  for (const Json& entry : blocked) {
    // Passing false keeps the value of a refused cookie out of the record, whatever the caller
    // asked for.
    Cookie c = parse_cookie_line(text(at(entry, "cookieLine")).value_or("?"), false);
    c.blocked = blocked_reasons(entry);
    hop.cookies_refused.push_back(std::move(c));
  }
}

// An ExtraInfo message kept until every event is read: it may come before or after its hop. Only
// its place is kept; it is read again when it is paired.
struct Deferred {
  std::string request_id;
  std::size_t event;
};

// Pairs the n-th deferred message of a request id with the n-th hop made for it.
template <typename F>
void pair_deferred(const std::vector<Deferred>& deferred, const std::vector<std::string>& events,
                   const std::unordered_map<std::string, std::vector<std::size_t>>& hops_by_request,
                   std::vector<Hop>& hops, F&& apply) {
  std::unordered_map<std::string, std::size_t> seen;
  for (const Deferred& d : deferred) {
    std::size_t n = seen[d.request_id]++;
    auto it = hops_by_request.find(d.request_id);
    if (it == hops_by_request.end() || n >= it->second.size()) continue;
    apply(hops[it->second[n]], at(event_value(events[d.event]), "params"));
  }
}

}  // namespace

std::vector<Hop> record_hops(const std::vector<std::string>& events, std::string_view session_id,
                             std::string_view catch_url, std::uint64_t started_ms, bool keep_cookie_values) {
  std::vector<Hop> hops;
  std::unordered_map<std::string, std::vector<std::size_t>> hops_by_request;
  std::vector<Deferred> sent_extra, received_extra;

  for (std::size_t index = 0; index < events.size(); ++index) {
    const Json event = event_value(events[index]);
    const Json& session = at(event, "sessionId");
    if (!session.is_string() || session.get_ref<const std::string&>() != session_id) continue;
    const Json& method_value = at(event, "method");
    if (!method_value.is_string()) continue;
    const std::string& method = method_value.get_ref<const std::string&>();
    const Json& params = at(event, "params");
    std::string request_id = text(at(params, "requestId")).value_or("");
    auto known = hops_by_request.find(request_id);
    Hop* last = known == hops_by_request.end() ? nullptr : &hops[known->second.back()];

    if (method == "Network.requestWillBeSent") {
      if (last && params.contains("redirectResponse")) {
        const Json& redirect = params["redirectResponse"];
        take_response(*last, redirect);
        last->location = header_value(at(redirect, "headers"), "location");
      }
      const Json& request = at(params, "request");
      Hop hop;
      hop.lane = Lane::front;
      hop.kind = text(at(params, "type")).value_or("Other");
      hop.method = text(at(request, "method")).value_or("");
      hop.url = text(at(request, "url")).value_or("");
      if (auto body = text(at(request, "postData"))) hop.body = mask_post_data(*body);
      hop.caught = matches_catch_url(hop.url, catch_url);
      hop.at = hop_time(started_ms, stamp_of(at(event, "kestrelix_ms")));
      hop.request_headers = header_pairs(at(request, "headers"));
      hops_by_request[request_id].push_back(hops.size());
      hops.push_back(std::move(hop));
    } else if (method == "Network.responseReceived") {
      if (last) take_response(*last, at(params, "response"));
    } else if (method == "Network.loadingFailed") {
      if (last) last->error = text(at(params, "errorText"));
    } else if (method == "Network.requestWillBeSentExtraInfo") {
      sent_extra.push_back({std::move(request_id), index});
    } else if (method == "Network.responseReceivedExtraInfo") {
      received_extra.push_back({std::move(request_id), index});
    }
  }

  pair_deferred(sent_extra, events, hops_by_request, hops,
                [&](Hop& hop, const Json& params) { add_sent_cookies(hop, params, keep_cookie_values); });
  pair_deferred(received_extra, events, hops_by_request, hops,
                [&](Hop& hop, const Json& params) { add_set_cookies(hop, params, keep_cookie_values); });
  return hops;
}

// A masked header keeps its name, so the reader still sees that it was there. A value that is not
// text is recorded as empty.
std::vector<HeaderPair> header_pairs(const Json& headers) {
  std::vector<HeaderPair> pairs;
  if (!headers.is_object()) return pairs;
  for (const auto& [name, value] : headers.items()) {
    if (is_cookie_header(name)) continue;
    if (is_secret_name(name)) pairs.emplace_back(name, std::string(kMask));
    else pairs.emplace_back(name, text(value).value_or(""));
  }
  return pairs;
}

// The first name that matches ends the search, even when its value is not text and gives nothing.
std::optional<std::string> header_value(const Json& headers, std::string_view name) {
  if (!headers.is_object()) return std::nullopt;
  for (const auto& [key, value] : headers.items())
    if (iequals_ascii(key, name)) return text(value);
  return std::nullopt;
}

// An empty list means the cookie was not blocked, which add_sent_cookies relies on. Reasons that
// are not texts are skipped.
std::vector<std::string> blocked_reasons(const Json& entry) {
  std::vector<std::string> reasons;
  const Json& list = at(entry, "blockedReasons");
  if (!list.is_array()) return reasons;
  for (const Json& reason : list)
    if (reason.is_string()) reasons.push_back(reason.get<std::string>());
  return reasons;
}

// From "sid=abc; Path=/; Expires=Wed" come the name "sid" and the one attribute "Path=/"; the
// value "abc" is recorded only when keep_value is set.
Cookie parse_cookie_line(std::string_view line, bool keep_value) {
  Cookie cookie;
  std::size_t semi = line.find(';');
  std::string_view first = trim(line.substr(0, semi));
  std::string value;
  // Split at the first equals sign, so a value may contain more of them: "t=a=b" gives the name
  // "t" and the value "a=b".
  if (std::size_t eq = first.find('='); eq != std::string_view::npos) {
    cookie.name = std::string(trim(first.substr(0, eq)));
    value = std::string(trim(first.substr(eq + 1)));
  } else {
    cookie.name = std::string(trim(line));
  }
  if (semi != std::string_view::npos) {
    std::string_view rest = line.substr(semi + 1);
    // The last piece has no semicolon after it, so the end is tested after the piece is handled. A
    // closing semicolon leaves an empty piece, which is not recorded.
    while (true) {
      std::size_t next = rest.find(';');
      std::string_view piece = trim(rest.substr(0, next));
      // Expires is a moment of the answer, not of the cookie: it is never recorded.
      if (!piece.empty() && !ascii_lower(piece.substr(0, 7)).starts_with("expires")) cookie.attributes.emplace_back(piece);
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  if (keep_value) cookie.value = std::move(value);
  return cookie;
}

}  // namespace kx
