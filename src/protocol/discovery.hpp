#pragma once
// The provider's discovery (well-known) document, and how failed answers are described.
#include <expected>
#include <string>
#include <string_view>

#include "model/client_settings.hpp"
#include "model/http.hpp"
#include "model/run.hpp"
#include "util/result.hpp"

namespace kx {

// Each endpoint from the discovered value of the same name; empty when missing.
Endpoints endpoints_from_discovered(const Discovered& discovered);
// The six endpoint members that are JSON strings, or the text of why the answer is no document.
TextResult<Discovered> parse_discovery_answer(const HttpResponse& response);
// What to fetch for an entered issuer or well-known URL.
TextResult<std::string> well_known_url(std::string_view entered);
// "400 invalid_client: Bad secret", "400 invalid_client", or the status and the body's start; the
// provider's texts on one line (one_line).
std::string oauth_error_text(const HttpResponse& response);
// The first 200 characters (Unicode scalar values) of a body.
std::string body_preview(std::string_view body);

}  // namespace kx
