#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "node_process.hpp"
#include "test_keys.hpp"
#include "jwt_forgery.hpp"
#include "protocol/jose.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

namespace kx {
namespace {

namespace err = jose_error;
using nlohmann::json;
using test::Bio;
using test::Pkey;
using test::bio_text;
using test::bn_param;
using test::ec_key;
using test::named_key;
using test::private_pem;
using test::public_jwk;
using test::public_pem;
using test::rsa_key;

// --- OpenSSL helpers for making keys and hand-made tokens in the tests ---

// An RSA key restricted to PSS (EVP_PKEY_Q_keygen does not make these).
Pkey rsa_pss_key() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_generate(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

Pkey key_for(JwsAlg alg) {
  switch (alg) {
    case JwsAlg::ES256:
      return ec_key("P-256");
    case JwsAlg::ES384:
      return ec_key("P-384");
    case JwsAlg::EdDSA:
      return named_key("ED25519");
    default:
      return rsa_key(2048);
  }
}

// The error text of a result, or a marker when it succeeded (error() on a value is undefined).
template <class T>
std::string failure(const std::expected<T, std::string>& result) {
  return result ? std::string("(no failure)") : result.error();
}

// The value of a result that the test needs in order to go on; a failure ends the test.
template <class T>
T must(std::expected<T, std::string> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + result.error());
  return std::move(*result);
}

Jwk as_jwk(const json& material) {
  auto set = read_jwk_set(json{{"keys", json::array({material})}});
  EXPECT_TRUE(set.has_value()) << set.error();
  return set ? set->front() : Jwk{};
}

VerificationKey verification_key(const json& material) {
  return must(make_verification_key(as_jwk(material)));
}

SigningKey signing_key(const std::string& pem, JwsAlg alg) {
  return must(make_signing_key(pem, alg));
}

std::string b64(std::string_view bytes) { return base64url_encode(bytes); }

// A token of the given header and claims texts, signed by Ed25519 independently of the code under
// test, so that malformed inputs can be given a valid signature.
std::string ed25519_token(EVP_PKEY* key, std::string_view header, std::string_view claims) {
  std::string input = b64(header) + "." + b64(claims);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  unsigned char sig[64];
  std::size_t length = sizeof sig;
  EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(ctx);
  return input + "." + b64(std::string(reinterpret_cast<char*>(sig), length));
}

using test::hmac_token;

std::vector<std::string> segments(const std::string& token) { return test::jwt_segments(token); }

std::string segment_text(const std::string& token, std::size_t i) { return *base64url_decode(segments(token).at(i)); }

// Runs `body` in a child process that has a terminal of its own and its stdin closed, the setting in
// which OpenSSL's default passphrase prompt would wait for typing. Gives the child's exit code, or -1
// when it did not finish in time; `screen` gets what it wrote to the terminal.
int run_with_terminal(const std::function<int()>& body, std::string& screen) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -2;
  if (pid == 0) {
    close(STDIN_FILENO);
    _exit(body());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      close(master);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 50) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  return -1;
}

// An encrypted key must fail with its own text, in a child with a terminal, so that a prompt would
// show as a time-out there instead of waiting on the terminal that runs the tests.
void expect_refused_as_encrypted(const std::string& pem, JwsAlg alg) {
  std::string screen;
  int code = run_with_terminal(
      [&] {
        auto key = make_signing_key(pem, alg);
        return !key && key.error() == err::kEncryptedPem ? 0 : 1;
      },
      screen);
  EXPECT_EQ(code, 0) << "1: another result, -1: no result in time; the terminal showed: " << screen;
  EXPECT_EQ(screen, "");
}

constexpr JwsAlg kAsymmetric[] = {JwsAlg::RS256, JwsAlg::RS384, JwsAlg::RS512, JwsAlg::PS256, JwsAlg::PS384,
                                  JwsAlg::PS512, JwsAlg::ES256, JwsAlg::ES384, JwsAlg::EdDSA};

const json kClaims = {{"sub", "248289761001"}, {"name", "J\u00f6rg \U0001F511"}, {"aud", {"a", "b"}},
                      {"exp", 1767225600},     {"nested", {{"z", 1}, {"a", nullptr}}}};

// --- Names, segments and digests ---

TEST(JwsAlgNames, OnlyTheTwelveExactNamesAreKnown) {
  for (JwsAlg alg : kAllJwsAlgs) EXPECT_EQ(jws_alg_from_name(jws_alg_name(alg)), alg) << jws_alg_name(alg);
  EXPECT_EQ(jws_alg_name(JwsAlg::EdDSA), "EdDSA");
  for (const char* name : {"none", "ES512", "rs256", "EDDSA", "Ed25519", "RS256 ", "", "PS1"})
    EXPECT_FALSE(jws_alg_from_name(name).has_value()) << name;
  EXPECT_TRUE(is_shared_secret_alg(JwsAlg::HS384));
  EXPECT_FALSE(is_shared_secret_alg(JwsAlg::PS512));
}

TEST(Digest, KnownVectors) {
  EXPECT_EQ(b64(sha256("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(b64(sha384("abc")), "ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP_W-2AhgcroefMI1i67KE0yCWn");
  EXPECT_EQ(b64(sha512("")),
            "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg_SpIdNs6c5H0NE8XYXysP-DGNKHfuwvY7kxvUdBeoGlODJ6-SfaPg");
}

TEST(JwtSegments, DecodeToleratesPaddingOnlyAtTheEndAndRefusesMalformedText) {
  EXPECT_EQ(decode_jwt_segment(b64(R"({"a":1})")), json({{"a", 1}}));
  EXPECT_EQ(decode_jwt_segment(b64(R"({"a":1})") + "=="), json({{"a", 1}}));
  EXPECT_EQ(decode_jwt_segment(b64("[1,2]") + "==="), json({1, 2}));  // every trailing "=" goes
  EXPECT_EQ(decode_jwt_segment(b64("42")), json(42));
  EXPECT_EQ(decode_jwt_segment(b64("\"x\"")), json("x"));
  EXPECT_EQ(decode_jwt_segment(b64("null")), json(nullptr));
  EXPECT_EQ(decode_jwt_segment(b64(" {} ")), json::object());
  struct Case {
    std::string segment, why;
  } refused[] = {
      {"", "no bytes"},
      {b64("{\"a\":"), "not JSON"},
      {b64("{} {}"), "two values"},
      {b64("{\"a\":\"\xff\"}"), "not UTF-8"},
      {"eyJhIjoxfQ=x", "padding inside"},
      {"eyJhIjoxfR", "non-zero unused bits"},
      {"eyJhIjoxf", "length of 1 mod 4"},
      {"eyJhIjox+Q", "standard alphabet"},
      {b64(std::string(1000, '[') + std::string(1000, ']')), "nested a thousand levels deep"},
  };
  for (const auto& c : refused) EXPECT_FALSE(decode_jwt_segment(c.segment).has_value()) << c.why;
  EXPECT_TRUE(decode_jwt_segment(b64(std::string(100, '[') + std::string(100, ']'))).has_value());
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(decode_jwt_segment(b64("[\"" + std::string(1000, '[') + "\\\"\"]")).has_value());
}

TEST(JwtSegments, SplitNeedsTwoDotsAndDecodableHeaderAndClaims) {
  std::string h = b64(R"({"alg":"RS256"})"), c = b64(R"({"sub":"x"})");
  auto parts = split_jwt(h + "." + c + ".sig");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->header, json({{"alg", "RS256"}}));
  EXPECT_EQ(parts->claims, json({{"sub", "x"}}));
  // The signature is not looked at, and what follows a third dot is ignored.
  EXPECT_TRUE(split_jwt(h + "." + c + ".").has_value());
  EXPECT_TRUE(split_jwt(h + "." + c + ".!!.more.dots").has_value());
  EXPECT_TRUE(split_jwt(h + "." + c + "==.sig").has_value());
  EXPECT_FALSE(split_jwt(h + "." + c).has_value());
  EXPECT_FALSE(split_jwt(h).has_value());
  EXPECT_FALSE(split_jwt("").has_value());
  EXPECT_FALSE(split_jwt(h + ".!." + "sig").has_value());
  EXPECT_FALSE(split_jwt("." + c + ".sig").has_value());
}

// --- Round trips with keys made here ---

TEST(JoseRoundTrip, EveryAsymmetricAlgSignsAndVerifiesWithItsJwk) {
  for (JwsAlg alg : kAsymmetric) {
    SCOPED_TRACE(std::string(jws_alg_name(alg)));
    Pkey key = key_for(alg);
    ASSERT_TRUE(key);
    // RSA and EC keys are loaded from PKCS#1 and SEC1 here; the PKCS#8 forms are covered below.
    bool traditional = alg != JwsAlg::EdDSA;
    auto token = sign_compact_jwt(signing_key(private_pem(key.get(), traditional), alg), "JWT", "k1", kClaims);
    ASSERT_TRUE(token.has_value()) << token.error();
    auto claims = verify_compact_jwt(*token, verification_key(public_jwk(key.get())));
    ASSERT_TRUE(claims.has_value()) << claims.error();
    EXPECT_EQ(*claims, kClaims);
    auto header = read_jwt_header(*token);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->alg, alg);
    EXPECT_EQ(header->kid, "k1");
    // Every segment is base64url without padding.
    for (const auto& s : segments(*token)) EXPECT_EQ(s.find_first_of("=+/"), std::string::npos);

    // Another key of the same kind does not verify it.
    Pkey other = key_for(alg);
    EXPECT_EQ(failure(verify_compact_jwt(*token, verification_key(public_jwk(other.get())))), err::kBadSignature);
  }
}

TEST(JoseRoundTrip, HeaderHoldsAlgAndOnlyTheTypAndKidGiven) {
  Pkey key = ec_key("P-256");
  SigningKey signer = signing_key(private_pem(key.get()), JwsAlg::ES256);
  auto full = sign_compact_jwt(signer, "at+jwt", "key-1", kClaims);
  auto bare = sign_compact_jwt(signer, std::nullopt, std::nullopt, kClaims);
  auto kid_only = sign_compact_jwt(signer, std::nullopt, "key-1", kClaims);
  ASSERT_TRUE(full && bare && kid_only);
  EXPECT_EQ(json::parse(segment_text(*full, 0)), json({{"alg", "ES256"}, {"typ", "at+jwt"}, {"kid", "key-1"}}));
  EXPECT_EQ(json::parse(segment_text(*bare, 0)), json({{"alg", "ES256"}}));
  EXPECT_EQ(json::parse(segment_text(*kid_only, 0)), json({{"alg", "ES256"}, {"kid", "key-1"}}));
  EXPECT_EQ(must(read_jwt_header(*bare)).kid, std::nullopt);
}

TEST(JoseRoundTrip, ClaimsAreWrittenCompactWithSortedNames) {
  Pkey key = named_key("ED25519");
  SigningKey signer = signing_key(private_pem(key.get()), JwsAlg::EdDSA);
  auto from_text = sign_compact_jwt(signer, std::nullopt, std::nullopt, std::string_view("{ \"b\": 1,\n \"a\": [ 2 ] }"));
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  EXPECT_EQ(segment_text(*from_text, 1), R"({"a":[2],"b":1})");
  auto from_value = sign_compact_jwt(signer, std::nullopt, std::nullopt, kClaims);
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(segment_text(*from_value, 1), kClaims.dump());
  EXPECT_NE(segment_text(*from_value, 1).find("\"J\xc3\xb6rg \xf0\x9f\x94\x91\""), std::string::npos);  // raw UTF-8

  EXPECT_EQ(failure(sign_compact_jwt(signer, std::nullopt, std::nullopt, std::string_view("{\"a\":"))),
            err::kClaimsTextNotJson);
  EXPECT_EQ(failure(sign_compact_jwt(signer, std::nullopt, std::nullopt, std::string_view("[1]"))), err::kClaimsNotObject);
  EXPECT_EQ(failure(sign_compact_jwt(signer, std::nullopt, std::nullopt, json("text"))), err::kClaimsNotObject);
  EXPECT_EQ(failure(sign_compact_jwt(signer, std::nullopt, std::nullopt, json({{"sub", "\xff"}}))), err::kNotUtf8);
  EXPECT_EQ(failure(sign_compact_jwt(signer, std::nullopt, std::string("\xc3"), kClaims)), err::kNotUtf8);
}

TEST(JoseRoundTrip, AnyChangedByteBreaksTheSignature) {
  for (JwsAlg alg : {JwsAlg::RS256, JwsAlg::PS256, JwsAlg::ES256, JwsAlg::EdDSA}) {
    SCOPED_TRACE(std::string(jws_alg_name(alg)));
    Pkey key = key_for(alg);
    auto token = must(sign_compact_jwt(signing_key(private_pem(key.get()), alg), "JWT", std::nullopt, kClaims));
    VerificationKey verifier = verification_key(public_jwk(key.get()));
    auto parts = segments(token);
    // A claim changed, keeping the signature.
    json changed = kClaims;
    changed["sub"] = "someone-else";
    EXPECT_EQ(failure(verify_compact_jwt(parts[0] + "." + b64(changed.dump()) + "." + parts[2], verifier)),
              err::kBadSignature);
    // One bit of the signature flipped.
    std::string sig = *base64url_decode(parts[2]);
    sig[sig.size() / 2] ^= 0x01;
    EXPECT_EQ(failure(verify_compact_jwt(parts[0] + "." + parts[1] + "." + b64(sig), verifier)), err::kBadSignature);
    // A truncated signature.
    sig = *base64url_decode(parts[2]);
    std::string shorter = parts[0] + "." + parts[1] + "." + b64(sig.substr(0, sig.size() - 1));
    EXPECT_FALSE(verify_compact_jwt(shorter, verifier).has_value());
  }
}

TEST(JoseRoundTrip, PssVerificationWantsASaltAsLongAsTheDigest) {
  Pkey key = rsa_key();
  std::string header = R"({"alg":"PS256"})";
  std::string input = b64(header) + "." + b64(kClaims.dump());
  auto sign_with_salt = [&](int salt) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key.get());
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt);
    unsigned char sig[512];
    std::size_t length = sizeof sig;
    EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    return input + "." + b64(std::string(reinterpret_cast<char*>(sig), length));
  };
  VerificationKey verifier = verification_key(public_jwk(key.get()));
  EXPECT_TRUE(verify_compact_jwt(sign_with_salt(32), verifier).has_value());
  EXPECT_EQ(failure(verify_compact_jwt(sign_with_salt(20), verifier)), err::kBadSignature);
  EXPECT_EQ(failure(verify_compact_jwt(sign_with_salt(0), verifier)), err::kBadSignature);
}

