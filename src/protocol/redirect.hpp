#pragma once
// The redirect that ends a sign-in or a logout in the browser, and its checks.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/hop.hpp"
#include "util/result.hpp"

namespace kx {

// The state check of sign-in and logout redirects.
inline constexpr std::string_view kStateCheck = "state matches";

struct RedirectParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> iss;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// The first pair of each name in the query, form-decoded; the fragment is not read.
// Fails with "the redirect is not a URL: {}".
TextResult<RedirectParams> parse_redirect(std::string_view url);
// "state matches", then "iss in the redirect is the issuer (RFC 9207)".
std::vector<Check> redirect_checks(const RedirectParams& params, std::string_view sent_state, std::string_view issuer);

}  // namespace kx
