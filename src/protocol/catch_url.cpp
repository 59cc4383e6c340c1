/*
 * Compares a URL with a redirect prefix, then judges the single character that follows it.
 */
#include "protocol/catch_url.hpp"

#include "protocol/url.hpp"

namespace kx {

bool matches_catch_url(std::string_view url, std::string_view catch_url) {
  if (catch_url.empty() || !url.starts_with(catch_url)) return false;
  if (url.size() == catch_url.size()) return true;
  const char next = url[catch_url.size()];
  // For /cb?a=1 the separator is "&": /cb?a=1&code=x matches, /cb?a=12 does not.
  const char separator = catch_url.find('?') != std::string_view::npos ? '&' : '?';
  return next == '#' || next == separator;
}

std::string catch_url_for(std::string_view redirect_uri) {
  auto parsed = parse_url(redirect_uri);
  return parsed ? parsed->href : std::string(redirect_uri);
}

}  // namespace kx