// --- Differential checks against Node's crypto ---

class JoseNode : public ::testing::Test {
 protected:
  static constexpr int kManyEcdsa = 300;  // enough for r or s to start with a zero byte

  static void SetUpTestSuite() {
    json algs = json::array();
    for (JwsAlg alg : kAsymmetric) algs.push_back(jws_alg_name(alg));
    json request = {{"mode", "make"},
                    {"algs", algs},
                    {"claims", kClaims},
                    {"count", {{"ES256", kManyEcdsa}, {"ES384", kManyEcdsa}}}};
    auto out = test::run_node(script(), {}, request.dump());
    if (!out) {
      made_error_ = new std::string(out.error());
      return;
    }
    made_ = new json(json::parse(*out));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
    delete made_error_;
    made_error_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(made_, nullptr) << (made_error_ ? *made_error_ : "no keys from node"); }

  static std::string script() { return test::source_dir() + "/tests/support/jose_peer.mjs"; }
  static const json& made(JwsAlg alg) { return made_->at(std::string(jws_alg_name(alg))); }

  static json* made_;
  static std::string* made_error_;
};
json* JoseNode::made_ = nullptr;
std::string* JoseNode::made_error_ = nullptr;

TEST_F(JoseNode, WeVerifyWhatNodeSignsWithTheJwkNodeExports) {
  for (JwsAlg alg : kAsymmetric) {
    SCOPED_TRACE(std::string(jws_alg_name(alg)));
    const json& entry = made(alg);
    auto set = read_jwk_set(json{{"keys", {entry["jwk"]}}});
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->front().kid, "node-" + std::string(jws_alg_name(alg)));
    auto key = make_verification_key(set->front());
    ASSERT_TRUE(key.has_value()) << key.error();
    int n = 0;
    for (const auto& token : entry["tokens"]) {
      auto claims = verify_compact_jwt(token.get<std::string>(), *key);
      ASSERT_TRUE(claims.has_value()) << claims.error() << " for token " << n;
      json expected = kClaims;
      expected["n"] = n++;
      EXPECT_EQ(*claims, expected);
    }
  }
}

