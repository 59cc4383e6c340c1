#pragma once
// Every enum of the data model with its wire names in declared order. The first name is the
// default a record takes when its key is missing; the order is the one error texts list.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kx {

template <class E>
struct EnumInfo;

template <class E>
concept WireEnum = requires { EnumInfo<E>::names; };

template <WireEnum E>
constexpr std::string_view wire_name(E e) {
  return EnumInfo<E>::names[static_cast<std::size_t>(e)];
}

template <WireEnum E>
constexpr std::optional<E> from_wire_name(std::string_view name) {
  const auto& names = EnumInfo<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// Gives an enum its wire names, in declared order (also used for ErrorCode, in app_error.hpp).
#define KX_WIRE_ENUM(E, ...)                                                 \
  template <>                                                                \
  struct EnumInfo<E> {                                                       \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

enum class WorkflowId { authorization_code, jwt_bearer, client_credentials };
enum class ClientAuth { none, client_secret_basic, client_secret_post, private_key_jwt };
enum class StepKey { configure, authorize, token, userinfo, refresh, logout, assertion };
enum class StepStatus { pending, ok, failed };
enum class CheckStatus { pass, warn, fail };
enum class Lane { front, back };
enum class Provider { oidc };
enum class Fill { client_secret, basic_auth, client_assertion };
enum class SaveTarget { setup, project };
enum class HolderKind { project, setup };
// What a step of a workflow does; written only.
enum class StepKind { discovery, sign_in, tokens, userinfo, logout, signing };
// A client setting a workflow offers; written only.
enum class SettingKey {
  client_id, scope, client_auth, extra_token, redirect_uri, post_logout_redirect_uri, pkce, extra_authorize, assertion
};

KX_WIRE_ENUM(WorkflowId, "authorization_code", "jwt_bearer", "client_credentials");
KX_WIRE_ENUM(ClientAuth, "none", "client_secret_basic", "client_secret_post", "private_key_jwt");
KX_WIRE_ENUM(StepKey, "configure", "authorize", "token", "userinfo", "refresh", "logout", "assertion");
KX_WIRE_ENUM(StepStatus, "pending", "ok", "failed");
KX_WIRE_ENUM(CheckStatus, "pass", "warn", "fail");
KX_WIRE_ENUM(Lane, "front", "back");
KX_WIRE_ENUM(Provider, "oidc");
KX_WIRE_ENUM(Fill, "client_secret", "basic_auth", "client_assertion");
KX_WIRE_ENUM(SaveTarget, "setup", "project");
KX_WIRE_ENUM(HolderKind, "project", "setup");
KX_WIRE_ENUM(StepKind, "discovery", "sign_in", "tokens", "userinfo", "logout", "signing");
KX_WIRE_ENUM(SettingKey, "client_id", "scope", "client_auth", "extra_token", "redirect_uri",
             "post_logout_redirect_uri", "pkce", "extra_authorize", "assertion");

}  // namespace kx
