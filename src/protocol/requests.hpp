#pragma once
// The request each step sends, built in a fixed order: which values came from earlier steps,
// which are secret, which are filled in only when the request is sent; the client authentication;
// and the user's extra parameters.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/http.hpp"
#include "model/run_config.hpp"
#include "util/result.hpp"

namespace kx {

// A parameter whose value was taken from an earlier step's result.
Param param_from_step(std::string name, std::string value, std::string what, std::uint32_t step);
HttpRequest post_request(std::string url);

// The PKCE S256 challenge: base64url of the SHA-256 of the verifier's bytes.
std::string pkce_challenge(std::string_view code_verifier);

// Each builder fails only with "{} is empty: fill it in under Configure" for a blank required
// field, unless the configuration ignores validation.
TextResult<HttpRequest> authorization_request(const RunConfig& config, const RunValues& values, bool pkce);
TextResult<HttpRequest> code_token_request(const RunConfig& config, const RunValues& values, bool pkce,
                                           std::string code, std::uint32_t step);
TextResult<HttpRequest> refresh_token_request(const RunConfig& config, std::string refresh_token, std::uint32_t step);
TextResult<HttpRequest> userinfo_request(const RunConfig& config, std::string access_token, std::uint32_t step);
TextResult<HttpRequest> logout_request(const RunConfig& config, std::string id_token, std::string state,
                                       std::uint32_t step);
TextResult<HttpRequest> jwt_bearer_token_request(const RunConfig& config, std::string assertion, std::uint32_t step);
TextResult<HttpRequest> client_credentials_token_request(const RunConfig& config);

// Appends the client authentication's header and parameters after those already present.
void apply_client_auth(HttpRequest& request, const RunConfig& config);
// The first extra parameter named like a built-in one replaces it in place; the rest are appended.
void merge_extra_params(std::vector<Param>& params, const std::vector<Param>& extras);
void drop_empty_params(std::vector<Param>& params);
// The request's URL with its params form-urlencoded into the query; "\"{}\" is not a URL: {}".
TextResult<std::string> url_with_params(const HttpRequest& request);

}  // namespace kx