TEST_F(JoseNode, NodeVerifiesWhatWeSignWithEveryPrivateKeyForm) {
  json items = json::array();
  std::vector<std::string> expected_claims;
  for (JwsAlg alg : kAsymmetric) {
    const json& entry = made(alg);
    std::vector<std::string> pems{entry["pkcs8"].get<std::string>()};
    if (entry.contains("traditional")) pems.push_back(entry["traditional"].get<std::string>());
    for (const auto& pem : pems) {
      auto signer = make_signing_key(pem, alg);
      ASSERT_TRUE(signer.has_value()) << jws_alg_name(alg) << ": " << signer.error();
      int count = alg == JwsAlg::ES256 || alg == JwsAlg::ES384 ? kManyEcdsa : 1;
      for (int i = 0; i < count; ++i) {
        json claims = kClaims;
        claims["n"] = i;
        auto token = sign_compact_jwt(*signer, "JWT", "ours", claims);
        ASSERT_TRUE(token.has_value()) << token.error();
        items.push_back({{"alg", jws_alg_name(alg)}, {"jwk", entry["jwk"]}, {"token", *token}});
        expected_claims.push_back(claims.dump());
      }
    }
  }
  // The oracle must also say no: a token whose claims were changed after signing.
  auto first = segments(items[0]["token"].get<std::string>());
  json forged = items[0];
  forged["token"] = first[0] + "." + b64(R"({"sub":"admin"})") + "." + first[2];
  items.push_back(forged);

  auto out = test::run_node(script(), {}, json({{"mode", "verify"}, {"items", items}}).dump());
  ASSERT_TRUE(out.has_value()) << out.error();
  json results = json::parse(*out);
  ASSERT_EQ(results.size(), items.size());
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    SCOPED_TRACE(items[i]["alg"].get<std::string>() + " token " + std::to_string(i));
    EXPECT_TRUE(results[i]["ok"].get<bool>());
    EXPECT_EQ(results[i]["header"], json({{"alg", items[i]["alg"]}, {"typ", "JWT"}, {"kid", "ours"}}));
    EXPECT_EQ(results[i]["claims_text"], expected_claims[i]);
  }
  EXPECT_FALSE(results.back()["ok"].get<bool>());
}

