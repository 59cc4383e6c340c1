#pragma once
// Judging ID tokens and userinfo answers, and signing assertions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/hop.hpp"
#include "model/run_config.hpp"
#include "protocol/send_context.hpp"
#include "util/result.hpp"

namespace kx {

// The name of the signature check, whose detail the token recorder may replace.
inline constexpr std::string_view kSignatureCheck = "ID token signature";

struct IdTokenExpectations {
  std::string issuer;
  std::string client_id;
  std::optional<std::string> nonce;
  std::optional<std::string> access_token;
  std::int64_t now_s = 0;
};

struct IdTokenReport {
  std::vector<Check> checks;
  std::optional<nlohmann::json> claims;  // given whether or not the signature holds
};

// Never fails: every problem is a failed (or warned) check.
IdTokenReport check_id_token(std::string_view id_token, const nlohmann::json& key_set,
                             const IdTokenExpectations& expectations);
// The key set's keys whose "use" is not "enc", in order.
std::vector<nlohmann::json> signing_keys(const nlohmann::json& key_set);
// Zero or one check "sub is the ID token's sub".
std::vector<Check> check_userinfo_subject(const nlohmann::json& userinfo, const std::optional<nlohmann::json>& claims);

// A compact JWT, or the text of the first failure.
TextResult<std::string> sign_jwt(std::string_view header_text, const nlohmann::json& claims,
                                 std::string_view private_key);
TextResult<nlohmann::json> assertion_claims(const RunConfig& config, std::int64_t now_s);
TextResult<std::string> sign_assertion(const SendContext& context);
// The private_key_jwt client assertion, fresh (new jti) for every send.
TextResult<std::string> client_assertion(const RunConfig& config, std::string_view private_key, std::int64_t now_s);
// Of access_token, id_token and refresh_token, in this order, those that are strings.
std::vector<std::string> token_keys(const nlohmann::json& answer);

}  // namespace kx
