#include "protocol/discovery.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "protocol/answer.hpp"
#include "protocol/url.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

constexpr std::array<std::string_view, 6> kDocumentKeys = {"issuer",           "authorization_endpoint",
                                                           "token_endpoint",   "userinfo_endpoint",
                                                           "jwks_uri",         "end_session_endpoint"};

constexpr std::string_view kWellKnown = "/.well-known/";

// The member when the value is an object that has it as a JSON string.
const std::string* string_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

Endpoints endpoints_from_discovered(const Discovered& discovered) {
  auto get = [&](const char* key) {
    auto it = discovered.find(key);
    return it == discovered.end() ? std::string() : it->second;
  };
  return Endpoints{get("issuer"),   get("authorization_endpoint"), get("token_endpoint"),
                   get("userinfo_endpoint"), get("jwks_uri"),      get("end_session_endpoint")};
}

TextResult<Discovered> parse_discovery_answer(const HttpResponse& response) {
  if (response.status != 200) return fail(fmt::format("the provider answered {}", oauth_error_text(response)));
  // Read as JSON whatever the content type says: providers often label it text/plain or not at all.
  auto value = parse_answer(response.body);
  if (!value) return fail("the answer is not JSON, so not a discovery document");
  if (string_member(*value, "authorization_endpoint") == nullptr && string_member(*value, "token_endpoint") == nullptr)
    return fail("the answer is JSON, but not a discovery document: it names no endpoint");

  Discovered document;
  for (std::string_view key : kDocumentKeys)
    if (const std::string* text = string_member(*value, key)) document.emplace(std::string(key), *text);
  return document;
}

TextResult<std::string> well_known_url(std::string_view entered) {
  std::string_view text = trim(entered);
  if (text.empty()) return fail("enter the issuer or the well-known URL");
  auto parsed = parse_url(text);
  if (!parsed) return not_a_url(text, parsed.error());
  // A well-known URL is fetched exactly as typed.
  if (text.find(kWellKnown) != std::string_view::npos) return std::string(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return fmt::format("{}/.well-known/openid-configuration", text);
}

std::string oauth_error_text(const HttpResponse& response) {
  auto value = parse_answer(response.body).value_or(nullptr);
  const std::string* error = string_member(value, "error");
  const std::string* description = string_member(value, "error_description");
  // The provider's texts are put on one line: none of them may add a line or reorder the text.
  if (error != nullptr && description != nullptr)
    return fmt::format("{} {}: {}", response.status, one_line(*error), one_line(*description));
  if (error != nullptr) return fmt::format("{} {}", response.status, one_line(*error));
  return std::string(trim(fmt::format("{} {}", response.status, one_line(body_preview(response.body)))));
}

std::string body_preview(std::string_view body) { return std::string(first_scalars(body, 200)); }

}  // namespace kx