TEST_F(JoseNode, EncryptedPrivateKeysFailAtOnce) {
  for (JwsAlg alg : {JwsAlg::RS256, JwsAlg::ES256, JwsAlg::EdDSA}) {
    const json& entry = made(alg);
    SCOPED_TRACE(std::string(jws_alg_name(alg)));
    expect_refused_as_encrypted(entry["pkcs8_encrypted"].get<std::string>(), alg);
    if (entry.contains("traditional_encrypted"))
      expect_refused_as_encrypted(entry["traditional_encrypted"].get<std::string>(), alg);
  }
}

// --- Algorithm confusion ---

TEST(AlgConfusion, AnHsTokenNeverVerifiesAgainstAKeyOfTheKeySet) {
  Pkey rsa = rsa_key();
  Pkey ec = ec_key("P-256");
  Pkey ed = named_key("ED25519");
  std::string claims = kClaims.dump();
  for (EVP_PKEY* key : {rsa.get(), ec.get(), ed.get()}) {
    json jwk = public_jwk(key);
    VerificationKey verifier = verification_key(jwk);
    // The secrets an attacker who knows the public key would try.
    std::vector<std::string> secrets{public_pem(key), jwk.dump()};
    if (jwk.contains("n")) secrets.push_back(*base64url_decode(jwk["n"].get<std::string>()));
    if (jwk.contains("x")) secrets.push_back(*base64url_decode(jwk["x"].get<std::string>()));
    for (const auto& [alg, md] : {std::pair{"HS256", EVP_sha256()}, {"HS384", EVP_sha384()}, {"HS512", EVP_sha512()}}) {
      for (const auto& secret : secrets) {
        std::string token = hmac_token(json({{"alg", alg}, {"typ", "JWT"}}).dump(), claims, secret, md);
        EXPECT_EQ(failure(verify_compact_jwt(token, verifier)), err::kSharedSecretVerify) << alg;
      }
    }
  }
  // An HMAC key as a JWK is refused before any token is looked at.
  json oct = {{"kty", "oct"}, {"k", b64("secret")}, {"alg", "HS256"}};
  EXPECT_EQ(failure(make_verification_key(as_jwk(oct))), err::kOctKey);
}

