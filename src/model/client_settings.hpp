#pragma once
// What the user states about a provider and its client: endpoints, a project's client settings
// with the parameters its setups share, and a setup's overrides of them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// The client fields that a project's settings, a setup's overrides, a run's configuration and the
// two export forms all carry, declared once. Slot<T> is T in a record that holds every value and
// std::optional<T> in one that may leave a value to its project; List is the record's own form of
// the extra parameters. The eighth single value, pkce, is declared by the records that carry it:
// a run keeps it in its options.
template <template <class> class Slot, class List>
struct ClientFields {
  Slot<std::string> client_id;
  Slot<std::string> redirect_uri;
  Slot<std::string> post_logout_redirect_uri;
  Slot<std::string> scope;
  Slot<ClientAuth> client_auth{};
  List extra_authorize;
  List extra_token;
  Slot<std::string> assertion_header;
  Slot<std::string> assertion_claims;
  bool operator==(const ClientFields&) const = default;
};

// The slot of a record that always holds a value.
template <class T>
using Always = T;

template <class R>
concept HasPkce = requires(const R& r) { r.pkce; };

// Calls fn with the same client value of each record, for every single value (not the lists,
// whose forms differ) that all of them hold: pkce only when each has one.
template <class Fn, class... Records>
void for_each_client_value(Fn&& fn, Records&&... records) {
  fn(records.client_id...);
  fn(records.redirect_uri...);
  fn(records.post_logout_redirect_uri...);
  fn(records.scope...);
  fn(records.client_auth...);
  if constexpr ((HasPkce<std::remove_cvref_t<Records>> && ...)) fn(records.pkce...);
  fn(records.assertion_header...);
  fn(records.assertion_claims...);
}

// Copies every single client value that the two records share.
template <class To, class From>
void assign_client_values(To& to, const From& from) {
  for_each_client_value([](auto& t, const auto& f) { t = f; }, to, from);
}

struct ClientSettings : ClientFields<Always, std::vector<SharedParam>> {
  bool pkce = false;
  bool operator==(const ClientSettings&) const = default;
};

// A setup's changes to one of its project's shared parameter lists.
struct ParamChanges {
  std::vector<std::string> disabled;  // ids of shared parameters left out
  std::vector<Param> added;
  bool operator==(const ParamChanges&) const = default;
};

// Absent fields inherit the project's value; a present one replaces it, even when empty or false.
struct ClientOverrides : ClientFields<std::optional, ParamChanges> {
  std::optional<bool> pkce;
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

// The client's single values before its parameter lists: the id, the two redirect addresses,
// the scope and the authentication.
template <class R>
constexpr auto client_head_fields() {
  return make_tuple(field("client_id", &R::client_id), field("redirect_uri", &R::redirect_uri),
                    field("post_logout_redirect_uri", &R::post_logout_redirect_uri), field("scope", &R::scope),
                    field("client_auth", &R::client_auth));
}

// The field table of every client record, in key order: pkce follows client_auth where the
// record has one.
template <class R>
constexpr auto client_fields() {
  auto head = client_head_fields<R>();
  auto tail = make_tuple(field("extra_authorize", &R::extra_authorize), field("extra_token", &R::extra_token),
                         field("assertion_header", &R::assertion_header),
                         field("assertion_claims", &R::assertion_claims));
  if constexpr (HasPkce<R>) return std::tuple_cat(head, make_tuple(field("pkce", &R::pkce)), tail);
  else return std::tuple_cat(head, tail);
}

template <>
struct Record<ClientSettings> {
  static constexpr std::string_view expecting = "struct ClientSettings";
  static constexpr auto fields = client_fields<ClientSettings>();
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
  static constexpr auto fields = client_fields<ClientOverrides>();
};

}  // namespace json
}  // namespace kx
