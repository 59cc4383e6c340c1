/*
 * Turns JSON keys and PEM text into OpenSSL key objects, and uses those to sign and verify compact
 * JWS tokens. On the verifying path a token is split into views, its header gives the alg, the alg
 * must suit the key's kind, and the claims are decoded after the signature has been checked. The
 * signing path fixes the alg when the key is made, so signing itself takes none. Choices that
 * depend on the alg go through a few small helpers, which keeps both paths in agreement on family,
 * digest and key kind. No state is kept between calls apart from OpenSSL's error queue, which the
 * entry points that use OpenSSL clear on return.
 */
#include "protocol/jose.hpp"

#include "protocol/answer.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <utility>

#include "util/base64.hpp"
#include "util/result.hpp"

namespace kx {

// Defined here and not in the header, which merely forward-declares evp_pkey_st and so needs no
// OpenSSL include. A null key is harmless to EVP_PKEY_free.
void jose_detail::PkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

namespace {

namespace err = jose_error;
using jose_detail::PkeyPtr;

// The free function is a template argument, so the deleter holds no state and the smart pointer
// stays as small as a raw one. F must return void for the types to match.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
// BIO_free returns int, so it cannot be the F of Deleter and needs a deleter of its own that drops
// the result.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// OpenSSL leaves its reasons on a per-thread queue; ours are the fixed texts, so whatever a failed
// call queued is dropped on the way out rather than surfacing in some later, unrelated call.
struct ClearErrorsOnExit {
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};


// The bytes are not null-terminated and may hold zeros, so the view's size has to be passed along
// with this pointer.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Headers and claims are read like any answer of the provider: bounded in depth, since nlohmann
// copies, compares and writes values recursively, and claims end up in the run file.
std::optional<nlohmann::json> parse_json_bytes(std::string_view bytes) { return parse_answer(bytes); }

struct AlgInfo {
  JwsAlg alg;
  std::string_view name;
};
// Both directions of the name lookup search this one table. An alg added to JwsAlg needs an entry
// here, or it has no name and no header can select it; family_of and digest_of need a case for it
// too.
constexpr AlgInfo kAlgInfo[] = {
    {JwsAlg::RS256, "RS256"}, {JwsAlg::RS384, "RS384"}, {JwsAlg::RS512, "RS512"}, {JwsAlg::PS256, "PS256"},
    {JwsAlg::PS384, "PS384"}, {JwsAlg::PS512, "PS512"}, {JwsAlg::ES256, "ES256"}, {JwsAlg::ES384, "ES384"},
    {JwsAlg::EdDSA, "EdDSA"}, {JwsAlg::HS256, "HS256"}, {JwsAlg::HS384, "HS384"}, {JwsAlg::HS512, "HS512"},
};

// How a signature is made, whatever its digest: the family decides the padding, the signature
// encoding and the kind of key required.
enum class Family { rsa_pkcs1, rsa_pss, ecdsa, eddsa, hmac };

// The HS cases leave the switch for the final return, so a value outside the enum would also count
// as hmac, the family that no key fits.
Family family_of(JwsAlg alg) {
  switch (alg) {
    case JwsAlg::RS256:
    case JwsAlg::RS384:
    case JwsAlg::RS512:
      return Family::rsa_pkcs1;
    case JwsAlg::PS256:
    case JwsAlg::PS384:
    case JwsAlg::PS512:
      return Family::rsa_pss;
    case JwsAlg::ES256:
    case JwsAlg::ES384:
      return Family::ecdsa;
    case JwsAlg::EdDSA:
      return Family::eddsa;
    case JwsAlg::HS256:
    case JwsAlg::HS384:
    case JwsAlg::HS512:
      break;
  }
  return Family::hmac;
}

// The digest of the signing input; Ed25519 hashes internally and takes none.
const EVP_MD* digest_of(JwsAlg alg) {
  // The null returned for EdDSA is not an error: it goes straight to the init calls, which require
  // a null digest for Ed25519.
  switch (alg) {
    case JwsAlg::RS256:
    case JwsAlg::PS256:
    case JwsAlg::ES256:
    case JwsAlg::HS256:
      return EVP_sha256();
    case JwsAlg::RS384:
    case JwsAlg::PS384:
    case JwsAlg::ES384:
    case JwsAlg::HS384:
      return EVP_sha384();
    case JwsAlg::RS512:
    case JwsAlg::PS512:
    case JwsAlg::HS512:
      return EVP_sha512();
    case JwsAlg::EdDSA:
      break;
  }
  return nullptr;
}

// The length of r and of s in a JOSE ECDSA signature.
std::size_t ec_half_length(JwsAlg alg) { return alg == JwsAlg::ES384 ? 48 : 32; }

// The failure for a key that does not suit the alg.
std::string_view needed_key(JwsAlg alg) {
  // Kept in step with key_fits: that one refuses the key, this one words the refusal. The HS text
  // speaks of verification; make_signing_key turns HS algs away with its own text before it gets
  // here.
  switch (family_of(alg)) {
    case Family::rsa_pkcs1:
    case Family::rsa_pss:
      return err::kNeedsRsaKey;
    case Family::ecdsa:
      return alg == JwsAlg::ES256 ? err::kNeedsP256Key : err::kNeedsP384Key;
    case Family::eddsa:
      return err::kNeedsEd25519Key;
    case Family::hmac:
      break;
  }
  return err::kSharedSecretVerify;
}

// Whether a key of this kind may be used with the alg; never for an HS alg, whatever the key.
bool key_fits(JwsAlg alg, JoseKeyKind kind) {
  // The curve is tied to the alg as well: an ES256 token is refused with a P-384 key, even though
  // OpenSSL could run SHA-256 with that curve.
  switch (family_of(alg)) {
    case Family::rsa_pkcs1:
      return kind == JoseKeyKind::rsa;
    case Family::rsa_pss:
      // A key restricted to PSS suits PSS and nothing else.
      return kind == JoseKeyKind::rsa || kind == JoseKeyKind::rsa_pss;
    case Family::ecdsa:
      return kind == (alg == JwsAlg::ES256 ? JoseKeyKind::ec_p256 : JoseKeyKind::ec_p384);
    case Family::eddsa:
      return kind == JoseKeyKind::ed25519;
    case Family::hmac:
      break;
  }
  return false;
}

// Reads the kind from the OpenSSL key itself, which is needed for PEM keys, since their text can
// hold any type. JWK keys skip this, because kty and crv have already settled their kind. None
// means that no alg here can use the key.
std::optional<JoseKeyKind> kind_of(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) return JoseKeyKind::rsa;
  if (EVP_PKEY_is_a(key, "RSA-PSS")) return JoseKeyKind::rsa_pss;
  if (EVP_PKEY_is_a(key, "ED25519")) return JoseKeyKind::ed25519;
  if (EVP_PKEY_is_a(key, "EC")) {
    char group[64];
    std::size_t length = 0;
    // A key whose group has no name, or one too long for the buffer, is treated as an unsupported
    // curve.
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return std::nullopt;
    // Comparing numeric ids avoids depending on the spelling of the curve's name; a name OpenSSL
    // does not know gives an undefined id that matches neither curve.
    int nid = OBJ_sn2nid(group);
    if (nid == NID_X9_62_prime256v1) return JoseKeyKind::ec_p256;
    if (nid == NID_secp384r1) return JoseKeyKind::ec_p384;
  }
  return std::nullopt;
}

// The text every signature covers: the first two segments as they stand, with their dot.
struct CompactParts {
  // All four are views into the caller's token, so they are valid only as long as its text is.
  // signing_input overlaps header and claims and is never re-encoded: a different JSON spelling
  // would change the signed bytes.
  std::string_view header, claims, signature, signing_input;
};

// Requires exactly two dots. For "aa.bb.cc" the dots are at 2 and 5, which gives header "aa",
// claims "bb", signature "cc" and signing input "aa.bb". Empty segments pass here and are left to
// the later steps to judge.
std::optional<CompactParts> split_compact(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  return CompactParts{token.substr(0, first), token.substr(first + 1, second - first - 1),
                      token.substr(second + 1), token.substr(0, second)};
}

// Keeps bad base64url apart from bad JSON in the error. A header that parses as an array or a
// string is refused too, so header_fields can look up members without checking.
TextResult<nlohmann::json> decode_header_object(std::string_view segment) {
  auto bytes = base64url_decode(segment);
  if (!bytes) return fail(err::kHeaderNotBase64url);
  auto header = parse_json_bytes(*bytes);
  if (!header || !header->is_object()) return fail(err::kHeaderNotObject);
  return std::move(*header);
}

// Looks at alg and kid alone. A crit member is not examined here, so read_jwt_header accepts a
// token that verify_compact_jwt will refuse because of it.
TextResult<JwtHeader> header_fields(const nlohmann::json& header) {
  auto alg = header.find("alg");
  if (alg == header.end()) return fail(err::kNoAlg);
  if (!alg->is_string()) return fail(err::kAlgNotString);
  auto known = jws_alg_from_name(alg->get_ref<const std::string&>());
  if (!known) return fail(err::kUnknownAlg);
  // A missing kid stays empty and is no error, whereas a kid of another JSON type is refused
  // rather than taken as missing.
  JwtHeader out{*known, std::nullopt};
  if (auto kid = header.find("kid"); kid != header.end()) {
    if (!kid->is_string()) return fail(err::kKidNotString);
    out.kid = kid->get<std::string>();
  }
  return out;
}

// --- Key construction ---

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The builder keeps pointers to pushed big numbers and strings until OSSL_PARAM_BLD_to_param
// copies them, so the caller's values must outlive this call. Null covers every failure; the
// caller picks the text.
PkeyPtr key_from_params(const char* type, OSSL_PARAM_BLD* builder) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder));
  if (!params) return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  // The public selection imports just the public parts; fromdata allocates the key, and ownership
  // passes to the smart pointer on the next line.
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return PkeyPtr(key);
}