TEST(AlgConfusion, TheKeyMustBeOfTheKindTheAlgNeeds) {
  Pkey rsa = rsa_key();
  Pkey p256 = ec_key("P-256");
  Pkey p384 = ec_key("P-384");
  Pkey ed = named_key("ED25519");
  struct Case {
    JwsAlg signed_with;
    EVP_PKEY* signer;
    EVP_PKEY* verifier;
    std::string_view error;
  } cases[] = {
      {JwsAlg::RS256, rsa.get(), p256.get(), err::kNeedsRsaKey},
      {JwsAlg::PS384, rsa.get(), ed.get(), err::kNeedsRsaKey},
      {JwsAlg::ES256, p256.get(), p384.get(), err::kNeedsP256Key},
      {JwsAlg::ES384, p384.get(), p256.get(), err::kNeedsP384Key},
      {JwsAlg::ES256, p256.get(), rsa.get(), err::kNeedsP256Key},
      {JwsAlg::EdDSA, ed.get(), rsa.get(), err::kNeedsEd25519Key},
      {JwsAlg::EdDSA, ed.get(), p256.get(), err::kNeedsEd25519Key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(jws_alg_name(c.signed_with)) + " against " + public_jwk(c.verifier).dump());
    auto token = sign_compact_jwt(signing_key(private_pem(c.signer), c.signed_with), "JWT", std::nullopt, kClaims);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(failure(verify_compact_jwt(*token, verification_key(public_jwk(c.verifier)))), c.error);
  }
  // One RSA key serves both RS and PS.
  VerificationKey rsa_verifier = verification_key(public_jwk(rsa.get()));
  for (JwsAlg alg : {JwsAlg::RS512, JwsAlg::PS512}) {
    auto token = must(sign_compact_jwt(signing_key(private_pem(rsa.get()), alg), std::nullopt, std::nullopt, kClaims));
    EXPECT_TRUE(verify_compact_jwt(token, rsa_verifier).has_value()) << jws_alg_name(alg);
  }
}

// --- Malformed tokens ---

TEST(MalformedTokens, HeaderAndFormFailuresHaveTheirOwnTexts) {
  Pkey ed = named_key("ED25519");
  VerificationKey verifier = verification_key(public_jwk(ed.get()));
  std::string claims = kClaims.dump();
  auto token = [&](std::string_view header) { return ed25519_token(ed.get(), header, claims); };
  std::string good = token(R"({"alg":"EdDSA","kid":"k"})");
  auto parts = segments(good);
  struct Case {
    std::string token;
    std::string_view error;
  } cases[] = {
      {parts[0] + "." + parts[1], err::kNotCompact},
      {good + ".extra", err::kNotCompact},
      {"no-dots-at-all", err::kNotCompact},
      {"!" + good, err::kHeaderNotBase64url},
      {parts[0] + "=." + parts[1] + "." + parts[2], err::kHeaderNotBase64url},
      {token(R"(["alg","EdDSA"])"), err::kHeaderNotObject},
      {token(R"({"alg":"EdDSA")"), err::kHeaderNotObject},
      {token(R"({"typ":"JWT"})"), err::kNoAlg},
      {token(R"({"alg":null})"), err::kAlgNotString},
      {token(R"({"alg":["EdDSA"]})"), err::kAlgNotString},
      {token(R"({"alg":"none"})"), err::kUnknownAlg},
      {token(R"({"alg":"ES512"})"), err::kUnknownAlg},
      {token(R"({"alg":"eddsa"})"), err::kUnknownAlg},
      {token(R"({"alg":"EdDSA","kid":7})"), err::kKidNotString},
      {token(R"({"alg":"EdDSA","kid":null})"), err::kKidNotString},
      {token(R"({"alg":"EdDSA","crit":["exp"],"exp":1})"), err::kCriticalHeader},
      {parts[0] + "." + parts[1] + ".!!!!", err::kSignatureNotBase64url},
      {parts[0] + "." + parts[1] + "." + parts[2] + "=", err::kSignatureNotBase64url},
      {parts[0] + "." + parts[1] + ".", err::kBadSignature},
      {ed25519_token(ed.get(), R"({"alg":"EdDSA"})", "not json"), err::kClaimsNotJson},
      {ed25519_token(ed.get(), R"({"alg":"EdDSA"})", ""), err::kClaimsNotJson},
      {ed25519_token(ed.get(), R"({"alg":"EdDSA"})", std::string(1000, '[') + std::string(1000, ']')),
       err::kClaimsNotJson},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(verify_compact_jwt(c.token, verifier)), c.error) << c.token;
  // The header reader gives the same texts for the header cases, and the kid when there is one.
  EXPECT_EQ(failure(read_jwt_header(token(R"({"alg":"none"})"))), err::kUnknownAlg);
  EXPECT_EQ(failure(read_jwt_header(token(R"({"alg":"EdDSA","kid":7})"))), err::kKidNotString);
  EXPECT_EQ(failure(read_jwt_header(parts[0] + "." + parts[1])), err::kNotCompact);
  EXPECT_EQ(must(read_jwt_header(good)).kid, "k");
  // Any JSON value is given as the claims: no claim is required.
  EXPECT_EQ(must(verify_compact_jwt(ed25519_token(ed.get(), R"({"alg":"EdDSA"})", "[]"), verifier)), json::array());
  EXPECT_EQ(must(verify_compact_jwt(good, verifier)), kClaims);
}

