#pragma once
// A provider's answer read as JSON, and a token endpoint's answer read once into what it is:
// tokens, the server's OAuth error, or an answer that broke the protocol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "model/http.hpp"

namespace kx {

// Answers nest at most this deep: kept in a run file as an artifact (two levels down), a deeper
// one would make the whole run file unreadable.
inline constexpr int kAnswerDepth = 125;

// The JSON value of a body that is one JSON document nested at most kAnswerDepth levels; none for
// anything else, which then counts as not JSON.
std::optional<nlohmann::json> parse_answer(std::string_view body);

// Whether the body is JSON holding a string "id_token", whatever the status: then the provider's
// key set is fetched to check it.
bool answer_has_id_token(std::string_view body);

// A 200 answer whose "access_token" is a string.
struct TokenAnswer {
  nlohmann::json tokens;  // the whole answer, a JSON object
  std::string access_token;
  std::optional<std::string> id_token;  // when the answer's "id_token" is a string
  bool operator==(const TokenAnswer&) const = default;
};
// An answer of any status but 200: the server refused, with its OAuth error when it gave one.
struct TokenError {
  std::optional<std::string> error;              // the answer's "error", when a string
  std::optional<std::string> error_description;  // its "error_description", when a string
  std::string description;                       // the one-line description (oauth_error_text)
  bool operator==(const TokenError&) const = default;
};
// A 200 answer that holds no tokens after all.
struct TokenAnswerBroken {
  std::string reason;
  bool operator==(const TokenAnswerBroken&) const = default;
};
using TokenAnswerRead = std::variant<TokenAnswer, TokenError, TokenAnswerBroken>;

// Reads the answer of a token request (code exchange, refresh, JWT bearer, client credentials).
TokenAnswerRead read_token_answer(const HttpResponse& response);

}  // namespace kx
