#pragma once
// The rules for bodies, JSON values and captured DevTools messages. A body that parses as a JSON
// object or array is masked as a value; any other is masked as text (a URL, free text, a form or
// multipart form data), with the rules of text.hpp. Every function is pure: it keeps no state,
// never fails and never throws, and gives back a masked copy (the JSON ones consume their input).
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kx {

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

}  // namespace kx