TEST(MalformedTokens, AnEcdsaSignatureOfTheWrongLengthIsRefused) {
  Pkey p256 = ec_key("P-256");
  Pkey p384 = ec_key("P-384");
  for (auto [alg, key, half] : {std::tuple{JwsAlg::ES256, p256.get(), 32}, {JwsAlg::ES384, p384.get(), 48}}) {
    SCOPED_TRACE(std::string(jws_alg_name(alg)));
    auto token = must(sign_compact_jwt(signing_key(private_pem(key), alg), std::nullopt, std::nullopt, kClaims));
    auto parts = segments(token);
    std::string sig = *base64url_decode(parts[2]);
    ASSERT_EQ(sig.size(), static_cast<std::size_t>(2 * half));
    VerificationKey verifier = verification_key(public_jwk(key));
    std::string input = parts[0] + "." + parts[1] + ".";
    EXPECT_EQ(failure(verify_compact_jwt(input + b64(sig.substr(1)), verifier)), err::kEcSignatureLength);
    EXPECT_EQ(failure(verify_compact_jwt(input + b64(sig + '\0'), verifier)), err::kEcSignatureLength);
    EXPECT_EQ(failure(verify_compact_jwt(input + b64('\0' + sig), verifier)), err::kEcSignatureLength);
    EXPECT_EQ(failure(verify_compact_jwt(input, verifier)), err::kEcSignatureLength);
    // The DER form OpenSSL itself uses is not a JOSE signature.
    EXPECT_EQ(failure(verify_compact_jwt(input + b64(sig + sig), verifier)), err::kEcSignatureLength);
    // Right length, r and s zero.
    EXPECT_EQ(failure(verify_compact_jwt(input + b64(std::string(sig.size(), '\0')), verifier)), err::kBadSignature);
  }
}

// --- JSON Web Keys and key sets ---

TEST(JwkSet, ReadsKidAndAlgAndKeepsKeysOfKindsItCannotUse) {
  Pkey rsa = rsa_key();
  json rsa_jwk = public_jwk(rsa.get());
  rsa_jwk["kid"] = "r1";
  rsa_jwk["alg"] = "RS256";
  rsa_jwk["use"] = "sig";
  json set = {{"keys", {rsa_jwk, {{"kty", "oct"}, {"k", "AAAA"}}, {{"kty", "EC"}, {"kid", "e1"}, {"alg", "whatever"}}}}};
  auto keys = read_jwk_set(set);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0].kty, "RSA");
  EXPECT_EQ((*keys)[0].kid, "r1");
  EXPECT_EQ((*keys)[0].alg, "RS256");
  EXPECT_EQ((*keys)[0].material, rsa_jwk);
  EXPECT_EQ((*keys)[1].kid, std::nullopt);
  EXPECT_EQ((*keys)[1].alg, std::nullopt);
  EXPECT_EQ((*keys)[2].alg, "whatever");
  EXPECT_TRUE(make_verification_key((*keys)[0]).has_value());
  EXPECT_EQ(failure(make_verification_key((*keys)[1])), err::kOctKey);
  EXPECT_EQ(failure(make_verification_key((*keys)[2])), err::kEcUnknownCurve);
  EXPECT_TRUE(must(read_jwk_set(json{{"keys", json::array()}})).empty());
}

