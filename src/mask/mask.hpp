#pragma once
// Masking of secret values before runs and captured browser events are written to files, and of
// cookie values while browser events are captured. Every function is pure: it keeps no state,
// never fails and never throws, and gives back a masked copy (the JSON ones consume their input),
// or, for a run, writes the masked form.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/http.hpp"
#include "model/run.hpp"

namespace kx {

// What every rule writes where it masks: three U+2022 BULLET characters, nine bytes of UTF-8.
inline constexpr std::string_view kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// True for the nine names whose values are never stored, compared after lowering ASCII capitals only.
bool is_secret_name(std::string_view name);

// Masks secret query-like pairs that follow a "?", "&" or "#" anywhere in a text. The text before the
// first separator is left alone.
std::string mask_pairs(std::string_view text);

// One cookie ("name=value") or one set-cookie line ("name=value; attributes"): the value becomes the
// mask whatever the name; an empty value or a text without "=" comes back unchanged.
std::string mask_cookie_value(std::string_view cookie);
// A cookie request header: each ";"-separated cookie through mask_cookie_value, the separators (with
// or without a space) kept as written.
std::string mask_cookie_header(std::string_view value);
// A set-cookie value of one or more lines; lines come back joined by a single line feed, without
// the final line breaks. Masking a masked value changes nothing.
std::string mask_cookie_lines(std::string_view value);

// Header-like (name, value) pairs: values under secret names become the mask (empty stays empty),
// a Cookie header's through mask_cookie_header (any letter case), other values through mask_pairs.
std::vector<std::pair<std::string, std::string>> mask_named_values(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// A response body: JSON objects and arrays are masked and written back compact with sorted keys;
// multipart form data has the parts with secret names masked; other texts are masked as URLs, free
// text or form bodies.
std::string mask_body(std::string_view body);
// A request body, as mask_body, and beside that every JSON member whose name contains "password"
// (ASCII case ignored), at any depth, becomes the mask whatever its value.
std::string mask_request_body(std::string_view body);
// The body a browser sent, JSON, a form or multipart form data: only members and fields whose name
// contains "password" are masked (even when empty); a JSON body keeps its other bytes as written.
std::string mask_post_data(std::string_view form);

// Masks every secret in a JSON value: secret names, cookies (records, headers, entries of header
// lists), parameter records, bodies ("postData" and "postDataEntries" as request bodies) and URLs.
nlohmann::json mask_json(nlohmann::json value);

// One captured DevTools message: the Network messages that carry cookies, and paused requests, have
// their cookie material masked; every other message comes back as it was, without a copy.
nlohmann::json mask_cdp_event(nlohmann::json message);
// Cookie material only, anywhere in a value: cookie records, cookie headers (also as entries of header
// lists) and raw header texts.
nlohmann::json mask_cdp_value(const nlohmann::json& value);

// Parameters: secret ones (by flag or by name) lose a non-empty value; others go through mask_pairs.
std::vector<Param> mask_params(const std::vector<Param>& params);

// Writes the run as its file holds it, in one pass over the run itself (nothing of it is copied
// first): every secret value masked, every cookie value null, everything else as held. Masked are
// the configuration's extra_authorize and extra_token (mask_params); each step's request url
// (mask_pairs), headers and params (mask_params, a Cookie header's value through
// mask_cookie_header) and response body (mask_body); each hop's url and
// location (mask_pairs), body (mask_request_body), request and response headers
// (mask_named_values) and the value of every cookie of its four lists; the artifacts'
// redirect_url and logout_redirect_url (mask_pairs), tokens (mask_json) and assertion (the mask,
// or empty when empty).
void write_masked_run(JsonWriter& w, const kx::Run& run);
// The copy of a run that its file holds: what write_masked_run writes, read back.
kx::Run mask_run(const kx::Run& run);

}  // namespace kx
