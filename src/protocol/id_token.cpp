/*
 * Judges ID tokens claim by claim and builds signed JWT assertions. For a token, check_id_token
 * decodes the text, has verify_signature choose a key and test the signature, and then compares
 * the claims with the expectations; once the token decodes, a failed step adds a failed check and
 * the later steps still run, so one report can show several problems. Signing works the other way:
 * the claims are built first, then sign_jwt judges the header, loads the key and signs, and the
 * first failure ends it. The current time comes in from the caller on both paths.
 */
#include "protocol/id_token.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "protocol/answer.hpp"
#include "protocol/jose.hpp"
#include "model/client_settings.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/product.hpp"
#include "util/result.hpp"
#include "util/seams.hpp"
#include "util/unicode.hpp"

namespace kx {

using Json = nlohmann::json;

namespace {

// Check names given on more than one path.
constexpr std::string_view kExpCheck = "exp is in the future";
constexpr std::string_view kIatCheck = "iat is not in the future";
constexpr std::string_view kAzpCheck = "azp is the client";
constexpr std::string_view kAtHashCheck = "at_hash matches the access token";

// Compact JSON for a detail; texts that are not UTF-8 come out replaced rather than throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A claim by name; nullptr when absent or when the claims are no object.
const Json* claim(const Json& claims, const char* name) {
  if (!claims.is_object()) return nullptr;
  auto it = claims.find(name);
  // The pointer leads into the claims passed in, so it holds only while they live and stay
  // unchanged.
  return it == claims.end() ? nullptr : &*it;
}

const std::string* string_claim(const Json& claims, const char* name) {
  const Json* value = claim(claims, name);
  // A claim of another type looks the same as a missing one to callers of this method.
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A time claim counts only as a JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> time_claim(const Json& claims, const char* name) {
  const Json* value = claim(claims, name);
  if (value == nullptr) return std::nullopt;
  // Unsigned values go first because the library's is_number_integer is true for them too, and
  // reading one above the signed maximum as signed would wrap to a negative time.
  // 9223372036854775808, one past the maximum, gives none; so does a fraction such as 1.5.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// later - earlier for later >= earlier: always fits 64 unsigned bits, even across the whole range.
std::uint64_t distance(std::int64_t earlier, std::int64_t later) {
  // Subtracting as signed numbers could overflow, which is undefined; unsigned arithmetic wraps to
  // the right result. From -1 to the signed maximum it gives 9223372036854775808. With the
  // arguments swapped it would give a huge number, so callers compare first.
  return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

// The token's header when its signature holds against the key set; else the text of the first
// failure.
TextResult<JwtHeader> verify_signature(std::string_view id_token, const Json& key_set) {
  JwtHeader header = KX_TRY(read_jwt_header(id_token));

  // Encryption keys are dropped before the set is read, so a token without a kid is not held to be
  // ambiguous merely because the provider also lists one of those.
  auto keys = read_jwk_set(Json{{"keys", Json(signing_keys(key_set))}});
  if (!keys) return fail(fmt::format("the key set does not parse: {}", keys.error()));

  const Jwk* chosen = nullptr;
  if (header.kid) {
    // When several keys share the kid, the first in the set's order is used and the others are not
    // tried.
    for (const auto& key : *keys) {
      if (key.kid == header.kid) {
        chosen = &key;
        break;
      }
    }
    if (chosen == nullptr)
      return fail(fmt::format("no signing key with kid \"{}\" in the provider's key set", *header.kid));
  } else {
    // Without a kid there is no guessing: the set must hold exactly one signing key, and both zero
    // and two are refused.
    if (keys->size() != 1)
      return fail(
          fmt::format("the token names no kid, and the key set has {} signing keys to choose from", keys->size()));
    chosen = &keys->front();
  }

  std::string_view alg_name = jws_alg_name(header.alg);
  // A key that names no alg passes this test; whether it suits the token is then left to the
  // verification below.
  if (chosen->alg && *chosen->alg != alg_name)
    return fail(fmt::format("the token says {}, its key is for {}", alg_name, *chosen->alg));

  VerificationKey key = KX_TRY(make_verification_key(*chosen));
  // The facility refuses an HS alg against any key of the set, and a key of the wrong kind.
  KX_TRY(verify_compact_jwt(id_token, key));
  return header;
}

// The at_hash the access token should have, by the alg of the decoded header.
std::string expected_at_hash(const Json& header, std::string_view access_token) {
  // Stays empty when the header has no string alg, which leads to the SHA-256 branch like any
  // other name without a 384 or 512 ending.
  std::string alg;
  if (header.is_object()) {
    auto it = header.find("alg");
    if (it != header.end() && it->is_string()) alg = it->get<std::string>();
  }
  std::string digest;
  // Ed25519 signers (oidc-provider among them) hash with SHA-512, the hash inside Ed25519.
  if (alg == "EdDSA" || alg.ends_with("512"))
    digest = sha512(access_token);
  else if (alg.ends_with("384"))
    digest = sha384(access_token);
  else
    digest = sha256(access_token);
  // at_hash is the left half of the digest: for RS256 the first 16 of 32 bytes, for RS512 the
  // first 32 of 64.
  return base64url_encode(std::string_view(digest).substr(0, digest.size() / 2));
}

// A JSON text of the configuration, with the parser's own error text. Values nested deeper than an
// answer may be are refused as well: writing them out again recurses once per level.
TextResult<Json> parse_config_json(std::string_view text) {
  int deepest = 0;
  Json value;
  try {
    // The callback returns true to keep every value and only notes the deepest level. The limit is
    // applied after the parse, so a text that is both malformed and too deep gets the parser's
    // error.
    value = Json::parse(text, [&deepest](int depth, Json::parse_event_t, Json&) {
      deepest = std::max(deepest, depth);
      return true;
    });
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (deepest > kAnswerDepth) return fail(fmt::format("it nests deeper than {} levels", kAnswerDepth));
  return value;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both numbers have the same sign, so the sign of b alone tells which
  // end to stop at. Adding 300 to the maximum gives the maximum instead of a time in the distant
  // past.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::vector<Json> signing_keys(const Json& key_set) {
  std::vector<Json> out;
  if (!key_set.is_object()) return out;
  auto keys = key_set.find("keys");
  if (keys == key_set.end() || !keys->is_array()) return out;
  for (const auto& key : *keys) {
    // Only an explicit "enc" removes a key. One with no "use", or with a "use" that is not a
    // string, stays in, and so does an entry that is no object, which is left for the key set
    // reader to judge.
    if (key.is_object()) {
      auto use = key.find("use");
      if (use != key.end() && use->is_string() && use->get_ref<const std::string&>() == "enc") continue;
    }
    out.push_back(key);
  }
  return out;
}

IdTokenReport check_id_token(std::string_view id_token, const Json& key_set, const IdTokenExpectations& expectations) {
  IdTokenReport report;
  auto parts = split_jwt(id_token);
  // The one early return: without decoded parts there are no claims to compare, so the report
  // holds this single check and its claims stay unset.
  if (!parts) {
    report.checks.push_back(check("ID token is a JWT", false, "it does not decode as header.claims.signature"));
    return report;
  }
  // These claims come from decoding alone and are judged even if the signature fails. Whoever uses
  // the report's claims must look at the signature check as well.
  const Json& claims = parts->claims;
  auto& checks = report.checks;

  // 1. Signature.
  if (auto header = verify_signature(id_token, key_set)) {
    checks.push_back(check(std::string(kSignatureCheck), true,
                           fmt::format("{}, kid {}", jws_alg_name(header->alg), header->kid.value_or("(none)"))));
  } else {
    checks.push_back(check(std::string(kSignatureCheck), false, std::move(header.error())));
  }

  // 2. Issuer.
  const std::string* iss = string_claim(claims, "iss");
  // The comparison is exact, so a trailing slash on one side only makes it fail. The detail shows
  // the token's issuer on a mismatch and stays empty when iss is missing or not a string.
  bool iss_ok = iss != nullptr && *iss == expectations.issuer;
  checks.push_back(check("iss is the issuer", iss_ok, iss_ok || iss == nullptr ? std::string() : *iss));

  // 3. Audience.
  const Json* aud = claim(claims, "aud");
  bool aud_ok = false;
  // The audience may be one string or an array, and in an array one matching entry is enough. With
  // client "app", both "app" and ["api", "app"] pass; a missing aud fails with the detail null.
  if (aud != nullptr && aud->is_string()) {
    aud_ok = aud->get_ref<const std::string&>() == expectations.client_id;
  } else if (aud != nullptr && aud->is_array()) {
    for (const auto& entry : *aud)
      if (entry.is_string() && entry.get_ref<const std::string&>() == expectations.client_id) aud_ok = true;
  }
  checks.push_back(check("aud contains the client", aud_ok, aud_ok ? std::string() : compact(aud ? *aud : Json())));

  // 4. Authorized party.
  const Json* azp = claim(claims, "azp");
  // The check is left out when azp is absent and there is at most one audience, so ["app"] alone
  // adds nothing to the report.
  if ((aud != nullptr && aud->is_array() && aud->size() > 1) || azp != nullptr) {
    if (azp != nullptr && azp->is_string()) {
      const auto& text = azp->get_ref<const std::string&>();
      checks.push_back(check(std::string(kAzpCheck), text == expectations.client_id, text));
    } else {
      checks.push_back(check(std::string(kAzpCheck), false, "the token has several audiences and no azp"));
    }
  }

  // 5. Expiry, without leeway.
  if (auto exp = time_claim(claims, "exp")) {
    // The second named by exp already counts as expired. With exp 1000, a now of 940 gives "60 s
    // left" and a now of 1000 gives "expired 0 s ago".
    if (*exp > expectations.now_s)
      checks.push_back(
          check(std::string(kExpCheck), true, fmt::format("{} s left", distance(expectations.now_s, *exp))));
    else
      checks.push_back(
          check(std::string(kExpCheck), false, fmt::format("expired {} s ago", distance(*exp, expectations.now_s))));
  } else {
    checks.push_back(check(std::string(kExpCheck), false, "no exp claim"));
  }

  // 6. Issue time, up to a minute ahead for clock skew.
  if (auto iat = time_claim(claims, "iat")) {
    // The sum is made in 128 bits because adding 60 to a time near the 64-bit maximum would
    // overflow. With now at 1000, an iat of 1060 passes and 1061 fails as "issued 61 s from now".
    bool ok = static_cast<__int128>(*iat) <= static_cast<__int128>(expectations.now_s) + 60;
    checks.push_back(
        check(std::string(kIatCheck), ok,
              ok ? std::string() : fmt::format("issued {} s from now", distance(expectations.now_s, *iat))));
  } else {
    checks.push_back(check(std::string(kIatCheck), false, "no iat claim"));
  }

  // 7. Nonce.
  if (expectations.nonce && !expectations.nonce->empty()) {
    // Reached only when a non-empty nonce is expected; otherwise the report has no nonce entry,
    // even if the token carries one.
    const std::string* nonce = string_claim(claims, "nonce");
    bool ok = nonce != nullptr && *nonce == *expectations.nonce;
    checks.push_back(check("nonce matches", ok, ok ? "" : "the token's nonce is not the one sent"));
  }

  // 8. Access-token hash.
  if (expectations.access_token) {
    // A missing or non-string at_hash only warns, while a wrong one fails. The hash is chosen from
    // the decoded header, which is there even when the signature did not hold.
    if (const std::string* at_hash = string_claim(claims, "at_hash")) {
      checks.push_back(check(std::string(kAtHashCheck),
                             *at_hash == expected_at_hash(parts->header, *expectations.access_token), ""));
    } else {
      checks.push_back(warn_check(std::string(kAtHashCheck), "the token has no at_hash (optional in the code flow)"));
    }
  }

  // This must stay last: the claims reference and the pointers taken from it above all lead into
  // the object that is moved away here.
  report.claims = std::move(parts->claims);
  return report;
}

std::vector<Check> check_userinfo_subject(const Json& userinfo, const std::optional<Json>& claims) {
  if (!claims) return {};
  constexpr std::string_view kName = "sub is the ID token's sub";
  constexpr std::string_view kDifferent = "userinfo is about a different subject than the ID token";
  const Json* sub = claim(userinfo, "sub");
  // A missing or null sub has to fail before the comparison. Below, a token without a sub is
  // compared as null, so two missing subjects would otherwise count as the same.
  if (sub == nullptr || sub->is_null()) return {check(std::string(kName), false, std::string(kDifferent))};
  const Json* token_sub = claim(*claims, "sub");
  bool same = *sub == (token_sub != nullptr ? *token_sub : Json());
  return {check(std::string(kName), same, same ? std::string() : std::string(kDifferent))};
}

TextResult<std::string> sign_jwt(std::string_view header_text, const Json& claims, std::string_view private_key) {
  if (is_blank(header_text)) header_text = kDefaultAssertionHeader;
  auto header = parse_config_json(header_text);
  if (!header) return fail(fmt::format("the header is not valid JSON: {}", header.error()));
  if (!header->is_object()) return fail("the header must be a JSON object");
  // Object members iterate in sorted order of their names.
  for (const auto& [name, value] : header->items()) {
    // Only typ and kid are handed on to the signer besides the algorithm, so another field would
    // silently be missing from the signed token if it were let through.
    if (name != "alg" && name != "typ" && name != "kid")
      return fail(fmt::format("the header field \"{}\" is not supported: alg, typ and kid are", name));
  }
  auto alg_member = header->find("alg");
  if (alg_member == header->end() || !alg_member->is_string()) return fail("the header has no alg");
  const auto& alg_name = alg_member->get_ref<const std::string&>();
  auto alg = jws_alg_from_name(alg_name);
  if (!alg) return fail(fmt::format("\"{}\" is not a signing algorithm {} knows", alg_name, kProductName));
  // Tested before the key is loaded, so that HS256 is answered with this advice and not with a
  // complaint about the private key.
  if (is_shared_secret_alg(*alg))
    return fail(
        fmt::format("{} signs with a shared secret, not a private key: use an RS, PS or ES algorithm", alg_name));

  auto key = make_signing_key(private_key, *alg);
  if (!key) return fail(fmt::format("the private key does not fit {}: {}", alg_name, key.error()));

  auto optional_string = [&](const char* name) -> std::optional<std::string> {
    auto it = header->find(name);
    if (it == header->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto jwt = sign_compact_jwt(*key, optional_string("typ"), optional_string("kid"), claims);
  if (!jwt) return fail(fmt::format("signing failed: {}", jwt.error()));
  return std::move(*jwt);
}

TextResult<Json> assertion_claims(const RunConfig& config, std::int64_t now_s) {
  std::string_view text = trim(config.client.assertion_claims);
  Json claims;
  // Entered claims replace the default set as a whole: {"scope": "x"} gets no iss, sub or aud
  // added, only the three fields filled in below.
  if (!text.empty()) {
    auto parsed = parse_config_json(text);
    if (!parsed) return fail(fmt::format("the claims are not valid JSON: {}", parsed.error()));
    if (!parsed->is_object()) return fail("the claims must be a JSON object");
    claims = std::move(*parsed);
  } else {
    claims = Json{
        {"iss", config.client.client_id}, {"sub", config.client.client_id}, {"aud", config.endpoints.token_endpoint}};
  }
  // Each of these is added only when its name is absent, so an entered value stays, even null. exp
  // counts from now_s and not from an entered iat: with now at 1000 and an iat of 500, it becomes
  // 1300.
  if (!claims.contains("iat")) claims["iat"] = now_s;
  if (!claims.contains("exp")) claims["exp"] = saturating_add(now_s, 300);
  if (!claims.contains("jti")) claims["jti"] = random_token(12);
  return claims;
}

TextResult<std::string> sign_assertion(const SendContext& context) {
  // An unset key and an empty one end the same way, before any claims are built.
  if (!context.private_key || context.private_key->empty()) return fail(kPrivateKeyNotEntered);
  Json claims = KX_TRY(assertion_claims(context.config, context.now_s));
  return sign_jwt(context.config.client.assertion_header, claims, context.private_key->view());
}

TextResult<std::string> client_assertion(const RunConfig& config, std::string_view private_key, std::int64_t now_s) {
  // The configured assertion claims play no part here, but the configured header does. The
  // assertion lives for 60 seconds: sent at 1000, it expires at 1060.
  Json claims{{"iss", config.client.client_id},         {"sub", config.client.client_id},
              {"aud", config.endpoints.token_endpoint}, {"iat", now_s},
              {"exp", saturating_add(now_s, 60)},       {"jti", random_token(12)}};
  return sign_jwt(config.client.assertion_header, claims, private_key);
}

std::vector<std::string> token_keys(const Json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  // The result holds names, not token texts, so the caller looks the values up in the answer.
  for (const char* name : {"access_token", "id_token", "refresh_token"}) {
    auto it = answer.find(name);
    if (it != answer.end() && it->is_string()) out.emplace_back(name);
  }
  return out;
}

}  // namespace kx