TEST(JwkSet, AnUnreadableSetIsRefused) {
  struct Case {
    json set;
    std::string_view error;
  } cases[] = {
      {json::array(), err::kKeySetNotObject},
      {json("keys"), err::kKeySetNotObject},
      {json::object(), err::kKeySetNoKeys},
      {{{"keys", json::object()}}, err::kKeySetNoKeys},
      {{{"keys", {1}}}, err::kKeyNotObject},
      {{{"keys", {{{"kid", "a"}}}}}, err::kKeyNoKty},
      {{{"keys", {{{"kty", 1}}}}}, err::kKeyNoKty},
      {{{"keys", {{{"kty", "RSA"}, {"kid", 5}}}}}, err::kKeyKidNotString},
      {{{"keys", {{{"kty", "RSA"}, {"alg", nullptr}}}}}, err::kKeyAlgNotString},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read_jwk_set(c.set)), c.error) << c.set.dump();
}

TEST(Jwk, MalformedKeysAreRefusedWithTheirOwnTexts) {
  Pkey rsa = rsa_key();
  Pkey p256 = ec_key("P-256");
  Pkey p384 = ec_key("P-384");
  Pkey ed = named_key("ED25519");
  json r = public_jwk(rsa.get()), e = public_jwk(p256.get()), e384 = public_jwk(p384.get()), o = public_jwk(ed.get());
  auto with = [](json jwk, const char* name, json value) {
    if (value.is_null()) jwk.erase(name);
    else jwk[name] = value;
    return jwk;
  };
  std::string x = *base64url_decode(e["x"].get<std::string>());
  std::string y = *base64url_decode(e["y"].get<std::string>());
  std::string y_off = y;
  y_off.back() ^= 0x01;
  struct Case {
    json jwk;
    std::string_view error;
  } cases[] = {
      {{{"kty", "oct"}, {"k", "c2VjcmV0"}}, err::kOctKey},
      {{{"kty", "RSA-PSS"}}, err::kUnknownKty},
      {{{"kty", "rsa"}, {"n", r["n"]}, {"e", r["e"]}}, err::kUnknownKty},
      {with(r, "n", nullptr), err::kRsaMissingParams},
      {with(r, "e", 65537), err::kRsaMissingParams},
      {with(r, "e", ""), err::kRsaMissingParams},
      {with(r, "n", "+/+/"), err::kRsaParamsNotBase64url},
      {with(r, "n", r["n"].get<std::string>() + "="), err::kRsaParamsNotBase64url},
      {with(e, "crv", "P-521"), err::kEcUnknownCurve},
      {with(e, "crv", "secp256k1"), err::kEcUnknownCurve},
      {with(e, "crv", nullptr), err::kEcUnknownCurve},
      {with(e, "y", nullptr), err::kEcMissingCoordinates},
      {with(e, "x", "a.b"), err::kEcCoordinatesNotBase64url},
      {with(e, "x", b64(x.substr(1))), err::kEcCoordinateLength},
      {with(e, "x", b64('\0' + x)), err::kEcCoordinateLength},
      {with(e, "crv", "P-384"), err::kEcCoordinateLength},
      {with(e384, "crv", "P-256"), err::kEcCoordinateLength},
      {with(e, "y", b64(y_off)), err::kEcPointNotOnCurve},
      {with(with(e, "x", b64(std::string(32, '\0'))), "y", b64(std::string(32, '\0'))), err::kEcPointNotOnCurve},
      {with(o, "crv", "X25519"), err::kOkpUnknownCurve},
      {with(o, "crv", "Ed448"), err::kOkpUnknownCurve},
      {with(o, "x", nullptr), err::kOkpBadX},
      {with(o, "x", b64(std::string(31, 'a'))), err::kOkpBadX},
      {with(o, "x", "!"), err::kOkpBadX},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(make_verification_key(as_jwk(c.jwk))), c.error) << c.jwk.dump();
  for (const auto& good : {r, e, e384, o}) EXPECT_TRUE(make_verification_key(as_jwk(good)).has_value());
  EXPECT_EQ(must(make_verification_key(as_jwk(r))).kind(), JoseKeyKind::rsa);
  EXPECT_EQ(must(make_verification_key(as_jwk(e384))).kind(), JoseKeyKind::ec_p384);
}

// --- PEM private keys ---

