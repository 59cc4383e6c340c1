#pragma once
// A small JOSE layer on OpenSSL 3: compact JWS tokens signed and verified with RSA (PKCS#1 v1.5
// and PSS), ECDSA on P-256 and P-384, and Ed25519; JSON Web Keys and key sets; PEM private keys.
// It validates no claim at all: what a token's claims mean is the caller's business.
//
// Every failure is one of the fixed texts in kx::jose_error, so callers and tests can compare them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

struct evp_pkey_st;

namespace kx {

// The algorithms a token's "alg" may name, spelt exactly (case-sensitive) as in a JOSE header.
// There is deliberately no "none" and no ES512.
enum class JwsAlg { RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, EdDSA, HS256, HS384, HS512 };

inline constexpr JwsAlg kAllJwsAlgs[] = {JwsAlg::RS256, JwsAlg::RS384, JwsAlg::RS512, JwsAlg::PS256,
                                         JwsAlg::PS384, JwsAlg::PS512, JwsAlg::ES256, JwsAlg::ES384,
                                         JwsAlg::EdDSA, JwsAlg::HS256, JwsAlg::HS384, JwsAlg::HS512};

std::string_view jws_alg_name(JwsAlg alg);
// Exact match only: "rs256", "none" and "ES512" give none.
std::optional<JwsAlg> jws_alg_from_name(std::string_view name);
// HS256, HS384 and HS512: keyed with a shared secret, never with a public or private key.
bool is_shared_secret_alg(JwsAlg alg);

// --- Decoding without verification -------------------------------------------------------------

// A base64url segment (trailing "=" tolerated) holding one JSON value of any kind; none on any
// failure, including JSON nested deeper than the program will copy safely.
std::optional<nlohmann::json> decode_jwt_segment(std::string_view segment);

struct JwtParts {
  nlohmann::json header;
  nlohmann::json claims;
};
// The decoded header and claims segments of a token; the signature is not looked at. None when the
// token has fewer than two dots or either segment does not decode.
std::optional<JwtParts> split_jwt(std::string_view token);

// --- Keys --------------------------------------------------------------------------------------

// What an OpenSSL key is, as far as the algorithms above care.
enum class JoseKeyKind { rsa, rsa_pss, ec_p256, ec_p384, ed25519 };

namespace jose_detail {
struct PkeyFree {
  void operator()(evp_pkey_st* key) const;
};
using PkeyPtr = std::unique_ptr<evp_pkey_st, PkeyFree>;
}  // namespace jose_detail

// One key of a key set. `material` is the whole JSON object, read when a key is made from it.
struct Jwk {
  std::string kty;
  std::optional<std::string> kid;
  std::optional<std::string> alg;
  nlohmann::json material;
};

class VerificationKey;
class SigningKey;
// RSA (n, e), EC on P-256 or P-384 (x, y) and OKP Ed25519 (x) public keys.
TextResult<VerificationKey> make_verification_key(const Jwk& jwk);
// A PEM private key (PKCS#8, PKCS#1 "RSA PRIVATE KEY" or SEC1 "EC PRIVATE KEY") for `alg`. An
// encrypted key fails at once: the layer never asks for a passphrase.
TextResult<SigningKey> make_signing_key(std::string_view pem, JwsAlg alg);

// A public key to verify tokens with. Only make_verification_key makes one, so its kind is always
// the kind of its OpenSSL key.
class VerificationKey {
 public:
  JoseKeyKind kind() const { return kind_; }
  evp_pkey_st* get() const { return key_.get(); }

 private:
  VerificationKey(jose_detail::PkeyPtr key, JoseKeyKind kind) : key_(std::move(key)), kind_(kind) {}
  friend TextResult<VerificationKey> make_verification_key(const Jwk& jwk);
  jose_detail::PkeyPtr key_;
  JoseKeyKind kind_;
};

// A private key checked to suit one asymmetric algorithm. The key material stays inside OpenSSL,
// which clears it when the key is freed.
class SigningKey {
 public:
  JoseKeyKind kind() const { return kind_; }
  JwsAlg alg() const { return alg_; }
  evp_pkey_st* get() const { return key_.get(); }

