/*
 * Builds the HTTP requests of the OAuth 2.0 and OpenID Connect steps as data, without sending
 * them. Each builder checks the fields it cannot do without, lists its parameters in a fixed
 * order, and where the step calls for it adds the client authentication and then the user's
 * extras. Held secrets are not written here: their places stay empty and carry a Fill mark until
 * the send. The builders share no state, so the caller has to hand the same RunValues to the
 * authorization request and to the token request that follows it.
 */
#include "protocol/requests.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "protocol/url.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

using Built = TextResult<HttpRequest>;

struct Required {
  // Shown to the user in the failure text, so it is spelled like the setting.
  std::string_view name;
  // Views into the caller's configuration, valid only for the duration of the check.
  std::string_view value;
};

// Fails naming the first blank required field, unless the run chose to send whatever it has.
TextStatus require_fields(const RunConfig& config, std::initializer_list<Required> fields) {
  // With validation off a builder goes on with blank values, so the finished request may even have
  // an empty URL.
  if (config.ignore_validation) return {};
  // The order of the list decides which field is named when several are blank.
  for (const Required& f : fields)
    if (is_blank(f.value)) return fail(fmt::format("{} is empty: fill it in under Configure", f.name));
  return {};
}

// The code point at s[i] and its length; a byte that starts no valid sequence stands for itself.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  // The caller guarantees i < s.size(). The reads below have no bounds check of their own and rely
  // on the returned length fitting into s.
  std::size_t n = utf8_sequence_at(s, i);
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (n) {
    case 1: cp = b(0); return 1;
    // The lead byte gives its low five bits, the next byte six: C2 A0 becomes (0x02 << 6) | 0x20 =
    // 0xA0, the no-break space.
    case 2: cp = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F); return 2;
    case 3: cp = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F); return 3;
    case 4:
      cp = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
           (b(3) & 0x3F);
      return 4;
    // A length outside 1 to 4 yields U+FFFD and still moves on one byte, so a scan over broken
    // text comes to its end.
    default: cp = 0xFFFD; return 1;
  }
}

// Whether the scope, split on Unicode white space, has the word exactly (case matters).
bool scope_has_word(std::string_view scope, std::string_view word) {
  // Start of the current word. Whole words are compared, so "openid2" does not count as "openid".
  std::size_t start = 0;
  for (std::size_t i = 0; i < scope.size();) {
    char32_t cp = 0;
    std::size_t n = next_code_point(scope, i, cp);
    if (is_unicode_space(cp)) {
      if (scope.substr(start, i - start) == word) return true;
      // A white space character can take several bytes, so the next word starts after all n of
      // them.
      start = i + n;
    }
    i += n;
  }
  // The last word has no white space after it, so the loop never compares it.
  return scope.substr(start) == word;
}

// Like param_from_step, but marked secret; used for tokens and assertions.
Param secret_from_step(std::string name, std::string value, std::string what, std::uint32_t step) {
  Param p = param_from_step(std::move(name), std::move(value), std::move(what), step);
  p.secret = true;
  return p;
}

// An empty secret value, filled in only when the request is sent.
Param filled_at_send(std::string name, Fill fill) {
  Param p = new_param(std::move(name), {});
  // The mark is set while the value is still empty, so it already holds when the send fills the
  // value in.
  p.secret = true;
  p.fill = fill;
  return p;
}

}  // namespace

// The source records which result of which step the value came from. The parameter starts out not
// secret and with no Fill.
Param param_from_step(std::string name, std::string value, std::string what, std::uint32_t step) {
  return Param{std::move(name), std::move(value), Source{std::move(what), step}, false, {}};
}

// Starts with no headers and no parameters; the builders append theirs in sending order.
HttpRequest post_request(std::string url) { return HttpRequest{"POST", std::move(url), {}, {}}; }

// The hash goes into the encoder as raw bytes, not as hex text. The server repeats this on the
// code_verifier from code_token_request, so both requests need the same verifier.
std::string pkce_challenge(std::string_view code_verifier) { return base64url_encode(sha256(code_verifier)); }