TEST(SigningKeyPem, PkcsEightPkcsOneAndSec1AllLoad) {
  Pkey rsa = rsa_key();
  Pkey p256 = ec_key("P-256");
  Pkey ed = named_key("ED25519");
  std::string pkcs1 = private_pem(rsa.get(), true);
  std::string sec1 = private_pem(p256.get(), true);
  ASSERT_NE(pkcs1.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  ASSERT_NE(sec1.find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
  ASSERT_NE(private_pem(ed.get()).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  auto crlf = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    return text;
  };
  // What `openssl ecparam -genkey` writes: the curve's parameters before the key.
  std::string with_params = "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" + sec1;
  struct Case {
    std::string pem;
    JwsAlg alg;
    EVP_PKEY* key;
  } cases[] = {
      {private_pem(rsa.get()), JwsAlg::RS256, rsa.get()},
      {pkcs1, JwsAlg::PS256, rsa.get()},
      {"  \n" + pkcs1 + "\n\n", JwsAlg::RS384, rsa.get()},
      {crlf(pkcs1), JwsAlg::RS512, rsa.get()},
      {private_pem(p256.get()), JwsAlg::ES256, p256.get()},
      {sec1, JwsAlg::ES256, p256.get()},
      {with_params, JwsAlg::ES256, p256.get()},
      {private_pem(ed.get()), JwsAlg::EdDSA, ed.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pem.substr(0, 40));
    auto signer = make_signing_key(c.pem, c.alg);
    ASSERT_TRUE(signer.has_value()) << signer.error();
    EXPECT_EQ(signer->alg(), c.alg);
    auto token = sign_compact_jwt(*signer, std::nullopt, std::nullopt, kClaims);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_TRUE(verify_compact_jwt(*token, verification_key(public_jwk(c.key))).has_value());
  }
}

TEST(SigningKeyPem, AKeyThatDoesNotFitTheAlgOrIsNoPrivateKeyIsRefused) {
  Pkey rsa = rsa_key();
  Pkey p256 = ec_key("P-256");
  Pkey p384 = ec_key("P-384");
  Pkey k1 = ec_key("secp256k1");
  Pkey ed = named_key("ED25519");
  Pkey ed448 = named_key("ED448");
  Pkey pss = rsa_pss_key();
  ASSERT_TRUE(k1 && ed448 && pss);
  struct Case {
    std::string pem;
    JwsAlg alg;
    std::string_view error;
  } cases[] = {
      {private_pem(rsa.get()), JwsAlg::ES256, err::kNeedsP256Key},
      {private_pem(p384.get()), JwsAlg::ES256, err::kNeedsP256Key},
      {private_pem(k1.get()), JwsAlg::ES256, err::kNeedsP256Key},
      {private_pem(p256.get(), true), JwsAlg::ES384, err::kNeedsP384Key},
      {private_pem(p256.get()), JwsAlg::RS256, err::kNeedsRsaKey},
      {private_pem(ed.get()), JwsAlg::PS256, err::kNeedsRsaKey},
      {private_pem(pss.get()), JwsAlg::RS256, err::kNeedsRsaKey},
      {private_pem(rsa.get()), JwsAlg::EdDSA, err::kNeedsEd25519Key},
      {private_pem(ed448.get()), JwsAlg::EdDSA, err::kNeedsEd25519Key},
      {private_pem(rsa.get()), JwsAlg::HS256, err::kSharedSecretSign},
      {"", JwsAlg::HS512, err::kSharedSecretSign},
      {public_pem(rsa.get()), JwsAlg::RS256, err::kNotPemPrivateKey},
      {"", JwsAlg::RS256, err::kNotPemPrivateKey},
      {"not a key", JwsAlg::ES256, err::kNotPemPrivateKey},
      {public_jwk(p256.get()).dump(), JwsAlg::ES256, err::kNotPemPrivateKey},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", JwsAlg::RS256, err::kNotPemPrivateKey},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(make_signing_key(c.pem, c.alg)), c.error) << jws_alg_name(c.alg) << " " << c.pem.substr(0, 40);
  // A key restricted to PSS still signs PS.
  auto pss_signer = make_signing_key(private_pem(pss.get()), JwsAlg::PS256);
  ASSERT_TRUE(pss_signer.has_value()) << pss_signer.error();
  EXPECT_TRUE(sign_compact_jwt(*pss_signer, std::nullopt, std::nullopt, kClaims).has_value());
}

TEST(SigningKeyPem, AnEncryptedKeyFailsAtOnceWithoutPromptingOnTheTerminal) {
  Pkey rsa = rsa_key();
  Pkey p256 = ec_key("P-256");
  auto encrypted = [](EVP_PKEY* key, bool traditional) {
    Bio bio(BIO_new(BIO_s_mem()));
    static char pass[] = "passphrase";
    if (traditional)
      PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_256_cbc(), reinterpret_cast<unsigned char*>(pass),
                                           10, nullptr, nullptr);
    else
      PEM_write_bio_PrivateKey(bio.get(), key, EVP_aes_256_cbc(), reinterpret_cast<unsigned char*>(pass), 10, nullptr,
                               nullptr);
    return bio_text(bio.get());
  };
  // An empty passphrase too: refusing to give one must not mean trying the empty one.
  Bio empty_pass(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(empty_pass.get(), p256.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                           const_cast<char*>(""));
  struct Case {
    std::string pem;
    JwsAlg alg;
  } cases[] = {
      {encrypted(rsa.get(), false), JwsAlg::RS256},
      {encrypted(rsa.get(), true), JwsAlg::RS256},
      {encrypted(p256.get(), true), JwsAlg::ES256},
      {bio_text(empty_pass.get()), JwsAlg::ES256},
  };
  ASSERT_NE(cases[0].pem.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  ASSERT_NE(cases[1].pem.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  ASSERT_NE(cases[3].pem.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pem.substr(0, 60));
    expect_refused_as_encrypted(c.pem, c.alg);
  }
}

}  // namespace
}  // namespace kx
