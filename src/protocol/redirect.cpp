#include "protocol/redirect.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/url.hpp"

namespace kx {

TextResult<RedirectParams> parse_redirect(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return fail(fmt::format("the redirect is not a URL: {}", parsed.error()));

  RedirectParams params;
  if (!parsed->query) return params;
  // As a browser reads a query: the first pair of a name counts, later ones are ignored.
  for (auto& [name, value] : form_urlencoded_parse(*parsed->query)) {
    std::optional<std::string>* field = nullptr;
    if (name == "code") field = &params.code;
    else if (name == "state") field = &params.state;
    else if (name == "iss") field = &params.iss;
    else if (name == "error") field = &params.error;
    else if (name == "error_description") field = &params.error_description;
    if (field != nullptr && !field->has_value()) *field = std::move(value);
  }
  return params;
}

std::vector<Check> redirect_checks(const RedirectParams& params, std::string_view sent_state, std::string_view issuer) {
  std::vector<Check> checks;
  if (params.state) {
    const bool same = *params.state == sent_state;
    checks.push_back(check(std::string(kStateCheck), same, same ? "" : "the redirect's state is not the one sent"));
  } else if (!sent_state.empty()) {
    checks.push_back(check(std::string(kStateCheck), false, "the redirect has no state"));
  }
  // Compared byte for byte: a provider that writes its issuer differently is a mix-up risk.
  if (params.iss)
    checks.push_back(check("iss in the redirect is the issuer (RFC 9207)", *params.iss == issuer, *params.iss));
  return checks;
}

}  // namespace kx