Built authorization_request(const RunConfig& config, const RunValues& values, bool pkce) {
  const Endpoints& e = config.endpoints;
  const ClientConfig& c = config.client;
  // A blank required field ends the builder here, before any part of the request exists.
  KX_TRY(require_fields(config, {{"authorization_endpoint", e.authorization_endpoint},
                                 {"client_id", c.client_id},
                                 {"redirect_uri", c.redirect_uri}}));

  HttpRequest request{"GET", e.authorization_endpoint, {}, {}};
  auto& params = request.params;
  params.push_back(new_param("response_type", "code"));
  params.push_back(new_param("client_id", c.client_id));
  params.push_back(new_param("redirect_uri", c.redirect_uri));
  // May be empty: drop_empty_params below then takes it out, so no empty scope is sent.
  params.push_back(new_param("scope", c.scope));
  // The redirect's state is later compared with this one, so the caller has to keep the value.
  params.push_back(new_param("state", values.state));
  // A nonce belongs to OpenID Connect sign-ins only.
  if (scope_has_word(c.scope, "openid")) params.push_back(new_param("nonce", values.nonce));
  if (pkce) {
    params.push_back(new_param("code_challenge", pkce_challenge(values.code_verifier)));
    // Names the method pkce_challenge implements; the two have to change together.
    params.push_back(new_param("code_challenge_method", "S256"));
  }
  // Empty built-ins are dropped before the user's extras, so an extra with an empty value is sent.
  drop_empty_params(params);
  // An extra named like a built-in that was just dropped finds nothing to replace and is appended
  // at the end.
  merge_extra_params(params, c.extra_authorize);
  return request;
}

// Trades the code from the redirect for tokens. The step number is recorded as the source of both
// the code and the verifier.
Built code_token_request(const RunConfig& config, const RunValues& values, bool pkce, std::string code,
                         std::uint32_t step) {
  KX_TRY(require_fields(config, {{"token_endpoint", config.endpoints.token_endpoint}}));

  HttpRequest request = post_request(config.endpoints.token_endpoint);
  request.params.push_back(new_param("grant_type", "authorization_code"));
  request.params.push_back(param_from_step("code", std::move(code), "code", step));
  // OAuth wants the same redirect_uri here as in the authorization request; both read it from the
  // same setting.
  request.params.push_back(new_param("redirect_uri", config.client.redirect_uri));
  apply_client_auth(request, config);
  if (pkce) request.params.push_back(param_from_step("code_verifier", values.code_verifier, "code_verifier", step));
  // Merged last, so an extra can also override the client authentication's parameters and the
  // code_verifier.
  merge_extra_params(request.params, config.client.extra_token);
  return request;
}

// No scope is sent, which asks for the scope already granted; an extra parameter can add one.
Built refresh_token_request(const RunConfig& config, std::string refresh_token, std::uint32_t step) {
  KX_TRY(require_fields(config, {{"token_endpoint", config.endpoints.token_endpoint}}));

  HttpRequest request = post_request(config.endpoints.token_endpoint);
  request.params.push_back(new_param("grant_type", "refresh_token"));
  request.params.push_back(secret_from_step("refresh_token", std::move(refresh_token), "refresh_token", step));
  apply_client_auth(request, config);
  merge_extra_params(request.params, config.client.extra_token);
  return request;
}

Built userinfo_request(const RunConfig& config, std::string access_token, std::uint32_t step) {
  KX_TRY(require_fields(config, {{"userinfo_endpoint", config.endpoints.userinfo_endpoint}}));

  HttpRequest request{"GET", config.endpoints.userinfo_endpoint, {}, {}};
  // The token goes into a header, not into the URL. The whole header value, "Bearer " included, is
  // marked secret, while its source names the access token alone.
  request.headers.push_back(
      secret_from_step("Authorization", fmt::format("Bearer {}", access_token), "access_token", step));
  return request;
}

Built logout_request(const RunConfig& config, std::string id_token, std::string state, std::uint32_t step) {
  KX_TRY(require_fields(config, {{"end_session_endpoint", config.endpoints.end_session_endpoint}}));

  HttpRequest request{"GET", config.endpoints.end_session_endpoint, {}, {}};
  auto& params = request.params;
  // With no ID token the value is empty and drop_empty_params removes the hint, so the logout
  // request can still be built.
  params.push_back(secret_from_step("id_token_hint", std::move(id_token), "id_token", step));
  params.push_back(new_param("client_id", config.client.client_id));
  // The state only means something when the provider sends the browser back to us.
  if (!is_blank(config.client.post_logout_redirect_uri)) {
    params.push_back(new_param("post_logout_redirect_uri", config.client.post_logout_redirect_uri));
    params.push_back(new_param("state", std::move(state)));
  }
  drop_empty_params(params);
  return request;
}

