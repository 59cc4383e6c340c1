/*
 * Defines plain values with member-wise equality, and the json::Record tables that give their JSON
 * keys. A Hop gathers one exchange, with its cookies sorted into four lists by what became of
 * them; a Check stands apart and is built by check() or warn_check(), which choose its status.
 */
#pragma once
// What a step observed (hops with their cookies) and concluded (checks, with their two makers).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/enums.hpp"
#include "model/json_record.hpp"

namespace kx {

using HeaderPair = std::pair<std::string, std::string>;

// An absent value is not an empty one: nullopt says the value was not kept, an empty string that
// the cookie's value was empty.
struct Cookie {
  std::string name;
  std::vector<std::string> attributes;
  std::vector<std::string> blocked;    // the browser's reasons
  std::optional<std::string> value;    // kept only while the user allows cookie values
  bool operator==(const Cookie&) const = default;
};

// The optionals keep something unknown apart from a real zero or empty text: ms = 0 is a time, an
// empty ms is none.
struct Hop {
  Lane lane = Lane::front;
  std::string kind;
  std::string method;
  std::string url;
  std::optional<std::uint16_t> status;
  std::optional<std::string> location;
  std::optional<std::string> body;
  bool caught = false;
  std::optional<std::string> error;
  std::optional<std::uint32_t> ms;
  std::int64_t at = 0;
  // A list of pairs and not a map, because a header name such as Set-Cookie may occur several
  // times and the order is kept.
  std::vector<HeaderPair> request_headers;
  std::vector<HeaderPair> response_headers;
  std::vector<Cookie> cookies_sent;
  std::vector<Cookie> cookies_not_sent;
  std::vector<Cookie> cookies_set;
  std::vector<Cookie> cookies_refused;
  bool operator==(const Hop&) const = default;
};

struct Check {
  std::string name;
  CheckStatus status = CheckStatus::pass;
  std::string detail;
  bool operator==(const Check&) const = default;
};

// A check that passed or failed, and one that warns; both take their texts over.
inline Check check(std::string name, bool passed, std::string detail) {
  // The flag yields only pass or fail; a warning has to come from warn_check.
  return Check{std::move(name), passed ? CheckStatus::pass : CheckStatus::fail, std::move(detail)};
}
inline Check warn_check(std::string name, std::string detail) {
  return Check{std::move(name), CheckStatus::warn, std::move(detail)};
}

namespace json {
using std::make_tuple;

template <>
struct Record<Cookie> {
  static constexpr std::string_view expecting = "struct Cookie";
  static constexpr auto fields = make_tuple(field("name", &Cookie::name), field("attributes", &Cookie::attributes),
                                            field("blocked", &Cookie::blocked), field("value", &Cookie::value));
};

template <>
struct Record<Hop> {
  static constexpr std::string_view expecting = "struct Hop";
  // Each key is tied to its member by pointer, so renaming a member leaves the JSON key unchanged
  // as long as the string here stays.
  static constexpr auto fields = make_tuple(
      field("lane", &Hop::lane), field("kind", &Hop::kind), field("method", &Hop::method), field("url", &Hop::url),
      field("status", &Hop::status), field("location", &Hop::location), field("body", &Hop::body),
      field("caught", &Hop::caught), field("error", &Hop::error), field("ms", &Hop::ms), field("at", &Hop::at),
      field("request_headers", &Hop::request_headers), field("response_headers", &Hop::response_headers),
      field("cookies_sent", &Hop::cookies_sent), field("cookies_not_sent", &Hop::cookies_not_sent),
      field("cookies_set", &Hop::cookies_set), field("cookies_refused", &Hop::cookies_refused));
};

template <>
struct Record<Check> {
  static constexpr std::string_view expecting = "struct Check";
  static constexpr auto fields =
      make_tuple(field("name", &Check::name), field("status", &Check::status), field("detail", &Check::detail));
};

}  // namespace json
}  // namespace kx