 private:
  SigningKey(jose_detail::PkeyPtr key, JoseKeyKind kind, JwsAlg alg)
      : key_(std::move(key)), kind_(kind), alg_(alg) {}
  friend TextResult<SigningKey> make_signing_key(std::string_view pem, JwsAlg alg);
  jose_detail::PkeyPtr key_;
  JoseKeyKind kind_;
  JwsAlg alg_;
};

// --- Reading -----------------------------------------------------------------------------------

struct JwtHeader {
  JwsAlg alg;
  std::optional<std::string> kid;
};
// The protected header of a compact token (exactly three dot-separated segments).
TextResult<JwtHeader> read_jwt_header(std::string_view token);

// A JSON Web Key set: an object with a "keys" array of key objects, each with a string "kty" and,
// when present, a string "kid" and "alg". Key types this layer cannot use are kept: they fail only
// when a verification key is made from them.
TextResult<std::vector<Jwk>> read_jwk_set(const nlohmann::json& set);

// Verifies the token's signature under its header's alg and gives its claims, unvalidated. The key
// must be of the kind the alg needs, and an HS alg never verifies: a public key is not a secret.
TextResult<nlohmann::json> verify_compact_jwt(std::string_view token, const VerificationKey& key);

// The compact serialisation header.claims.signature under the key's alg. The header holds "alg",
// and "typ" and "kid" when given, nothing else; the claims, a JSON object, are written compact
// with their member names sorted. The text form is parsed first and written the same way.
TextResult<std::string> sign_compact_jwt(const SigningKey& key, const std::optional<std::string>& typ,
                                         const std::optional<std::string>& kid, const nlohmann::json& claims);
TextResult<std::string> sign_compact_jwt(const SigningKey& key, const std::optional<std::string>& typ,
                                         const std::optional<std::string>& kid, std::string_view claims_json);

// The layer's failure texts; each is the whole error of the operation that reports it.
namespace jose_error {
// Token form and header.
inline constexpr std::string_view kNotCompact = "the token is not of the form header.claims.signature";
inline constexpr std::string_view kHeaderNotBase64url = "the token's header is not base64url";
inline constexpr std::string_view kHeaderNotObject = "the token's header is not a JSON object";
inline constexpr std::string_view kNoAlg = "the token's header has no alg";
inline constexpr std::string_view kAlgNotString = "the token's alg is not a string";
inline constexpr std::string_view kUnknownAlg =
    "the token's alg is not one of RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, EdDSA, HS256, HS384, "
    "HS512";
inline constexpr std::string_view kKidNotString = "the token's kid is not a string";
inline constexpr std::string_view kCriticalHeader =
    "the token's header has a crit member, and no critical extension is supported";
// Verification.
inline constexpr std::string_view kSharedSecretVerify =
    "an HS algorithm signs with a shared secret, so it is never verified against a key of the key set";
inline constexpr std::string_view kSignatureNotBase64url = "the token's signature is not base64url";
inline constexpr std::string_view kEcSignatureLength =
    "the ECDSA signature does not have the length its curve needs";
inline constexpr std::string_view kBadSignature = "the signature does not verify with the key";
inline constexpr std::string_view kClaimsNotBase64url = "the token's claims are not base64url";
inline constexpr std::string_view kClaimsNotJson = "the token's claims are not JSON";
// A key of the wrong kind for the alg (verification and signing).
inline constexpr std::string_view kNeedsRsaKey = "the alg needs an RSA key";
inline constexpr std::string_view kNeedsP256Key = "the alg needs an EC key on P-256";
inline constexpr std::string_view kNeedsP384Key = "the alg needs an EC key on P-384";
inline constexpr std::string_view kNeedsEd25519Key = "the alg needs an Ed25519 key";
// Key sets.
inline constexpr std::string_view kKeySetNotObject = "the key set is not a JSON object";
inline constexpr std::string_view kKeySetNoKeys = "the key set has no keys array";
inline constexpr std::string_view kKeyNotObject = "a key of the key set is not a JSON object";
inline constexpr std::string_view kKeyNoKty = "a key of the key set has no kty";
inline constexpr std::string_view kKeyKidNotString = "a key of the key set has a kid that is not a string";
inline constexpr std::string_view kKeyAlgNotString = "a key of the key set has an alg that is not a string";
// Verification keys.
inline constexpr std::string_view kOctKey = "the key is a shared secret (kty oct), not a public key";
inline constexpr std::string_view kUnknownKty = "the key's kty is not RSA, EC or OKP";
inline constexpr std::string_view kRsaMissingParams = "the RSA key lacks n or e";
inline constexpr std::string_view kRsaParamsNotBase64url = "the RSA key's n or e is not base64url";
inline constexpr std::string_view kEcUnknownCurve = "the EC key's crv is not P-256 or P-384";
inline constexpr std::string_view kEcMissingCoordinates = "the EC key lacks x or y";
inline constexpr std::string_view kEcCoordinatesNotBase64url = "the EC key's x or y is not base64url";
inline constexpr std::string_view kEcCoordinateLength =
    "the EC key's x and y do not have the length its curve needs";
inline constexpr std::string_view kEcPointNotOnCurve = "the EC key's point is not on its curve";
inline constexpr std::string_view kOkpUnknownCurve = "the OKP key's crv is not Ed25519";
inline constexpr std::string_view kOkpBadX = "the Ed25519 key's x is not 32 base64url-encoded bytes";
inline constexpr std::string_view kKeyNotBuilt = "the key could not be built from its parameters";
// Signing.
inline constexpr std::string_view kSharedSecretSign = "an HS algorithm signs with a shared secret, not a private key";
inline constexpr std::string_view kEncryptedPem = "the private key is encrypted: give it without a passphrase";
inline constexpr std::string_view kNotPemPrivateKey = "the text is not a PEM private key (PKCS#8, PKCS#1 or SEC1)";
inline constexpr std::string_view kClaimsTextNotJson = "the claims text is not JSON";
inline constexpr std::string_view kClaimsNotObject = "the claims are not a JSON object";
inline constexpr std::string_view kNotUtf8 = "the header or claims hold text that is not UTF-8";
inline constexpr std::string_view kSigningFailed = "the signature could not be made";
}  // namespace jose_error

}  // namespace kx