// Builds the key from modulus n and exponent e, both unsigned big-endian byte strings of no fixed
// length. The kind is left to make_verification_key, which marks such a key as plain rsa, never as
// rsa_pss.
TextResult<PkeyPtr> rsa_public_key(const nlohmann::json& jwk) {
  auto n_text = string_member(jwk, "n");
  auto e_text = string_member(jwk, "e");
  if (!n_text || !e_text) return fail(err::kRsaMissingParams);
  auto n_bytes = base64url_decode(*n_text);
  auto e_bytes = base64url_decode(*e_text);
  if (!n_bytes || !e_bytes) return fail(err::kRsaParamsNotBase64url);
  // A member that is present but decodes to no bytes counts as missing; otherwise BN_bin2bn would
  // turn it into the number zero.
  if (n_bytes->empty() || e_bytes->empty()) return fail(err::kRsaMissingParams);
  // BN_bin2bn takes an int length, so the casts below hold only within this limit.
  if (n_bytes->size() > INT_MAX || e_bytes->size() > INT_MAX) return fail(err::kKeyNotBuilt);
  BnPtr n(BN_bin2bn(bytes_of(*n_bytes), static_cast<int>(n_bytes->size()), nullptr));
  BnPtr e(BN_bin2bn(bytes_of(*e_bytes), static_cast<int>(e_bytes->size()), nullptr));
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return fail(err::kKeyNotBuilt);
  auto key = key_from_params("RSA", builder.get());
  if (!key) return fail(err::kKeyNotBuilt);
  return key;
}

