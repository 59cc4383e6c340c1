#pragma once
// The recorder of browser events: turns the DevTools messages a browser step captured into the
// step's hops, one per request the page made, in the order the requests began, each with its
// response, headers, four cookie lists and whether it was the caught redirect. Also the small
// readers of DevTools records it uses. Pure functions: no clock, store or browser; nothing fails
// (missing or mistyped fields take defaults, messages that pair with no hop are dropped).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/hop.hpp"

namespace kx {

// The hops of one browser step, from its recorded events (texts, browser/outcome.hpp), each read
// when it is needed and let go after. Only messages of session_id count; each hop's `at` is
// started_ms plus the message's `kestrelix_ms`; cookie values are kept only for sent and set
// cookies, and only when keep_cookie_values is true.
std::vector<Hop> record_hops(const std::vector<std::string>& events, std::string_view session_id,
                             std::string_view catch_url, std::uint64_t started_ms, bool keep_cookie_values);

// The entries of a DevTools header object in key order, without cookie headers (those go to the
// cookie lists); values under secret names are masked, even when empty.
std::vector<HeaderPair> header_pairs(const nlohmann::json& headers);
// The first header of that name (ASCII case ignored), when its value is a text.
std::optional<std::string> header_value(const nlohmann::json& headers, std::string_view name);
// The texts of an entry's "blockedReasons".
std::vector<std::string> blocked_reasons(const nlohmann::json& entry);
// One set-cookie line: name, value (kept only when asked) and attributes, Expires left out.
Cookie parse_cookie_line(std::string_view line, bool keep_value);

}  // namespace kx