Built jwt_bearer_token_request(const RunConfig& config, std::string assertion, std::uint32_t step) {
  KX_TRY(require_fields(config, {{"token_endpoint", config.endpoints.token_endpoint}}));

  HttpRequest request = post_request(config.endpoints.token_endpoint);
  request.params.push_back(new_param("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"));
  request.params.push_back(secret_from_step("assertion", std::move(assertion), "assertion", step));
  // Checked here because this builder does not drop empty parameters afterwards.
  if (!is_blank(config.client.scope)) request.params.push_back(new_param("scope", config.client.scope));
  // The assertion may be all the authentication there is: then no client_id is sent.
  if (config.client.client_auth != ClientAuth::none) apply_client_auth(request, config);
  merge_extra_params(request.params, config.client.extra_token);
  return request;
}

// No value comes from an earlier step, so there is no step number to record.
Built client_credentials_token_request(const RunConfig& config) {
  KX_TRY(require_fields(config, {{"token_endpoint", config.endpoints.token_endpoint}}));

  HttpRequest request = post_request(config.endpoints.token_endpoint);
  request.params.push_back(new_param("grant_type", "client_credentials"));
  if (!is_blank(config.client.scope)) request.params.push_back(new_param("scope", config.client.scope));
  apply_client_auth(request, config);
  merge_extra_params(request.params, config.client.extra_token);
  return request;
}

// Runs before merge_extra_params in the builders, so that its parameters count as built-ins there.
void apply_client_auth(HttpRequest& request, const RunConfig& config) {
  const ClientConfig& c = config.client;
  switch (c.client_auth) {
    case ClientAuth::none:
      // A client without a secret still has to say who it is, so its id goes in as a plain
      // parameter.
      request.params.push_back(new_param("client_id", c.client_id));
      break;
    case ClientAuth::client_secret_basic:
      // The client id travels inside the Basic credentials, not as a parameter.
      request.headers.push_back(filled_at_send("Authorization", Fill::basic_auth));
      break;
    case ClientAuth::client_secret_post:
      request.params.push_back(new_param("client_id", c.client_id));
      request.params.push_back(filled_at_send("client_secret", Fill::client_secret));
      break;
    // The assertion proves the client's identity in place of a secret; its type tells the server
    // how to read it.
    case ClientAuth::private_key_jwt:
      request.params.push_back(new_param("client_id", c.client_id));
      request.params.push_back(
          new_param("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"));
      request.params.push_back(filled_at_send("client_assertion", Fill::client_assertion));
      break;
  }
}

void merge_extra_params(std::vector<Param>& params, const std::vector<Param>& extras) {
  // Only the built-in parameters can be overridden, and each of their names only once.
  const std::size_t builtins = params.size();
  std::set<std::string, std::less<>> replaced;
  for (const Param& extra : extras) {
    std::string_view name = trim(extra.name);
    // An extra whose name is blank after trimming is skipped without an error.
    if (name.empty()) continue;
    // A whole new parameter: when it replaces a built-in, the old source, secret mark and Fill go
    // with it.
    Param plain = new_param(std::string(name), extra.value);
    // Worked out anew for each extra, because push_back may move the vector's storage and leave
    // old iterators invalid.
    auto end = params.begin() + static_cast<std::ptrdiff_t>(builtins);
    auto it = std::find_if(params.begin(), end, [&](const Param& p) { return p.name == name; });
    // The insert runs only when a built-in was found, and succeeds only the first time for that
    // name.
    if (it != end && replaced.insert(std::string(name)).second) {
      *it = std::move(plain);
    } else {
      params.push_back(std::move(plain));
    }
  }
}

void drop_empty_params(std::vector<Param>& params) {
  // Looks at the value alone, not at the Fill mark. Run after apply_client_auth it would remove
  // client_secret and client_assertion, so the builders that drop empty parameters add no client
  // authentication.
  std::erase_if(params, [](const Param& p) { return p.value.empty(); });
}

TextResult<std::string> url_with_params(const HttpRequest& request) {
  FormPairs pairs;
  pairs.reserve(request.params.size());
  // Takes the values as they stand: a parameter still waiting for its Fill would be written empty.
  for (const auto& p : request.params) pairs.emplace_back(p.name, p.value);
  // A query already in the endpoint's URL stays, and the parameters follow it.
  auto url = url_with_pairs(request.url, pairs);
  if (!url) return not_a_url(request.url, url.error());
  return std::move(*url);
}

}  // namespace kx