// Returns the kind with the key because crv alone decides it, and the caller has no other record
// of the curve.
TextResult<std::pair<PkeyPtr, JoseKeyKind>> ec_public_key(const nlohmann::json& jwk) {
  auto crv = string_member(jwk, "crv");
  std::size_t length = 0;
  const char* group = nullptr;
  JoseKeyKind kind{};
  // Comparing the optional directly also covers a missing or non-string crv: an empty optional
  // equals neither name and ends in the unknown-curve failure.
  if (crv == "P-256") {
    length = 32, group = "P-256", kind = JoseKeyKind::ec_p256;
  } else if (crv == "P-384") {
    length = 48, group = "P-384", kind = JoseKeyKind::ec_p384;
  } else {
    return fail(err::kEcUnknownCurve);
  }
  auto x_text = string_member(jwk, "x");
  auto y_text = string_member(jwk, "y");
  if (!x_text || !y_text) return fail(err::kEcMissingCoordinates);
  auto x = base64url_decode(*x_text);
  auto y = base64url_decode(*y_text);
  if (!x || !y) return fail(err::kEcCoordinatesNotBase64url);
  // Both lengths are checked before the coordinates are joined. With 31 and 33 bytes the total
  // would still be right for P-256, but the border between x and y would shift. A coordinate sent
  // without its leading zero bytes is refused as well.
  if (x->size() != length || y->size() != length) return fail(err::kEcCoordinateLength);
  // The uncompressed point form: the byte 04, then x, then y, making 65 bytes for P-256 and 97 for
  // P-384.
  std::string point = "\x04" + *x + *y;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  // A size of 0 tells the builder to take the string's length itself; the point may hold zero
  // bytes, so its size is given in full.
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
    return fail(err::kKeyNotBuilt);
  // Importing decodes the point, which refuses one off the curve; the public check makes sure.
  auto key = key_from_params("EC", builder.get());
  // A failed import is reported as a point off the curve, as the group name and both lengths are
  // already known to be good.
  if (!key) return fail(err::kEcPointNotOnCurve);
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return fail(err::kEcPointNotOnCurve);
  return std::pair{std::move(key), kind};
}

