#include "protocol/requests.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/url.hpp"

namespace kx {

Param new_param(std::string name, std::string value) { return Param{std::move(name), std::move(value), {}, false, {}}; }

Param param_from_step(std::string name, std::string value, std::string what, std::uint32_t step) {
  return Param{std::move(name), std::move(value), Source{std::move(what), step}, false, {}};
}

HttpRequest post_request(std::string url) { return HttpRequest{"POST", std::move(url), {}, {}}; }

std::expected<std::string, std::string> url_with_params(const HttpRequest& request) {
  FormPairs pairs;
  pairs.reserve(request.params.size());
  for (const auto& p : request.params) pairs.emplace_back(p.name, p.value);
  auto url = url_with_pairs(request.url, pairs);
  if (!url) return std::unexpected(fmt::format("\"{}\" is not a URL: {}", request.url, url.error()));
  return std::move(*url);
}

}  // namespace kx
