#pragma once
// What the user states about a provider and its client: endpoints, a project's client settings
// with the parameters its setups share, and a setup's overrides of them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.hpp"
#include "model/http.hpp"
#include "model/json_record.hpp"

namespace kx {

// The assertion header a new project starts with, and the one a blank header signs with.
inline constexpr std::string_view kDefaultAssertionHeader = "{\n  \"alg\": \"RS256\",\n  \"typ\": \"JWT\"\n}";

struct Endpoints {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::string jwks_uri;
  std::string end_session_endpoint;
  bool operator==(const Endpoints&) const = default;
};

// An extra parameter a project shares with its setups; setups disable it by id.
struct SharedParam {
  std::string id;
  std::string name;
  std::string value;
  bool operator==(const SharedParam&) const = default;
};

struct ClientSettings {
  std::string client_id;
  std::string redirect_uri;
  std::string post_logout_redirect_uri;
  std::string scope;
  ClientAuth client_auth = ClientAuth::none;
  bool pkce = false;
  std::vector<SharedParam> extra_authorize;
  std::vector<SharedParam> extra_token;
  std::string assertion_header;
  std::string assertion_claims;
  bool operator==(const ClientSettings&) const = default;
};

// A setup's changes to one of its project's shared parameter lists.
struct ParamChanges {
  std::vector<std::string> disabled;  // ids of shared parameters left out
  std::vector<Param> added;
  bool operator==(const ParamChanges&) const = default;
};

// Absent fields inherit the project's value; a present one replaces it, even when empty or false.
struct ClientOverrides {
  std::optional<std::string> client_id;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> post_logout_redirect_uri;
  std::optional<std::string> scope;
  std::optional<ClientAuth> client_auth;
  std::optional<bool> pkce;
  ParamChanges extra_authorize;
  ParamChanges extra_token;
  std::optional<std::string> assertion_header;
  std::optional<std::string> assertion_claims;
  bool operator==(const ClientOverrides&) const = default;
};

namespace json {
using std::make_tuple;

template <>
struct Record<Endpoints> {
  static constexpr std::string_view expecting = "struct Endpoints";
  static constexpr auto fields = make_tuple(
      field("issuer", &Endpoints::issuer), field("authorization_endpoint", &Endpoints::authorization_endpoint),
      field("token_endpoint", &Endpoints::token_endpoint), field("userinfo_endpoint", &Endpoints::userinfo_endpoint),
      field("jwks_uri", &Endpoints::jwks_uri), field("end_session_endpoint", &Endpoints::end_session_endpoint));
};

template <>
struct Record<SharedParam> {
  static constexpr std::string_view expecting = "struct SharedParam";
  static constexpr auto fields =
      make_tuple(field("id", &SharedParam::id), field("name", &SharedParam::name), field("value", &SharedParam::value));
};

template <>
struct Record<ClientSettings> {
  static constexpr std::string_view expecting = "struct ClientSettings";
  static constexpr auto fields = make_tuple(
      field("client_id", &ClientSettings::client_id), field("redirect_uri", &ClientSettings::redirect_uri),
      field("post_logout_redirect_uri", &ClientSettings::post_logout_redirect_uri),
      field("scope", &ClientSettings::scope), field("client_auth", &ClientSettings::client_auth),
      field("pkce", &ClientSettings::pkce), field("extra_authorize", &ClientSettings::extra_authorize),
      field("extra_token", &ClientSettings::extra_token),
      field("assertion_header", &ClientSettings::assertion_header),
      field("assertion_claims", &ClientSettings::assertion_claims));
};

template <>
struct Record<ParamChanges> {
  static constexpr std::string_view expecting = "struct ParamChanges";
  static constexpr auto fields =
      make_tuple(field("disabled", &ParamChanges::disabled), field("added", &ParamChanges::added));
};

template <>
struct Record<ClientOverrides> {
  static constexpr std::string_view expecting = "struct ClientOverrides";
  static constexpr auto fields = make_tuple(
      field("client_id", &ClientOverrides::client_id), field("redirect_uri", &ClientOverrides::redirect_uri),
      field("post_logout_redirect_uri", &ClientOverrides::post_logout_redirect_uri),
      field("scope", &ClientOverrides::scope), field("client_auth", &ClientOverrides::client_auth),
      field("pkce", &ClientOverrides::pkce), field("extra_authorize", &ClientOverrides::extra_authorize),
      field("extra_token", &ClientOverrides::extra_token),
      field("assertion_header", &ClientOverrides::assertion_header),
      field("assertion_claims", &ClientOverrides::assertion_claims));
};

}  // namespace json
}  // namespace kx