// Ed25519 has its own raw-key constructor, so no parameter builder is needed. A missing crv
// compares unequal to the name and fails like a foreign one; a missing, undecodable or wrongly
// sized x shares one text.
TextResult<PkeyPtr> ed25519_public_key(const nlohmann::json& jwk) {
  if (string_member(jwk, "crv") != "Ed25519") return fail(err::kOkpUnknownCurve);
  auto x_text = string_member(jwk, "x");
  if (!x_text) return fail(err::kOkpBadX);
  auto x = base64url_decode(*x_text);
  if (!x || x->size() != 32) return fail(err::kOkpBadX);
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(*x), x->size()));
  if (!key) return fail(err::kKeyNotBuilt);
  return key;
}

// --- Signatures ---

// Sets the padding an RS or PS alg needs; the digest itself was given to the init call.
bool set_rsa_padding(EVP_PKEY_CTX* ctx, JwsAlg alg) {
  // Runs after the init call because pctx exists only from then on. ECDSA and EdDSA keys have no
  // padding to set, so for them this succeeds without touching the context.
  if (family_of(alg) == Family::rsa_pkcs1) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  if (family_of(alg) != Family::rsa_pss) return true;
  // Salt as long as the digest, MGF1 with the same digest: verification must not fall back to
  // OpenSSL's default of recovering any salt length.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, digest_of(alg)) == 1;
}

