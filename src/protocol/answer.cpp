/*
 * Parses answer bodies under a depth limit and sorts a token answer by its status first, then by
 * whether it holds an access_token string.
 */
#include "protocol/answer.hpp"

#include <utility>

#include "model/json_read.hpp"
#include "model/json_text.hpp"
#include "protocol/discovery.hpp"

namespace kx {
namespace {

// A member of the wrong type counts as absent: {"error": 5} gives no error.
std::optional<std::string> string_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<nlohmann::json> parse_answer(std::string_view body) {
  json::TextInput in(body, kAnswerDepth);
  nlohmann::json value;
  if (!in.read_free(value) || !in.finish()) return std::nullopt;
  return value;
}

bool answer_has_id_token(std::string_view body) {
  auto answer = parse_answer(body);
  return answer && string_member(*answer, "id_token").has_value();
}

TokenAnswerRead read_token_answer(const HttpResponse& response) {
  // A body that does not parse counts as null.
  nlohmann::json answer = parse_answer(response.body).value_or(nullptr);
  // The status alone decides here, so a 201 that carries tokens still becomes a TokenError.
  if (response.status != 200)
    return TokenError{string_member(answer, "error"), string_member(answer, "error_description"),
                      oauth_error_text(response)};
  auto access_token = string_member(answer, "access_token");
  if (!access_token) return TokenAnswerBroken{"200, but the answer has no access_token"};
  auto id_token = string_member(answer, "id_token");
  // Both token strings are copies made by string_member, so moving the answer first does not touch
  // them.
  return TokenAnswer{std::move(answer), std::move(*access_token), std::move(id_token)};
}

}  // namespace kx
