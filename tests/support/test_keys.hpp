#pragma once
// Test support: key pairs of our own made with OpenSSL, in the forms the tests hand around: the
// PEM private key a setup would hold, the public PEM, and the public JWK a provider's key set
// would list (no kid, no use, no alg).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"

namespace kx::test {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

inline Pkey rsa_key(std::size_t bits = 2048) { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits)); }
inline Pkey ec_key(const char* curve) { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }
inline Pkey named_key(const char* type) { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, type)); }

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// PKCS#8 by default; PKCS#1 or SEC1 ("traditional") when asked.
inline std::string private_pem(EVP_PKEY* key, bool traditional = false) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (traditional) PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  else PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

inline std::string public_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  return bio_text(bio.get());
}

// A big-number parameter of the key as bytes, left-padded to `pad` bytes when given.
inline std::string bn_param(EVP_PKEY* key, const char* name, int pad = 0) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(static_cast<std::size_t>(pad ? pad : BN_num_bytes(bn)), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  BN_free(bn);
  return out;
}

// The public JWK of an RSA, EC (P-256, P-384) or Ed25519 key.
inline nlohmann::json public_jwk(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA"))
    return {{"kty", "RSA"},
            {"n", base64url_encode(bn_param(key, OSSL_PKEY_PARAM_RSA_N))},
            {"e", base64url_encode(bn_param(key, OSSL_PKEY_PARAM_RSA_E))}};
  if (EVP_PKEY_is_a(key, "EC")) {
    char group[32];
    std::size_t length = 0;
    EVP_PKEY_get_group_name(key, group, sizeof group, &length);
    bool p384 = std::string(group) == "secp384r1";
    int size = p384 ? 48 : 32;
    return {{"kty", "EC"},
            {"crv", p384 ? "P-384" : "P-256"},
            {"x", base64url_encode(bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, size))},
            {"y", base64url_encode(bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, size))}};
  }
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &length);
  return {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", base64url_encode(std::string(reinterpret_cast<char*>(raw), length))}};
}

}  // namespace kx::test