// JOSE carries r||s, each padded to the curve's length; OpenSSL speaks DER.
std::optional<std::string> ecdsa_raw_to_der(std::string_view raw, std::size_t half) {
  // The exact size is what makes it possible to cut r from s without a separator: 64 bytes for
  // ES256, 96 for ES384. It also guarantees that both reads below stay inside raw.
  if (raw.size() != 2 * half) return std::nullopt;
  EcdsaSigPtr sig(ECDSA_SIG_new());
  BnPtr r(BN_bin2bn(bytes_of(raw), static_cast<int>(half), nullptr));
  BnPtr s(BN_bin2bn(bytes_of(raw) + half, static_cast<int>(half), nullptr));
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. Until then the smart pointers
  // still free them; afterwards they must let go, or both numbers would be freed twice.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
  r.release();
  s.release();
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the output itself, hence the OPENSSL_free below. The
  // length varies: a leading zero byte is dropped and one is added when the top bit is set, so 64
  // raw bytes become at most 72.
  int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The reverse of ecdsa_raw_to_der, used when signing. Its result always has 2 * half bytes,
// whatever the length of the DER form.
std::optional<std::string> ecdsa_der_to_raw(std::string_view der, std::size_t half) {
  const unsigned char* p = bytes_of(der);
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return std::nullopt;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to sig and must not be freed here; they are valid as long as it lives.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::string raw(2 * half, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Padding goes on the left: an r that fits in 31 bytes is written as one zero byte and those 31.
  // A number too large for half gives a negative result instead of being cut short.
  if (BN_bn2binpad(r, out, static_cast<int>(half)) < 0 || BN_bn2binpad(s, out + half, static_cast<int>(half)) < 0)
    return std::nullopt;
  return raw;
}

// Expects an ECDSA signature already in DER form. False stands for a wrong signature and for an
// OpenSSL failure alike, so an error can never pass as a match.
bool verify_signature(EVP_PKEY* key, JwsAlg alg, std::string_view input, std::string_view signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, digest_of(alg), nullptr, key) != 1) return false;
  if (!set_rsa_padding(pctx, alg)) return false;
  // The one-shot call is required for Ed25519, which has no update step, and serves the other
  // families equally well. It can also return negative values, so only exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(input), input.size()) == 1;
}

// Returns the signature in JOSE form, ready for base64url: ECDSA output is converted from DER, the
// other families are used as OpenSSL gives them.
std::optional<std::string> make_signature(EVP_PKEY* key, JwsAlg alg, std::string_view input) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, digest_of(alg), nullptr, key) != 1) return std::nullopt;
  if (!set_rsa_padding(pctx, alg)) return std::nullopt;
  // An upper bound, not the final size. For P-256 it is 72 bytes of DER while the actual signature
  // is often shorter, so the string is cut to the length reported by the call.
  int max = EVP_PKEY_get_size(key);
  if (max <= 0) return std::nullopt;
  std::string signature(static_cast<std::size_t>(max), '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes_of(input),
                     input.size()) != 1)
    return std::nullopt;
  signature.resize(length);
  if (family_of(alg) == Family::ecdsa) return ecdsa_der_to_raw(signature, ec_half_length(alg));
  return signature;
}

// The password callback for PEM reading: it notes that a passphrase was wanted and refuses to give
// one. A negative answer is a failure; zero would be tried as an empty passphrase.
int refuse_passphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

}  // namespace

// A value outside the table gives an empty name rather than a failure.
std::string_view jws_alg_name(JwsAlg alg) {
  for (const auto& info : kAlgInfo)
    if (info.alg == alg) return info.name;
  return {};
}

std::optional<JwsAlg> jws_alg_from_name(std::string_view name) {
  for (const auto& info : kAlgInfo)
    if (info.name == name) return info.alg;
  return std::nullopt;
}

bool is_shared_secret_alg(JwsAlg alg) { return family_of(alg) == Family::hmac; }

// More lenient than the verifying path: trailing "=" is stripped here, while verify_compact_jwt
// hands its segments to the decoder untouched.
std::optional<nlohmann::json> decode_jwt_segment(std::string_view segment) {
  while (!segment.empty() && segment.back() == '=') segment.remove_suffix(1);
  auto bytes = base64url_decode(segment);
  if (!bytes) return std::nullopt;
  return parse_json_bytes(*bytes);
}

// Anything after the second dot is ignored, further dots included, so a token accepted here may
// still be refused by split_compact. Header and claims may be any JSON value, not just objects.
std::optional<JwtParts> split_jwt(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto header = decode_jwt_segment(token.substr(0, first));
  if (!header) return std::nullopt;
  auto claims = decode_jwt_segment(token.substr(first + 1, second - first - 1));
  if (!claims) return std::nullopt;
  return JwtParts{std::move(*header), std::move(*claims)};
}

// Nothing is authenticated at this point. The alg and kid are what the token claims about itself,
// fit for choosing a key but not for trusting the token.
TextResult<JwtHeader> read_jwt_header(std::string_view token) {
  auto parts = split_compact(token);
  if (!parts) return fail(err::kNotCompact);
  return header_fields(KX_TRY(decode_header_object(parts->header)));
}

// One malformed entry fails the whole set; no partial list is returned. An empty array gives an
// empty list, and keys sharing a kid are all kept in their order.
TextResult<std::vector<Jwk>> read_jwk_set(const nlohmann::json& set) {
  if (!set.is_object()) return fail(err::kKeySetNotObject);
  auto keys = set.find("keys");
  if (keys == set.end() || !keys->is_array()) return fail(err::kKeySetNoKeys);
  std::vector<Jwk> out;
  out.reserve(keys->size());
  for (const auto& key : *keys) {
    if (!key.is_object()) return fail(err::kKeyNotObject);
    Jwk jwk;
    auto kty = key.find("kty");
    if (kty == key.end() || !kty->is_string()) return fail(err::kKeyNoKty);
    jwk.kty = kty->get<std::string>();
    if (auto kid = key.find("kid"); kid != key.end()) {
      if (!kid->is_string()) return fail(err::kKeyKidNotString);
      jwk.kid = kid->get<std::string>();
    }
    if (auto alg = key.find("alg"); alg != key.end()) {
      if (!alg->is_string()) return fail(err::kKeyAlgNotString);
      jwk.alg = alg->get<std::string>();
    }
    // The entry is copied whole, so the Jwk does not depend on the set it came from, and
    // make_verification_key can still read the members specific to its type.
    jwk.material = key;
    out.push_back(std::move(jwk));
  }
  return out;
}

TextResult<VerificationKey> make_verification_key(const Jwk& jwk) {
  // Declared first so that it is destroyed last, after the OpenSSL objects of this scope, on every
  // way out.
  ClearErrorsOnExit clear;
  if (!jwk.material.is_object()) return fail(err::kKeyNotObject);
  if (jwk.kty == "RSA") {
    return VerificationKey(KX_TRY(rsa_public_key(jwk.material)), JoseKeyKind::rsa);
  }
  if (jwk.kty == "EC") {
    // The kind comes from the curve found while the key was built, so key and kind cannot
    // disagree.
    auto [key, kind] = KX_TRY(ec_public_key(jwk.material));
    return VerificationKey(std::move(key), kind);
  }
  if (jwk.kty == "OKP") {
    return VerificationKey(KX_TRY(ed25519_public_key(jwk.material)), JoseKeyKind::ed25519);
  }
  if (jwk.kty == "oct") return fail(err::kOctKey);
  return fail(err::kUnknownKty);
}

// The order of checks decides which error is reported: form, header, crit, key kind, signature,
// claims. Claims are not even decoded until the signature holds, so claims text that nobody signed
// never reaches the JSON parser through here.
TextResult<nlohmann::json> verify_compact_jwt(std::string_view token, const VerificationKey& key) {
  ClearErrorsOnExit clear;
  auto parts = split_compact(token);
  if (!parts) return fail(err::kNotCompact);
  nlohmann::json header = KX_TRY(decode_header_object(parts->header));
  JwtHeader fields = KX_TRY(header_fields(header));
  // No extension is understood, so one marked critical must not be skipped over.
  if (header.contains("crit")) return fail(err::kCriticalHeader);
  // An HS alg is refused here whatever the key: verifying an HMAC keyed with public key bytes
  // would let anyone who has the public key forge a token.
  if (!key_fits(fields.alg, key.kind())) return fail(needed_key(fields.alg));
  auto signature = base64url_decode(parts->signature);
  if (!signature) return fail(err::kSignatureNotBase64url);
  // Declared outside the branch because to_check may end up as a view of it, and the bytes must
  // still exist when verify_signature runs.
  std::string der;
  std::string_view to_check = *signature;
  if (family_of(fields.alg) == Family::ecdsa) {
    auto converted = ecdsa_raw_to_der(*signature, ec_half_length(fields.alg));
    if (!converted) return fail(err::kEcSignatureLength);
    der = std::move(*converted);
    to_check = der;
  }
  if (!verify_signature(key.get(), fields.alg, parts->signing_input, to_check)) return fail(err::kBadSignature);
  // Whatever JSON value was signed is returned, not necessarily an object; the caller has to check
  // its type before looking up members.
  auto claim_bytes = base64url_decode(parts->claims);
  if (!claim_bytes) return fail(err::kClaimsNotBase64url);
  auto claims = parse_json_bytes(*claim_bytes);
  if (!claims) return fail(err::kClaimsNotJson);
  return std::move(*claims);
}

// Binds the key to one alg for good: the fit is checked here once, and sign_compact_jwt relies on
// it without checking again.
TextResult<SigningKey> make_signing_key(std::string_view pem, JwsAlg alg) {
  ClearErrorsOnExit clear;
  if (is_shared_secret_alg(alg)) return fail(err::kSharedSecretSign);
  // BIO_new_mem_buf takes an int and reads a negative length as "up to the terminating zero",
  // which a view does not promise to have. This limit keeps the cast from producing one.
  if (pem.size() > INT_MAX) return fail(err::kNotPemPrivateKey);
  // A read-only memory BIO reads the caller's text in place: no copy of the key text is made here.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(err::kNotPemPrivateKey);
  bool passphrase_wanted = false;
  // The callback sets the flag through its last argument, which is how an encrypted key is told
  // apart from text that is no key at all.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_passphrase, &passphrase_wanted));
  if (!key) return fail(passphrase_wanted ? err::kEncryptedPem : err::kNotPemPrivateKey);
  // Keys of other kinds (DSA, Ed448, other curves) suit none of the algs.
  auto kind = kind_of(key.get());
  if (!kind || !key_fits(alg, *kind)) return fail(needed_key(alg));
  return SigningKey(std::move(key), *kind, alg);
}

// Takes the alg from the key, so the header cannot name one that the key does not suit.
TextResult<std::string> sign_compact_jwt(const SigningKey& key, const std::optional<std::string>& typ,
                                         const std::optional<std::string>& kid, const nlohmann::json& claims) {
  ClearErrorsOnExit clear;
  if (!claims.is_object()) return fail(err::kClaimsNotObject);
  // The JSON object sorts its members, so with everything given the header reads alg, kid, typ,
  // not the order of assignment.
  nlohmann::json header = nlohmann::json::object();
  header["alg"] = std::string(jws_alg_name(key.alg()));
  if (typ) header["typ"] = *typ;
  if (kid) header["kid"] = *kid;
  std::string input;
  try {
    // The text is built once, then both signed and returned, so the token carries exactly the
    // bytes its signature covers.
    input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  } catch (const nlohmann::json::exception&) {
    // dump refuses strings that are not UTF-8.
    return fail(err::kNotUtf8);
  }
  auto signature = make_signature(key.get(), key.alg(), input);
  if (!signature) return fail(err::kSigningFailed);
  return input + "." + base64url_encode(*signature);
}

// Parsing first means the caller's spacing and member order are not preserved. JSON that is valid
// but not an object gets through this step and is refused by the overload it calls.
TextResult<std::string> sign_compact_jwt(const SigningKey& key, const std::optional<std::string>& typ,
                                         const std::optional<std::string>& kid, std::string_view claims_json) {
  auto claims = parse_json_bytes(claims_json);
  if (!claims) return fail(err::kClaimsTextNotJson);
  return sign_compact_jwt(key, typ, kid, *claims);
}

}  // namespace kx
