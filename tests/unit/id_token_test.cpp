// ID token checks against the real test provider's tokens and forgeries built on them; signing of
// assertions, checked by the facility and accepted by the provider.
#include "protocol/id_token.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixed_seams.hpp"
#include "protocol/jose.hpp"
#include "settings/resolve.hpp"
#include "steps/workflow.hpp"
#include "util/seams.hpp"
#include "test_keys.hpp"
#include "test_provider.hpp"
#include "jwt_forgery.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

namespace kx {

// Checks print as name [status] detail in failure messages.
void PrintTo(const Check& c, std::ostream* os) {
  *os << c.name << " ["
      << (c.status == CheckStatus::pass   ? "pass"
          : c.status == CheckStatus::warn ? "warn"
                                          : "fail")
      << "] \"" << c.detail << "\"";
}

namespace {

using Json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;
namespace err = jose_error;
using test::bio_text;

// Expected word for word from sign_assertion, both when no private key is set and when the key is
// an empty string.
constexpr std::string_view kNotEntered =
    "the private key is not entered: it is held in memory only, so enter it on the project's page, or the "
    "setup's for one of its own (again after each start)";

// Whole seconds since the Unix epoch, the unit that exp and iat use.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- Keys of our own ---------------------------------------------------------------------------

// A key pair we control: its PKCS#8 private key and its public JWK (no kid, no use, no alg).
struct OwnKey {
  // The text handed to the signing functions.
  std::string pem;
  // The public half, as it goes into a key set. Tests add kid, use or alg through with_members
  // where a case needs them.
  Json jwk;
};

OwnKey own_key(test::Pkey key) { return OwnKey{test::private_pem(key.get()), test::public_jwk(key.get())}; }

// The key is made on the first call and kept until the program ends, so repeated calls give the
// same key and references to it stay good. A fresh key per call would break tests that sign in one
// place and build the key set in another.
const OwnKey& own_rsa() {
  static const OwnKey key = own_key(test::rsa_key());
  return key;
}
// The same kind of key with different material. It is used where a wrong key must fit the alg and
// still fail to verify, or where a key set must offer a choice.
const OwnKey& own_rsa_2() {
  static const OwnKey key = own_key(test::rsa_key());
  return key;
}
const OwnKey& own_p256() {
  static const OwnKey key = own_key(test::ec_key("P-256"));
  return key;
}
const OwnKey& own_p384() {
  static const OwnKey key = own_key(test::ec_key("P-384"));
  return key;
}
const OwnKey& own_ed25519() {
  static const OwnKey key = own_key(test::named_key("ED25519"));
  return key;
}

// Names without a branch of their own get the RSA key, which is right for the RS and PS algs. A
// new alg on another kind of key needs a branch here, or signing with it will fail.
const OwnKey& own_key_for(std::string_view alg) {
  if (alg == "ES256") return own_p256();
  if (alg == "ES384") return own_p384();
  if (alg == "EdDSA") return own_ed25519();
  return own_rsa();
}

// Members of the second object replace those of the same name in the first. The first is taken by
// value, so the shared keys and base claims passed in are not changed.
Json with_members(Json object, const Json& members) {
  for (const auto& [name, value] : members.items()) object[name] = value;
  return object;
}

// The inner Json(...) turns the vector into an array even when it is empty, giving {"keys":[]}.
// Entries need not be objects, which lets a test put a number among the keys.
Json key_set(std::vector<Json> keys) { return Json{{"keys", Json(std::move(keys))}}; }

// A token of ours, signed through the facility (whose own tests check it against other libraries).
std::string own_signed(const OwnKey& key, std::string_view alg, const std::optional<std::string>& kid,
                       const Json& claims) {
  // The alg must be a name the facility knows, because the lookup is dereferenced without a check.
  auto signing = make_signing_key(key.pem, *jws_alg_from_name(alg));
  if (!signing) {
    ADD_FAILURE() << signing.error();
    return {};
  }
  auto token = sign_compact_jwt(*signing, std::string("JWT"), kid, claims);
  // A signing failure is recorded and an empty token returned, so the calling test goes on but is
  // already marked as failed.
  if (!token) ADD_FAILURE() << token.error();
  return token.value_or("");
}

std::string b64(std::string_view bytes) { return base64url_encode(bytes); }

// An HS token keyed with whatever bytes the forger has at hand.
std::string hmac_signed(const Json& header, const Json& claims, std::string_view secret, const EVP_MD* md) {
  // Header and secret go in as given, with no check that they suit each other, so a token can
  // claim an HS alg while naming the kid of an RSA key.
  return test::hmac_token(header.dump(), claims.dump(), secret, md);
}

std::vector<std::string> segments(const std::string& token) { return test::jwt_segments(token); }

// Puts dots between the parts, however many there are, so it undoes segments() and can also build
// a token of four parts.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

// Gives null when the segment is not base64url and a discarded value when it is not JSON, so
// neither equals the object a test expects. A missing segment throws through at(). The signature
// plays no part here.
Json decoded(const std::string& token, std::size_t i) {
  auto bytes = base64url_decode(segments(token).at(i));
  return bytes ? Json::parse(*bytes, nullptr, false) : Json();
}

// Gives the segment's text unparsed, for comparing member order and spacing, which parsing to JSON
// would lose.
std::string segment_text(const std::string& token, std::size_t i) {
  return base64url_decode(segments(token).at(i)).value_or("(not base64url)");
}

// The left half of a digest, as at_hash carries it.
std::string left_half(const std::string& digest) { return b64(digest.substr(0, digest.size() / 2)); }

// Keeps the order of the report, so comparing the result with a list of names also checks the
// sequence in which the checks were made.
std::vector<std::string> names(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.name);
  return out;
}

// The result points into the report, so it is good just as long as the report is. A temporary
// report works within a single expression but not beyond it. Null means that no such check was
// made, which differs from a check that failed.
const Check* find_check(const IdTokenReport& report, std::string_view name) {
  for (const auto& c : report.checks)
    if (c.name == name) return &c;
  return nullptr;
}

std::string describe(const std::vector<Check>& checks) {
  std::ostringstream out;
  for (const auto& c : checks) {
    out << "\n  ";
    PrintTo(c, &out);
  }
  return out.str();
}

template <class T>
std::string failure(const std::expected<T, std::string>& result) {
  return result ? std::string("(no failure)") : result.error();
}

// The names must match those in the report exactly, since the tests find and compare checks by
// them. They are listed in the order in which a report holds them.
constexpr const char* kSignature = "ID token signature";
constexpr const char* kIss = "iss is the issuer";
constexpr const char* kAud = "aud contains the client";
constexpr const char* kAzp = "azp is the client";
constexpr const char* kExp = "exp is in the future";
constexpr const char* kIat = "iat is not in the future";
constexpr const char* kNonce = "nonce matches";
constexpr const char* kAtHash = "at_hash matches the access token";

// The azp check is left out because it is made just for a token that has several audiences or an
// azp member, and the provider's tokens here lead to neither. The others need a nonce and an
// access token among the expectations.
const std::vector<std::string> kEveryCheckButAzp = {kSignature, kIss, kAud, kExp, kIat, kNonce, kAtHash};

// The detail is empty by default, which is how most passing checks are reported. A warning has no
// default, so its text must always be given.
Check pass(const char* name, std::string detail = {}) { return Check{name, CheckStatus::pass, std::move(detail)}; }
Check fail(const char* name, std::string detail = {}) { return Check{name, CheckStatus::fail, std::move(detail)}; }
Check warn(const char* name, std::string detail) { return Check{name, CheckStatus::warn, std::move(detail)}; }

// --- ID tokens of the real provider --------------------------------------------------------------

struct Issued {
  // The alg the client is registered with. The header of the token is compared with it separately.
  std::string alg;
  std::string client_id;
  // The nonce sent with the sign-in, kept because the token's nonce claim must be equal to it.
  std::string nonce;
  std::string id_token;
  std::string access_token;
  // Header and claims are decoded from id_token without verifying it, so they show what the
  // provider sent and do not depend on the code under test.
  Json header;
  Json claims;
};

// Signs in with the client through the provider's redirects and redeems the code.
std::expected<Issued, std::string> sign_in(const test::ProviderInfo& op, const test::ProviderClient& client) {
  Issued out;
  out.alg = client.id_token_signed_response_alg;
  out.client_id = client.client_id;
  // A fresh nonce for each sign-in ties the token to this request, so a token from another sign-in
  // would fail the nonce check.
  out.nonce = random_token(12);
  std::string url = op.authorization_endpoint + "?" +
                    test::form_encode({{"response_type", "code"},
                                       {"client_id", client.client_id},
                                       {"redirect_uri", client.redirect_uri},
                                       {"scope", "openid profile email"},
                                       {"state", random_token(8)},
                                       {"nonce", out.nonce}});
  // Follows the redirects up to the client's redirect_uri and gives back that URL, from which the
  // code is taken.
  auto back = test::authorization_redirect(url, client.redirect_uri);
  if (!back) return std::unexpected("sign-in: " + back.error());
  auto code = test::query_param(*back, "code");
  if (!code) return std::unexpected("no code in " + *back);
  // The redirect_uri is sent again because the token endpoint compares it with the one of the
  // authorization request. The client identifies itself with its id and secret through HTTP Basic.
  auto reply = test::http_request(
      "POST", op.token_endpoint,
      test::form_encode({{"grant_type", "authorization_code"}, {"code", *code}, {"redirect_uri", client.redirect_uri}}),
      {}, client.client_id + ":" + client.client_secret);
  if (!reply) return std::unexpected("token request: " + reply.error());
  Json answer = Json::parse(reply->body, nullptr, false);
  // The status is tested first because value() throws on JSON that is not an object. An error
  // answer that is no JSON object thus ends here with its body in the message.
  if (reply->status != 200 || !answer.value("id_token", Json()).is_string() ||
      !answer.value("access_token", Json()).is_string())
    return std::unexpected("token answer " + std::to_string(reply->status) + ": " + reply->body);
  out.id_token = answer["id_token"];
  out.access_token = answer["access_token"];
  out.header = decoded(out.id_token, 0);
  out.claims = decoded(out.id_token, 1);
  return out;
}

class ProviderIdTokens : public test::ProviderSuite {
 public:
  // The caches are static and would outlive the provider. If the suite ran again in the same
  // process, the new provider would be tested with the tokens and keys of the old one.
  static void TearDownTestSuite() {
    issued_.clear();
    jwks_ = Json();
    ProviderSuite::TearDownTestSuite();
  }

 protected:
  const test::ProviderInfo& op() const { return provider().info(); }

  // The key set as the provider serves it.
  const Json& jwks() {
    // Null means not fetched yet. If the request fails the member stays null, so the next caller
    // tries again, and each failed try is recorded as a test failure.
    if (jwks_.is_null()) {
      auto reply = test::http_request("GET", op().jwks_uri);
      EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : reply.error());
      if (reply) jwks_ = Json::parse(reply->body, nullptr, false);
    }
    return jwks_;
  }

  // One token answer per alg, fetched once for the suite.
  const Issued& issued(const std::string& alg) {
    // References into a std::map stay good when other entries are added, so a test can hold the
    // answers for several algs at once.
    auto it = issued_.find(alg);
    if (it == issued_.end()) {
      auto client = op().id_token_clients.find(alg);
      if (client == op().id_token_clients.end()) {
        ADD_FAILURE() << "the provider has no client for " << alg;
        // Callers need a reference, so an empty entry is made for the unknown alg. They can tell
        // it by its empty id_token.
        return issued_[alg];
      }
      auto got = sign_in(op(), client->second);
      if (!got) ADD_FAILURE() << alg << ": " << got.error();
      // A failed sign-in is stored too, as an empty answer, so later tests do not repeat it. They
      // have to assert that id_token is not empty before using it.
      it = issued_.emplace(alg, got.value_or(Issued{})).first;
    }
    return it->second;
  }

  IdTokenExpectations expect_for(const Issued& t) const {
    // These are the values with which the token should pass everything. The time is read at each
    // call, so a test that compares remaining seconds must keep the returned object and use its
    // now_s.
    return IdTokenExpectations{op().issuer, t.client_id, t.nonce, t.access_token, now_s()};
  }

  // The provider's public key of that kid.
  Json provider_jwk(const std::string& kid) {
    // Gives the first key with that kid. If there is none, the failure message shows the whole key
    // set and the caller gets an empty object.
    for (const auto& key : jwks().value("keys", Json::array()))
      if (key.value("kid", "") == kid) return key;
    ADD_FAILURE() << "no key " << kid << " in " << jwks().dump();
    return Json::object();
  }

 private:
  // Static because GoogleTest makes a new fixture object for each test, while the sign-ins are to
  // be shared by the suite.
  static std::map<std::string, Issued> issued_;
  static Json jwks_;
};

std::map<std::string, Issued> ProviderIdTokens::issued_;
Json ProviderIdTokens::jwks_;

TEST_F(ProviderIdTokens, TokensOfEveryAlgVerifyAgainstTheServedKeySetAndEveryCheckPasses) {
  for (const std::string alg : {"RS256", "PS256", "PS384", "ES256", "EdDSA"}) {
    SCOPED_TRACE(alg);
    const Issued& t = issued(alg);
    ASSERT_FALSE(t.id_token.empty());
    ASSERT_EQ(t.header.value("alg", ""), alg);
    // Every check below must compare, not fall back to the warning.
    ASSERT_TRUE(t.claims.contains("at_hash") && t.claims.contains("nonce")) << t.claims.dump();

    // Kept in a variable because the seconds left are computed from its now_s further down.
    // Reading the clock a second time could give a value that is one second off.
    auto expectations = expect_for(t);
    auto report = check_id_token(t.id_token, jwks(), expectations);
    // The names are compared as a list before the statuses, since a loop over the statuses alone
    // would also pass if a check were missing.
    EXPECT_EQ(names(report.checks), kEveryCheckButAzp) << describe(report.checks);
    for (const auto& c : report.checks) EXPECT_EQ(c.status, CheckStatus::pass) << describe(report.checks);
    EXPECT_EQ(report.checks.at(0).detail, alg + ", kid " + op().id_token_kids.at(alg));
    EXPECT_EQ(report.claims, t.claims);
    auto left = t.claims["exp"].get<std::int64_t>() - expectations.now_s;
    EXPECT_EQ(find_check(report, kExp)->detail, std::to_string(left) + " s left");
    // The tokens are cached and judged again by later tests against the current clock, so they
    // need a lifetime well beyond the run of the suite.
    EXPECT_GT(left, 3000);
  }
}

// The access-token hash follows the hash of the alg: SHA-384 for PS384, and SHA-512 for EdDSA, as
// Ed25519 signers make it (a SHA-256 rule would fail every correct EdDSA token).
TEST_F(ProviderIdTokens, AtHashUsesTheDigestTheProviderUsesForEachAlg) {
  const Issued& ps384 = issued("PS384");
  // For PS384 the digest is 48 bytes, so its left half is 24 bytes or 32 characters. For EdDSA it
  // is 64 bytes, whose left half of 32 bytes gives 43 characters.
  EXPECT_EQ(ps384.claims.value("at_hash", ""), left_half(sha384(ps384.access_token)));
  const Issued& ed = issued("EdDSA");
  EXPECT_EQ(ed.claims.value("at_hash", ""), left_half(sha512(ed.access_token)));
  EXPECT_NE(ed.claims.value("at_hash", ""), left_half(sha256(ed.access_token)));
  for (const Issued* t : {&ps384, &ed}) {
    auto report = check_id_token(t->id_token, jwks(), expect_for(*t));
    ASSERT_NE(find_check(report, kAtHash), nullptr) << t->alg;
    EXPECT_EQ(*find_check(report, kAtHash), pass(kAtHash)) << t->alg;
    // Another access token than the one of the same answer does not match.
    auto other = expect_for(*t);
    // The replacement is a real access token of the same provider, so the check fails because of
    // the binding to this answer and not because of the token's form.
    other.access_token = issued("RS256").access_token;
    EXPECT_EQ(*find_check(check_id_token(t->id_token, jwks(), other), kAtHash), fail(kAtHash)) << t->alg;
  }
}

TEST_F(ProviderIdTokens, ForgedOrMisroutedSignaturesFailWithTheirTexts) {
  const Issued& base = issued("RS256");
  ASSERT_FALSE(base.id_token.empty());
  const std::string rsa_kid = op().id_token_kids.at("RS256");
  const std::string ec_kid = op().id_token_kids.at("ES256");
  const Json rsa_jwk = provider_jwk(rsa_kid);
  // The three segments of a genuine token are the raw material: the cases below replace one, add
  // one or borrow the claims segment.
  auto parts = segments(base.id_token);

  // What a forger has of the provider's RSA key: the key set entry, its modulus, and its PEM.
  auto verification = make_verification_key(read_jwk_set(key_set({rsa_jwk}))->front());
  ASSERT_TRUE(verification) << verification.error();
  // Writes the public key in PEM form. The text is copied out before BIO_free, because the memory
  // BIO owns its buffer.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, verification->get());
  const std::string rsa_pem = bio_text(bio);
  BIO_free(bio);
  ASSERT_TRUE(rsa_pem.starts_with("-----BEGIN PUBLIC KEY-----"));
  // The raw bytes of the modulus, as opposed to their base64url text in the JWK. Both forms serve
  // as HMAC secrets below.
  const std::string modulus = *base64url_decode(rsa_jwk["n"].get<std::string>());

  auto altered_signature = parts;
  // A character from the middle is changed because the last one of a base64url text can carry
  // unused bits, and changing those might leave the decoded signature the same.
  char& c = altered_signature[2][altered_signature[2].size() / 2];
  c = c == 'A' ? 'B' : 'A';
  auto altered_claims = parts;
  // The sub claim is the one changed because check_id_token reports nothing about it. The
  // signature fails while the other checks still pass.
  altered_claims[1] = b64(with_members(base.claims, {{"sub", "someone-else"}}).dump());
  auto four_segments = parts;
  // The extra segment repeats the signature, so the first three parts are still the genuine token
  // and just their number is wrong.
  four_segments.push_back(parts[2]);
  auto no_kid = parts;
  // The new header would break the signature as well, but with three keys and no kid the choice of
  // a key fails first, and that is the text expected.
  no_kid[0] = b64(Json{{"alg", "RS256"}, {"typ", "JWT"}}.dump());

  const Json hs256_header = {{"alg", "HS256"}, {"kid", rsa_kid}};
  const Json own_set_one = key_set({with_members(own_rsa().jwk, {{"kid", "own"}})});
  const Json own_set_two = key_set({own_rsa().jwk, own_rsa_2().jwk});
  // The encryption key comes first and is a different key, so taking the first entry without
  // looking at its use would give a bad signature instead of a pass.
  const Json sig_and_enc = key_set({with_members(own_rsa_2().jwk, {{"use", "enc"}}), own_rsa().jwk});

  struct Case {
    std::string name;
    std::string token;
    Json keys;
    // The first entry of the report, compared with its status and its detail.
    Check signature;
    // The provider's at_hash is of SHA-256; a header naming an alg of another hash asks for another.
    bool at_hash_holds = true;
  };
  // The public key is known to everyone, so an HS token keyed with some form of it must be refused
  // however its MAC was computed. Where the chosen JWK names an alg of its own, a mismatch with
  // the header is reported before that, as for HS256 on the ES256 key. Cases signed with a key of
  // ours keep the provider's claims, so the same expectations fit the whole table.
  std::vector<Case> cases{
      {"the provider's token as it came", base.id_token, jwks(), pass(kSignature, "RS256, kid " + rsa_kid)},
      {"a character of the signature changed", joined(altered_signature), jwks(),
       fail(kSignature, std::string(err::kBadSignature))},
      {"a claim changed under the provider's signature", joined(altered_claims), jwks(),
       fail(kSignature, std::string(err::kBadSignature))},
      {"the provider's claims re-signed with a key of ours under its kid",
       own_signed(own_rsa(), "RS256", rsa_kid, base.claims), jwks(), fail(kSignature, std::string(err::kBadSignature))},
      {"HS256 keyed with the provider's public key as PEM",
       hmac_signed(hs256_header, base.claims, rsa_pem, EVP_sha256()), jwks(),
       fail(kSignature, std::string(err::kSharedSecretVerify))},
      {"HS256 keyed with the provider's JWK text", hmac_signed(hs256_header, base.claims, rsa_jwk.dump(), EVP_sha256()),
       jwks(), fail(kSignature, std::string(err::kSharedSecretVerify))},
      {"HS256 keyed with the provider's modulus", hmac_signed(hs256_header, base.claims, modulus, EVP_sha256()), jwks(),
       fail(kSignature, std::string(err::kSharedSecretVerify))},
      {"HS256 keyed with the modulus as base64url",
       hmac_signed(hs256_header, base.claims, rsa_jwk["n"].get<std::string>(), EVP_sha256()), jwks(),
       fail(kSignature, std::string(err::kSharedSecretVerify))},
      {"HS512 keyed with the PEM",
       hmac_signed({{"alg", "HS512"}, {"kid", rsa_kid}}, base.claims, rsa_pem, EVP_sha512()), jwks(),
       fail(kSignature, std::string(err::kSharedSecretVerify)), false},
      {"HS384 without kid against a set of one key",
       hmac_signed({{"alg", "HS384"}}, base.claims, rsa_pem, EVP_sha384()), key_set({rsa_jwk}),
       fail(kSignature, std::string(err::kSharedSecretVerify)), false},
      {"HS256 naming the provider's EC key, which is for ES256",
       hmac_signed({{"alg", "HS256"}, {"kid", ec_kid}}, base.claims, rsa_pem, EVP_sha256()), jwks(),
       fail(kSignature, "the token says HS256, its key is for ES256")},
      {"alg none without a signature", b64(Json{{"alg", "none"}, {"kid", rsa_kid}}.dump()) + "." + parts[1] + ".",
       jwks(), fail(kSignature, std::string(err::kUnknownAlg))},
      {"alg none without kid", b64(R"({"alg":"none"})") + "." + parts[1] + ".", key_set({rsa_jwk}),
       fail(kSignature, std::string(err::kUnknownAlg))},
      {"a fourth segment", joined(four_segments), jwks(), fail(kSignature, std::string(err::kNotCompact))},
      {"no kid against the provider's three keys", joined(no_kid), jwks(),
       fail(kSignature, "the token names no kid, and the key set has 3 signing keys to choose from")},
      {"no kid against two keys of our own", own_signed(own_rsa(), "RS256", std::nullopt, base.claims), own_set_two,
       fail(kSignature, "the token names no kid, and the key set has 2 signing keys to choose from")},
      {"no kid against an empty key set", own_signed(own_rsa(), "RS256", std::nullopt, base.claims), key_set({}),
       fail(kSignature, "the token names no kid, and the key set has 0 signing keys to choose from")},
      {"no kid against a key set that is not an object", own_signed(own_rsa(), "RS256", std::nullopt, base.claims),
       Json(), fail(kSignature, "the token names no kid, and the key set has 0 signing keys to choose from")},
      {"no kid against one signing key and one encryption key",
       own_signed(own_rsa(), "RS256", std::nullopt, base.claims), sig_and_enc, pass(kSignature, "RS256, kid (none)")},
      {"a kid the provider does not have", own_signed(own_rsa(), "RS256", "rotated-away", base.claims), jwks(),
       fail(kSignature, "no signing key with kid \"rotated-away\" in the provider's key set")},
      {"a kid that is only on an encryption key", own_signed(own_rsa(), "RS256", "own", base.claims),
       key_set({with_members(own_rsa().jwk, {{"kid", "own"}, {"use", "enc"}})}),
       fail(kSignature, "no signing key with kid \"own\" in the provider's key set")},
      {"our own key and key set", own_signed(own_rsa(), "RS256", "own", base.claims), own_set_one,
       pass(kSignature, "RS256, kid own")},
      {"a key whose alg is another", own_signed(own_rsa(), "RS256", "own", base.claims),
       key_set({with_members(own_rsa().jwk, {{"kid", "own"}, {"alg", "RS384"}})}),
       fail(kSignature, "the token says RS256, its key is for RS384")},
      {"an ES256 token naming an RSA key", own_signed(own_p256(), "ES256", "own", base.claims), own_set_one,
       fail(kSignature, std::string(err::kNeedsP256Key))},
      {"an EdDSA token naming an EC key", own_signed(own_ed25519(), "EdDSA", "own", base.claims),
       key_set({with_members(own_p256().jwk, {{"kid", "own"}})}), fail(kSignature, std::string(err::kNeedsEd25519Key)),
       false},
      {"a key set entry without kty", own_signed(own_rsa(), "RS256", "own", base.claims),
       key_set({Json{{"kid", "own"}, {"n", "AQAB"}}}),
       fail(kSignature, "the key set does not parse: " + std::string(err::kKeyNoKty))},
      {"a key set entry that is not an object", base.id_token, key_set({rsa_jwk, 5}),
       fail(kSignature, "the key set does not parse: " + std::string(err::kKeyNotObject))},
      {"a shared secret in the key set",
       hmac_signed({{"alg", "HS256"}, {"kid", "oct"}}, base.claims, "s3cret", EVP_sha256()),
       key_set({Json{{"kty", "oct"}, {"kid", "oct"}, {"k", b64("s3cret")}}}),
       fail(kSignature, std::string(err::kOctKey))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = check_id_token(c.token, c.keys, expect_for(base));
    ASSERT_FALSE(report.checks.empty());
    // The signature is always the first check. Its detail is compared as well, because several
    // different faults would otherwise all look like the same failure.
    EXPECT_EQ(report.checks[0], c.signature);
    // The claims are read and judged whatever became of the signature.
    EXPECT_EQ(names(report.checks), kEveryCheckButAzp) << describe(report.checks);
    // Starts at 1 to skip the signature. The at_hash exception follows from the header: HS512, for
    // example, makes the check hash with SHA-512, while the provider's at_hash was made with
    // SHA-256.
    for (std::size_t i = 1; i < report.checks.size(); ++i) {
      bool holds = report.checks[i].name != kAtHash || c.at_hash_holds;
      EXPECT_EQ(report.checks[i].status, holds ? CheckStatus::pass : CheckStatus::fail) << describe(report.checks);
    }
    ASSERT_TRUE(report.claims.has_value());
    EXPECT_EQ(report.claims->value("iss", ""), op().issuer);
  }
}

TEST_F(ProviderIdTokens, ChangedClaimsFailTheirCheckWithItsDetail) {
  const Issued& base = issued("RS256");
  ASSERT_FALSE(base.id_token.empty());
  // The changed claims are signed with our own key and checked against this set, so the signature
  // passes and a difference can come just from the claim that was changed.
  const Json own_set = key_set({with_members(own_rsa().jwk, {{"kid", "own"}})});
  const std::string client = base.client_id;

  struct Case {
    std::string name;
    // Gets the claims and the expectations, since some cases alter what the token says and others
    // what was sent or received.
    std::function<void(Json& claims, IdTokenExpectations& e)> change;
    std::vector<Check> differing;  // checks that do not simply pass with an empty detail
    // These flags tell whether a check appears in the report at all. That is separate from its
    // result: no azp check is made for a plain token, and no nonce check if no nonce was sent.
    bool azp_made = false;
    bool nonce_made = true;
    bool at_hash_made = true;
  };
  auto set = [](const char* name, Json value) {
    return [name, value](Json& claims, IdTokenExpectations&) { claims[name] = value; };
  };
  auto erase = [](const char* name) { return [name](Json& claims, IdTokenExpectations&) { claims.erase(name); }; };
  auto exp_at = [](std::int64_t offset) {
    // The offset counts from the now_s of the expectations and not from the clock, so -5 gives
    // exactly "expired 5 s ago" however long the test takes.
    return [offset](Json& claims, IdTokenExpectations& e) { claims["exp"] = e.now_s + offset; };
  };
  auto iat_at = [](std::int64_t offset) {
    return [offset](Json& claims, IdTokenExpectations& e) { claims["iat"] = e.now_s + offset; };
  };
  // The limits are exact. An exp equal to now has expired, while one second later passes. An iat
  // may lie up to 60 s ahead, so 60 passes and 61 fails. Times must be integers in the JSON:
  // 4102444800.0 is stored as a floating-point number and counts as missing although it is whole,
  // and 9223372036854775808 is one more than a signed 64-bit integer can hold.
  std::vector<Case> cases{
      {"unchanged", [](Json&, IdTokenExpectations&) {}, {}},
      {"another issuer", set("iss", "https://op.example"), {fail(kIss, "https://op.example")}},
      {"no issuer", erase("iss"), {fail(kIss)}},
      {"an issuer that is not a string", set("iss", Json::array({"x"})), {fail(kIss)}},
      {"an issuer with a trailing slash",
       [](Json& c, IdTokenExpectations&) { c["iss"] = c["iss"].get<std::string>() + "/"; },
       {fail(kIss, base.claims.value("iss", "") + "/")}},
      {"another audience", set("aud", "someone-else"), {fail(kAud, "\"someone-else\"")}},
      {"no audience", erase("aud"), {fail(kAud, "null")}},
      {"an audience that is a number", set("aud", 7), {fail(kAud, "7")}},
      {"two audiences, neither the client",
       set("aud", Json::array({"a", "b"})),
       {fail(kAud, R"(["a","b"])"), fail(kAzp, "the token has several audiences and no azp")},
       true},
      {"several audiences without azp",
       set("aud", Json::array({client, "other"})),
       {fail(kAzp, "the token has several audiences and no azp")},
       true},
      {"several audiences with the client as azp",
       [&](Json& c, IdTokenExpectations&) {
         // The client comes second in the array, so the check has to search the whole list and not
         // just its first entry.
         c["aud"] = Json::array({"other", client});
         c["azp"] = client;
       },
       {pass(kAzp, client)},
       true},
      {"several audiences with another azp",
       [&](Json& c, IdTokenExpectations&) {
         // The client is among the audiences, so aud passes, yet the token was issued to another
         // party and azp alone fails.
         c["aud"] = Json::array({"other", client});
         c["azp"] = "other";
       },
       {fail(kAzp, "other")},
       true},
      {"one audience in an array", set("aud", Json::array({client})), {}},
      {"one audience and an azp of another party", set("azp", "other"), {fail(kAzp, "other")}, true},
      {"one audience and an azp that is not a string",
       set("azp", 5),
       {fail(kAzp, "the token has several audiences and no azp")},
       true},
      {"expired a while ago", exp_at(-5), {fail(kExp, "expired 5 s ago")}},
      {"expiring this second", exp_at(0), {fail(kExp, "expired 0 s ago")}},
      {"expiring in a second", exp_at(1), {pass(kExp, "1 s left")}},
      {"no exp", erase("exp"), {fail(kExp, "no exp claim")}},
      {"a fractional exp", set("exp", 1.5e9), {fail(kExp, "no exp claim")}},
      {"an exp written with a fraction", set("exp", 4102444800.0), {fail(kExp, "no exp claim")}},
      {"an exp as a string",
       [](Json& c, IdTokenExpectations& e) { c["exp"] = std::to_string(e.now_s + 600); },
       {fail(kExp, "no exp claim")}},
      {"an exp of null", set("exp", nullptr), {fail(kExp, "no exp claim")}},
      {"an exp above the signed 64-bit range",
       set("exp", Json(std::uint64_t{9223372036854775808ULL})),
       {fail(kExp, "no exp claim")}},
      {"the largest exp", set("exp", INT64_MAX), {}},
      {"the smallest exp", set("exp", INT64_MIN), {}},
      {"issued a minute ahead", iat_at(60), {}},
      {"issued a minute and a second ahead", iat_at(61), {fail(kIat, "issued 61 s from now")}},
      {"no iat", erase("iat"), {fail(kIat, "no iat claim")}},
      {"a fractional iat", set("iat", 1.7e9), {fail(kIat, "no iat claim")}},
      {"the largest iat", set("iat", INT64_MAX), {}},
      {"another nonce", set("nonce", "replayed"), {fail(kNonce, "the token's nonce is not the one sent")}},
      {"no nonce though one was sent", erase("nonce"), {fail(kNonce, "the token's nonce is not the one sent")}},
      {"a nonce that is not a string", set("nonce", 1), {fail(kNonce, "the token's nonce is not the one sent")}},
      {"the nonce sent was empty", [](Json&, IdTokenExpectations& e) { e.nonce = ""; }, {}, false, false},
      {"no nonce was sent",
       [](Json& c, IdTokenExpectations& e) {
         // With no nonce sent and none in the token, the report holds no nonce check at all,
         // neither passed nor failed.
         e.nonce.reset();
         c.erase("nonce");
       },
       {},
       false,
       false},
      {"an at_hash of another access token",
       [](Json&, IdTokenExpectations& e) { e.access_token = "another"; },
       {fail(kAtHash)}},
      {"an at_hash with padding",
       [](Json& c, IdTokenExpectations&) { c["at_hash"] = c["at_hash"].get<std::string>() + "="; },
       {fail(kAtHash)}},
      {"no at_hash", erase("at_hash"), {warn(kAtHash, "the token has no at_hash (optional in the code flow)")}},
      {"an at_hash that is not a string",
       set("at_hash", 0),
       {warn(kAtHash, "the token has no at_hash (optional in the code flow)")}},
      {"no access token in the answer",
       [](Json&, IdTokenExpectations& e) { e.access_token.reset(); },
       {},
       false,
       true,
       false},
  };
  // Exp and iat at the ends of the range, written out without overflowing.
  const std::int64_t now = now_s();
  // Finds a case by its name so that its expected detail can be filled in once the time is known.
  // A name that matches nothing throws, so a renamed case cannot silently go without its
  // expectation.
  auto named = [&](std::string_view name) -> Case& {
    for (auto& c : cases)
      if (c.name == name) return c;
    throw std::logic_error("no case " + std::string(name));
  };
  // The difference stays in range because now is positive. Both sides use the same now, so the
  // number of seconds can be compared exactly.
  named("the largest exp").differing = {pass(kExp, std::to_string(INT64_MAX - now) + " s left")};
  // The distance from INT64_MIN to now is now + 2^63, which does not fit a signed 64-bit integer,
  // so it is added up unsigned. For a now of 1700000000 it would be 9223372038554775808.
  named("the smallest exp").differing = {
      fail(kExp, "expired " + std::to_string(static_cast<std::uint64_t>(now) + (std::uint64_t{1} << 63)) + " s ago")};
  named("the largest iat").differing = {fail(kIat, "issued " + std::to_string(INT64_MAX - now) + " s from now")};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json claims = base.claims;
    IdTokenExpectations e = expect_for(base);
    // Set before change() runs, since exp_at and iat_at compute from it, and equal to the now used
    // for the details filled in above.
    e.now_s = now;
    c.change(claims, e);
    auto report = check_id_token(own_signed(own_rsa(), "RS256", "own", claims), own_set, e);

    // Built in the order of the report: azp stands between aud and exp, while nonce and at_hash
    // come at the end.
    std::vector<std::string> expected_names{kSignature, kIss, kAud};
    if (c.azp_made) expected_names.push_back(kAzp);
    expected_names.insert(expected_names.end(), {kExp, kIat});
    if (c.nonce_made) expected_names.push_back(kNonce);
    if (c.at_hash_made) expected_names.push_back(kAtHash);
    EXPECT_EQ(names(report.checks), expected_names) << describe(report.checks);
    // A check listed in differing must match in full. The others must pass with an empty detail,
    // apart from the signature, whose detail names the key, and exp, whose seconds depend on the
    // lifetime the provider gave the token.
    for (const auto& got : report.checks) {
      const Check* wanted = nullptr;
      for (const auto& d : c.differing)
        if (d.name == got.name) wanted = &d;
      if (wanted != nullptr)
        EXPECT_EQ(got, *wanted) << describe(report.checks);
      else if (got.name == kSignature)
        EXPECT_EQ(got, pass(kSignature, "RS256, kid own"));
      else if (got.name == kExp)
        EXPECT_EQ(got.status, CheckStatus::pass) << got.detail;
      else
        EXPECT_EQ(got, pass(got.name.c_str())) << describe(report.checks);
    }
    // The report hands back the claims as the token has them, including members of the wrong type.
    EXPECT_EQ(report.claims, claims);
  }
}

// The first comparison uses a real userinfo answer and real claims. The table then varies one side
// at a time, or uses small objects where the type of sub matters.
TEST_F(ProviderIdTokens, UserinfoMustBeAboutTheTokensSubject) {
  const Issued& t = issued("ES256");
  auto reply = test::http_request("GET", op().userinfo_endpoint, {}, {"Authorization: Bearer " + t.access_token});
  ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : reply.error());
  Json userinfo = Json::parse(reply->body);
  auto claims = check_id_token(t.id_token, jwks(), expect_for(t)).claims;
  const std::string name = "sub is the ID token's sub";
  const std::string different = "userinfo is about a different subject than the ID token";
  EXPECT_EQ(check_userinfo_subject(userinfo, claims), std::vector<Check>{check(name, true, "")});

  struct Case {
    std::string name;
    Json userinfo;
    std::optional<Json> claims;
    std::vector<Check> expected;
  };
  // The two sub values are compared as JSON, so 42 and "42" differ although they print alike. A
  // sub that is missing or null does not match even if both sides have null. Without ID token
  // claims there is nothing to compare, and the result is an empty list instead of a failure.
  std::vector<Case> cases{
      {"no ID token claims", userinfo, std::nullopt, {}},
      {"another subject", with_members(userinfo, {{"sub", "someone-else"}}), claims, {check(name, false, different)}},
      {"the number 42 for the string 42", Json{{"sub", 42}}, Json{{"sub", "42"}}, {check(name, false, different)}},
      {"the string 42 for the number 42", Json{{"sub", "42"}}, Json{{"sub", 42}}, {check(name, false, different)}},
      {"the same number", Json{{"sub", 42}}, Json{{"sub", 42}}, {check(name, true, "")}},
      {"no sub in the userinfo", Json{{"name", "x"}}, claims, {check(name, false, different)}},
      {"a sub of null in the userinfo",
       Json{{"sub", nullptr}},
       Json{{"sub", nullptr}},
       {check(name, false, different)}},
      {"userinfo that is not an object", Json::array({userinfo}), claims, {check(name, false, different)}},
      {"no sub in the ID token", userinfo, Json{{"iss", "x"}}, {check(name, false, different)}},
      {"ID token claims that are not an object", userinfo, Json("x"), {check(name, false, different)}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_userinfo_subject(c.userinfo, c.claims), c.expected) << c.name;
}

// --- Assertions the provider accepts -----------------------------------------------------------

class ProviderAssertions : public test::ProviderSuite {
 protected:
  const test::ProviderInfo& op() const { return provider().info(); }

  // Fills in just what signing an assertion needs. The assertion claims stay at their default, and
  // callers set them where a case uses them.
  static RunConfig config_for(const test::ProviderInfo& op, const std::string& client_id, std::string header) {
    RunConfig config;
    config.endpoints.issuer = op.issuer;
    config.endpoints.token_endpoint = op.token_endpoint;
    config.client.client_id = client_id;
    config.client.assertion_header = std::move(header);
    return config;
  }

  // The basic argument is "id:secret", or empty when the client identifies itself by an assertion
  // in the form fields. A failed request is recorded and gives a default reply, so the caller's
  // status comparison still runs.
  test::HttpReply token_request(const Fields& fields, const std::string& basic = {}) {
    auto reply = test::http_request("POST", op().token_endpoint, test::form_encode(fields), {}, basic);
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(test::HttpReply{});
  }
};

TEST_F(ProviderAssertions, ClientAssertionsOfEachAlgAuthenticateThePrivateKeyJwtClient) {
  const auto& client = op().private_key_jwt;
  struct Case {
    // Picks the key and not the alg: the RS256 key is an RSA key and signs the PS256 and PS384
    // cases too.
    std::string family;  // which of the client's keys
    std::string header;
  };
  // An empty header stands for the default RS256 one. Some headers carry a kid and some do not, so
  // the provider must also accept assertions that leave the choice of key to it.
  std::vector<Case> cases{{"RS256", ""},
                          {"RS256", R"({"alg": "PS256", "kid": ")" + op().private_key_jwt_keys.at("RS256").kid + "\"}"},
                          {"RS256", R"({"alg": "PS384", "typ": "JWT"})"},
                          {"ES256", R"({"alg": "ES256", "kid": ")" + op().private_key_jwt_keys.at("ES256").kid + "\"}"},
                          {"EdDSA", R"({"alg": "EdDSA"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    RunConfig config = config_for(op(), client.client_id, c.header);
    // The assertion claims of the JWT-bearer step play no part here.
    config.client.assertion_claims = "{not json";
    auto assertion = client_assertion(config, op().private_key_jwt_keys.at(c.family).private_key_pem, now_s());
    ASSERT_TRUE(assertion) << assertion.error();
    auto reply = token_request({{"grant_type", "client_credentials"},
                                {"client_id", client.client_id},
                                {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                                {"client_assertion", *assertion}});
    // An accepted assertion proves more than a signature check of our own could: the provider
    // judged the audience, the times and the jti as well.
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The same assertion again is a replay: its jti was fresh once only.
    auto again = token_request({{"grant_type", "client_credentials"},
                                {"client_id", client.client_id},
                                {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                                {"client_assertion", *assertion}});
    EXPECT_EQ(again.status, 401) << again.body;
  }
}

TEST_F(ProviderAssertions, SignedAssertionsAreGrantedByTheJwtBearerGrant) {
  const auto& client = op().jwt_bearer;
  struct Case {
    std::string family;
    std::string header;
    std::string claims;
  };
  // Between them the cases use default and given claims, an issuer other than the client, the
  // issuer and the token endpoint as audience, and an audience in an array. The last text has
  // blanks around the object, which must not stop it from parsing.
  std::vector<Case> cases{
      {"RS256", "", ""},  // iss and sub the client, aud the token endpoint
      {"RS256", R"({"alg":"PS256"})",
       R"({"iss":")" + op().jwt_bearer_issuer + R"(","sub":")" + op().account_sub + R"(","aud":")" + op().issuer +
           "\"}"},
      {"ES256", R"({"alg":"ES256","kid":")" + op().jwt_bearer_keys.at("ES256").kid + "\"}", ""},
      {"EdDSA", R"({"alg":"EdDSA","typ":"JWT"})",
       "  {\"iss\":\"" + client.client_id + "\",\"sub\":\"" + op().account_sub + "\",\"aud\":[\"" +
           op().token_endpoint + "\"]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + " " + c.claims);
    SendContext context;
    context.config = config_for(op(), client.client_id, c.header);
    context.config.client.assertion_claims = c.claims;
    // The key is set separately from the configuration, and sign_assertion refuses to work without
    // it.
    context.private_key.emplace(op().jwt_bearer_keys.at(c.family).private_key_pem);
    context.now_s = now_s();
    auto assertion = sign_assertion(context);
    ASSERT_TRUE(assertion) << assertion.error();
    // Here the assertion is the grant itself, so the client must still authenticate with its id
    // and secret. In the private_key_jwt test above, the assertion took the place of the secret.
    auto reply = token_request({{"grant_type", op().jwt_bearer_grant_type}, {"assertion", *assertion}},
                               client.client_id + ":" + client.client_secret);
    EXPECT_EQ(reply.status, 200) << reply.body;
  }

  // An assertion of a key the grant does not trust is refused: the provider does check.
  SendContext context;
  context.config = config_for(op(), client.client_id, "");
  // Our own key signs with default claims like those of the first case, so the key is what differs
  // between the assertion granted and the one refused.
  context.private_key.emplace(own_rsa().pem);
  context.now_s = now_s();
  auto untrusted = sign_assertion(context);
  ASSERT_TRUE(untrusted) << untrusted.error();
  auto reply = token_request({{"grant_type", op().jwt_bearer_grant_type}, {"assertion", *untrusted}},
                             client.client_id + ":" + client.client_secret);
  // The client authenticated correctly and its grant was refused, which is a 400, unlike the 401
  // for a replayed client assertion.
  EXPECT_EQ(reply.status, 400) << reply.body;
}

// --- ID token form -------------------------------------------------------------------------------

TEST(IdTokenForm, ATokenThatDoesNotSplitGivesOneCheckAndNoClaims) {
  // A good claims segment, so that tokens using it fail because of another part: a missing
  // segment, a header outside the base64url alphabet or a header that is not JSON.
  const std::string claims = b64(R"({"iss":"x"})");
  for (const std::string& token :
       {std::string(""), std::string("no-dots"), b64(R"({"alg":"RS256"})") + "." + claims, "%%%." + claims + ".sig",
        b64(R"({"alg":"RS256"})") + ".%%%.sig", b64("not json") + "." + claims + ".sig",
        b64(R"({"alg":"RS256"})") + "." + b64("{") + ".sig"}) {
    SCOPED_TRACE(token);
    auto report = check_id_token(token, key_set({own_rsa().jwk}), IdTokenExpectations{"x", "c", "n", "a", 0});
    // One general check replaces the whole list, since without a readable header and claims there
    // is nothing to judge. Callers cannot count on a signature check being present.
    EXPECT_EQ(report.checks,
              std::vector<Check>{fail("ID token is a JWT", "it does not decode as header.claims.signature")});
    EXPECT_FALSE(report.claims.has_value());
  }
}

TEST(IdTokenForm, PaddedSegmentsStillDecodeAndClaimsThatAreNoObjectCountAsAbsent) {
  Json claims = {{"iss", "https://op"}, {"aud", "c"}, {"exp", 2000}, {"iat", 1000}};
  std::string token = own_signed(own_p256(), "ES256", std::nullopt, claims);
  auto parts = segments(token);
  while (parts[1].size() % 4 != 0) parts[1] += "=";
  // Two more signs than correct padding would have, so the decoder is shown to ignore surplus "="
  // and not just to accept a length that is a multiple of four.
  parts[1] += "==";
  // The time 1500 lies between iat 1000 and exp 2000. Nonce and access token are absent, so the
  // list below ends with the iat check.
  IdTokenExpectations e{"https://op", "c", std::nullopt, std::nullopt, 1500};
  auto padded = check_id_token(joined(parts), key_set({own_p256().jwk}), e);
  EXPECT_EQ(padded.claims, claims);
  EXPECT_EQ(names(padded.checks), (std::vector<std::string>{kSignature, kIss, kAud, kExp, kIat}));
  // The signature covers the segment as sent, padding and all.
  EXPECT_EQ(padded.checks[0], fail(kSignature, std::string(err::kBadSignature)));
  for (std::size_t i = 1; i < padded.checks.size(); ++i) EXPECT_EQ(padded.checks[i].status, CheckStatus::pass);

  // An empty object is signed first because the signing function refuses claims that are no
  // object. The array is then put in place of that segment, which also breaks the signature.
  std::string array_claims = own_signed(own_p256(), "ES256", std::nullopt, Json::object());
  parts = segments(array_claims);
  parts[1] = b64(R"([{"iss":"https://op","aud":"c"}])");
  auto report =
      check_id_token(joined(parts), key_set({own_p256().jwk}), IdTokenExpectations{"https://op", "c", "n", "a", 1500});
  // The array is returned as it was read. The object inside it has the right iss and aud, yet the
  // checks below must not find them there.
  EXPECT_EQ(report.claims, Json::parse(R"([{"iss":"https://op","aud":"c"}])"));
  // Claims that are absent fail their checks, apart from at_hash, which just warns because the
  // code flow does not require it.
  EXPECT_EQ(report.checks,
            (std::vector<Check>{fail(kSignature, std::string(err::kBadSignature)), fail(kIss), fail(kAud, "null"),
                                fail(kExp, "no exp claim"), fail(kIat, "no iat claim"),
                                fail(kNonce, "the token's nonce is not the one sent"),
                                warn(kAtHash, "the token has no at_hash (optional in the code flow)")}));
}

// at_hash by the alg's last three characters, except EdDSA, which hashes with SHA-512.
TEST(IdTokenAtHash, TheDigestFollowsTheAlgOfTheHeader) {
  const std::string access_token = "SlAV32hkKG";
  // Maps each alg to the digest function its at_hash must use. The functions are compared by
  // address below, so the table and the list of candidates have to name the same ones.
  const std::map<std::string, std::string (*)(std::string_view)> digest_of{
      {"RS256", sha256}, {"RS384", sha384}, {"RS512", sha512}, {"PS256", sha256}, {"PS384", sha384},
      {"PS512", sha512}, {"ES256", sha256}, {"ES384", sha384}, {"EdDSA", sha512}};
  for (const auto& [alg, digest] : digest_of) {
    SCOPED_TRACE(alg);
    // Each alg is tried with three candidates of which exactly one may pass. Testing the right
    // digest alone would not notice a check that accepts more than one.
    for (auto* candidate : {sha256, sha384, sha512}) {
      // The token has no other claim, so most of its other checks fail. Just the signature and
      // at_hash are looked at.
      Json claims = {{"at_hash", left_half(candidate(access_token))}};
      const OwnKey& key = own_key_for(alg);
      auto report = check_id_token(own_signed(key, alg, std::nullopt, claims), key_set({key.jwk}),
                                   IdTokenExpectations{"", "", std::nullopt, access_token, 0});
      EXPECT_EQ(report.checks.front(), pass(kSignature, alg + ", kid (none)"));
      EXPECT_EQ(*find_check(report, kAtHash), candidate == digest ? pass(kAtHash) : fail(kAtHash));
    }
  }
  // A header the facility refuses still picks the digest by its alg text; an alg that is no
  // string, or none at all, gives SHA-256.
  for (const auto& [header, digest] :
       std::vector<std::pair<Json, std::string (*)(std::string_view)>>{{Json{{"alg", "XS384"}}, sha384},
                                                                       {Json{{"alg", "none512"}}, sha512},
                                                                       {Json{{"alg", 384}}, sha256},
                                                                       {Json::object(), sha256},
                                                                       {Json::array(), sha256}}) {
    // The trailing dot leaves an empty signature. Such a token cannot verify, but it still splits,
    // so its at_hash is judged.
    std::string token = b64(header.dump()) + "." + b64(Json{{"at_hash", left_half(digest(access_token))}}.dump()) + ".";
    auto report = check_id_token(token, key_set({}), IdTokenExpectations{"", "", std::nullopt, access_token, 0});
    EXPECT_EQ(*find_check(report, kAtHash), pass(kAtHash)) << header.dump();
  }
}

TEST(IdTokenKeys, SigningKeysDropOnlyThoseForEncryption) {
  // One of the six entries goes, the one whose use is exactly "enc". "ENC" stays because the
  // comparison is case-sensitive. The number 7 stays as well, so a broken entry is reported when
  // the set is parsed instead of vanishing here.
  Json set = key_set({Json{{"kid", "a"}}, Json{{"kid", "b"}, {"use", "enc"}}, Json{{"kid", "c"}, {"use", "sig"}},
                      Json{{"kid", "d"}, {"use", 1}}, Json{{"kid", "e"}, {"use", "ENC"}}, 7});
  EXPECT_EQ(Json(signing_keys(set)), Json::parse(R"([{"kid":"a"},{"kid":"c","use":"sig"},{"kid":"d","use":1},
                                                      {"kid":"e","use":"ENC"},7])"));
  // A value without a list of keys counts as having no keys and does not throw. The token check
  // relies on this when it is given a null key set and reports 0 signing keys.
  EXPECT_TRUE(signing_keys(Json{{"keys", Json::object()}}).empty());
  EXPECT_TRUE(signing_keys(Json::array()).empty());
  EXPECT_TRUE(signing_keys(Json()).empty());
}

TEST(IdTokenKeys, AKidChoosesTheFirstKeyThatHasIt) {
  Json claims = {{"sub", "x"}};
  std::string token = own_signed(own_rsa(), "RS256", "k", claims);
  // Empty expectations do here, because the signature check is the first entry and does not depend
  // on them.
  auto first = [&](const Json& set) { return check_id_token(token, set, {}).checks.front(); };
  EXPECT_EQ(
      first(key_set({with_members(own_rsa().jwk, {{"kid", "k"}}), with_members(own_rsa_2().jwk, {{"kid", "k"}})})),
      pass(kSignature, "RS256, kid k"));
  // The right key stands second under the same kid and is not tried after the first one fails.
  EXPECT_EQ(
      first(key_set({with_members(own_rsa_2().jwk, {{"kid", "k"}}), with_members(own_rsa().jwk, {{"kid", "k"}})})),
      fail(kSignature, std::string(err::kBadSignature)));
  // An encryption key of the same kid is passed over.
  EXPECT_EQ(first(key_set({with_members(own_rsa_2().jwk, {{"kid", "k"}, {"use", "enc"}}),
                           with_members(own_rsa().jwk, {{"kid", "k"}})})),
            pass(kSignature, "RS256, kid k"));
}

// --- Signing -----------------------------------------------------------------------------------

TEST(SignJwt, EveryRefusalHasItsText) {
  const Json claims = {{"sub", "x"}};
  const std::string rsa = own_rsa().pem;
  const std::string p256 = own_p256().pem;
  const std::string ed = own_ed25519().pem;
  std::string encrypted;
  {
    BIO* bio = BIO_new_mem_buf(rsa.data(), static_cast<int>(rsa.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    BIO* out = BIO_new(BIO_s_mem());
    // With no callback given, OpenSSL takes the last argument as the passphrase, a NUL-terminated
    // string. The parameter is a non-const pointer, hence the cast. The PEM holds the same RSA key
    // as the good cases, so encryption is its one fault.
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("pw"));
    encrypted = bio_text(out);
    BIO_free(out);
    EVP_PKEY_free(key);
  }
  std::string public_pem;
  {
    // Makes the PEM of the matching public key. It is well-formed PEM and must still be refused
    // where a private key is expected.
    auto verification = make_verification_key(read_jwk_set(key_set({own_rsa().jwk}))->front());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, verification->get());
    public_pem = bio_text(out);
    BIO_free(out);
  }
  // The brackets close properly, so the text is valid JSON and the depth of over 200 levels is its
  // one fault. The limit given in the refusal is 125.
  std::string deep_header = "{\"alg\":\"RS256\",\"typ\":" + std::string(200, '[') + std::string(200, ']') + "}";

  struct Case {
    std::string header;
    Json claims;
    std::string key;
    std::string expected;
  };
  // The order of the checks shows in cases with two faults. A crit field is reported although alg
  // is missing too, so fields come before alg. HS384 with an empty key is refused for its alg, so
  // alg comes before the key. Of several unsupported fields the first in sorted order is named:
  // "cty" and not "zip", which stands first in the text.
  std::vector<Case> cases{
      {"[]", claims, rsa, "the header must be a JSON object"},
      {"\"RS256\"", claims, rsa, "the header must be a JSON object"},
      {"null", claims, rsa, "the header must be a JSON object"},
      {R"({"alg":"RS256","x5c":["MIIB"]})", claims, rsa,
       "the header field \"x5c\" is not supported: alg, typ and kid are"},
      {R"({"zip":"DEF","cty":"JWT","alg":"RS256","jku":"https://x"})", claims, rsa,
       "the header field \"cty\" is not supported: alg, typ and kid are"},
      {R"({"alg":"RS256","Alg":"RS256"})", claims, rsa,
       "the header field \"Alg\" is not supported: alg, typ and kid are"},
      {R"({"typ":"JWT","crit":["exp"]})", claims, rsa,
       "the header field \"crit\" is not supported: alg, typ and kid are"},
      {R"({})", claims, rsa, "the header has no alg"},
      {R"({"typ":"JWT","kid":"k"})", claims, rsa, "the header has no alg"},
      {R"({"alg":null})", claims, rsa, "the header has no alg"},
      {R"({"alg":256})", claims, rsa, "the header has no alg"},
      {R"({"alg":"XYZ"})", claims, rsa, "\"XYZ\" is not a signing algorithm Kestrelix knows"},
      {R"({"alg":"none"})", claims, rsa, "\"none\" is not a signing algorithm Kestrelix knows"},
      {R"({"alg":"rs256"})", claims, rsa, "\"rs256\" is not a signing algorithm Kestrelix knows"},
      {R"({"alg":"ES512"})", claims, p256, "\"ES512\" is not a signing algorithm Kestrelix knows"},
      {R"({"alg":""})", claims, rsa, "\"\" is not a signing algorithm Kestrelix knows"},
      {R"({"alg":"HS256"})", claims, rsa,
       "HS256 signs with a shared secret, not a private key: use an RS, PS or ES algorithm"},
      {R"({"alg":"HS384"})", claims, "",
       "HS384 signs with a shared secret, not a private key: use an RS, PS or ES algorithm"},
      {R"({"alg":"HS512"})", claims, rsa,
       "HS512 signs with a shared secret, not a private key: use an RS, PS or ES algorithm"},
      {R"({"alg":"ES256"})", claims, rsa, "the private key does not fit ES256: " + std::string(err::kNeedsP256Key)},
      {R"({"alg":"ES384"})", claims, p256, "the private key does not fit ES384: " + std::string(err::kNeedsP384Key)},
      {R"({"alg":"RS256"})", claims, p256, "the private key does not fit RS256: " + std::string(err::kNeedsRsaKey)},
      {R"({"alg":"PS256"})", claims, ed, "the private key does not fit PS256: " + std::string(err::kNeedsRsaKey)},
      {R"({"alg":"EdDSA"})", claims, rsa, "the private key does not fit EdDSA: " + std::string(err::kNeedsEd25519Key)},
      {"", claims, "not a key", "the private key does not fit RS256: " + std::string(err::kNotPemPrivateKey)},
      {"", claims, "", "the private key does not fit RS256: " + std::string(err::kNotPemPrivateKey)},
      {"", claims, public_pem, "the private key does not fit RS256: " + std::string(err::kNotPemPrivateKey)},
      {"", claims, encrypted, "the private key does not fit RS256: " + std::string(err::kEncryptedPem)},
      {"", Json::array({1}), rsa, "signing failed: " + std::string(err::kClaimsNotObject)},
      {"", "claims", rsa, "signing failed: " + std::string(err::kClaimsNotObject)},
      {"", Json{{"name", "J\xF6rg"}}, rsa, "signing failed: " + std::string(err::kNotUtf8)},
      {deep_header, claims, rsa, "the header is not valid JSON: it nests deeper than 125 levels"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(sign_jwt(c.header, c.claims, c.key)), c.expected) << c.header;

  // What follows the prefix comes from the JSON parser, so the test looks just for "parse error"
  // in it and does not tie itself to the full wording. The last header is a complete object with
  // more text behind it, which is refused as well.
  for (const std::string& header : {std::string("{\"alg\":"), std::string("alg: RS256"),
                                    std::string("{\"alg\":\"RS\xFF\"}"), std::string("{\"alg\":\"RS256\"} {}")}) {
    std::string text = failure(sign_jwt(header, claims, rsa));
    const std::string prefix = "the header is not valid JSON: ";
    EXPECT_TRUE(text.starts_with(prefix) && text.find("parse error") != std::string::npos)
        << header << " gave " << text;
  }
}

TEST(SignJwt, ABlankHeaderSignsWithTheDefaultRs256Header) {
  const Json claims = {{"sub", "x"}};
  auto rsa_key = make_verification_key(read_jwk_set(key_set({own_rsa().jwk}))->front());
  ASSERT_TRUE(rsa_key);
  // Blank includes Unicode spaces such as U+3000 and U+00A0, which can get in by pasting. The
  // default header written out in full must give the same result as leaving it blank.
  for (const std::string& blank :
       {std::string(""), std::string(" \n\t "), std::string("\u3000\u00a0"), std::string(kDefaultAssertionHeader)}) {
    auto jwt = sign_jwt(blank, claims, own_rsa().pem);
    ASSERT_TRUE(jwt) << jwt.error();
    EXPECT_EQ(decoded(*jwt, 0), Json::parse(R"({"alg":"RS256","typ":"JWT"})"));
    // On a failed verification value_or gives null, which does not equal the claims, so this line
    // checks both the signature and the content.
    EXPECT_EQ(verify_compact_jwt(*jwt, *rsa_key).value_or(Json()), claims);
  }
}

TEST(SignJwt, TheJwtHeaderHoldsTheAlgAndOnlyATypAndKidThatAreStrings) {
  struct Case {
    std::string header;
    Json expected;
  };
  // A typ or kid that is not a string is dropped without an error, unlike an alg of the wrong
  // type, which is refused. An empty string is a string and stays. Blanks and line breaks around
  // the object do not matter.
  std::vector<Case> cases{
      {R"({"alg":"ES256"})", {{"alg", "ES256"}}},
      {R"({"alg":"ES256","typ":"JWT","kid":"k-1"})", {{"alg", "ES256"}, {"typ", "JWT"}, {"kid", "k-1"}}},
      {R"({"kid":"k-1","alg":"ES256"})", {{"alg", "ES256"}, {"kid", "k-1"}}},
      {R"({"alg":"ES256","typ":5,"kid":null})", {{"alg", "ES256"}}},
      {R"({"alg":"ES256","typ":{"a":1},"kid":["k"]})", {{"alg", "ES256"}}},
      {R"({"alg":"ES256","typ":"","kid":""})", {{"alg", "ES256"}, {"typ", ""}, {"kid", ""}}},
      {"\n  {\"alg\": \"ES256\", \"typ\": \"client-authentication+jwt\"}\n",
       {{"alg", "ES256"}, {"typ", "client-authentication+jwt"}}},
  };
  for (const auto& c : cases) {
    auto jwt = sign_jwt(c.header, {{"sub", "x"}}, own_p256().pem);
    ASSERT_TRUE(jwt) << jwt.error();
    EXPECT_EQ(decoded(*jwt, 0), c.expected) << c.header;
  }
}

TEST(SignJwt, EveryAsymmetricAlgSignsWhatItsPublicKeyVerifiesWithClaimsSortedAndCompact) {
  // The members are deliberately out of order, at the top and inside "m", and the name uses an
  // escape, so the text written can be told from the text read.
  const Json claims = Json::parse(R"({"z":1,"iss":"c","a":[1,"b",null],"m":{"y":true,"b":{}},"name":"J\u00f6rg"})");
  // Members are sorted at both levels, the array keeps its order, no blanks are added and the
  // escaped letter comes out as plain UTF-8.
  const std::string written = R"({"a":[1,"b",null],"iss":"c","m":{"b":{},"y":true},"name":"Jörg","z":1})";
  for (const std::string alg : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "EdDSA"}) {
    SCOPED_TRACE(alg);
    const OwnKey& key = own_key_for(alg);
    auto jwt = sign_jwt("{\"alg\":\"" + alg + "\",\"kid\":\"mine\"}", claims, key.pem);
    ASSERT_TRUE(jwt) << jwt.error();
    // The raw text is compared because two JSON values are equal whatever the order of their
    // members.
    EXPECT_EQ(segment_text(*jwt, 1), written);
    // The JWK names its alg, so the pass also shows that the header carries the alg that was asked
    // for. Signing and checking meet here without the provider.
    auto report = check_id_token(*jwt, key_set({with_members(key.jwk, {{"kid", "mine"}, {"alg", alg}})}), {});
    EXPECT_EQ(report.checks.front(), pass(kSignature, alg + ", kid mine"));
  }
}

TEST(AssertionClaims, BlankClaimsNameTheClientAndTheTokenEndpoint) {
  RunConfig config;
  config.client.client_id = "client-1";
  config.endpoints.token_endpoint = "https://op.example/token";
  // Blank claims, including a lone Unicode space, mean that the full default set is made. This is
  // the one case in which iss, sub and aud are filled in.
  for (const std::string blank : {"", " \n\t", "\u2003"}) {
    config.client.assertion_claims = blank;
    auto claims = assertion_claims(config, 1700000000);
    ASSERT_TRUE(claims) << claims.error();
    ASSERT_TRUE((*claims)["jti"].is_string());
    // The jti is random, so it is taken from the result. The comparison then covers the other
    // members and rules out extra ones. The lifetime is 300 s: 1700000000 becomes 1700000300.
    std::string jti = (*claims)["jti"];
    EXPECT_EQ(*claims, (Json{{"iss", "client-1"},
                             {"sub", "client-1"},
                             {"aud", "https://op.example/token"},
                             {"iat", 1700000000},
                             {"exp", 1700000300},
                             {"jti", jti}}));
  }
  // Empty configuration texts go in as they stand.
  RunConfig empty;
  auto claims = assertion_claims(empty, 5);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["iss"], "");
  EXPECT_EQ((*claims)["sub"], "");
  EXPECT_EQ((*claims)["aud"], "");
}

TEST(AssertionClaims, GivenClaimsKeepTheirMembersAndGetOnlyWhatTheyLack) {
  RunConfig config;
  config.client.client_id = "client-1";
  config.endpoints.token_endpoint = "https://op.example/token";
  struct Case {
    std::string text;
    Json expected;  // jti filled in from the result when the text gives none
  };
  // An iat, exp or jti is added just where the member is missing. One that is null or of another
  // type counts as present and stays. The added exp is counted from the current time and not from
  // the given iat, so an iat of 5 still gets 1700000300. The text "{}" is not blank, so it gains
  // no iss, sub or aud.
  std::vector<Case> cases{
      {R"({"aud":"https://op.example","iat":5})", {{"aud", "https://op.example"}, {"iat", 5}, {"exp", 1700000300}}},
      {"\n  {\"sub\": \"user\", \"exp\": 99, \"jti\": 7}  \n",
       {{"sub", "user"}, {"exp", 99}, {"jti", 7}, {"iat", 1700000000}}},
      {R"({"iat":null,"exp":null,"jti":null})", {{"iat", nullptr}, {"exp", nullptr}, {"jti", nullptr}}},
      {"{}", {{"iat", 1700000000}, {"exp", 1700000300}}},
  };
  for (const auto& c : cases) {
    config.client.assertion_claims = c.text;
    auto claims = assertion_claims(config, 1700000000);
    ASSERT_TRUE(claims) << claims.error();
    Json expected = c.expected;
    // Looks at the expected members, so a jti given in the text is compared as it stands, even the
    // number 7, and a generated one is taken over after checking that it is a string.
    if (!expected.contains("jti")) {
      ASSERT_TRUE((*claims)["jti"].is_string()) << c.text;
      expected["jti"] = (*claims)["jti"];
    }
    EXPECT_EQ(*claims, expected) << c.text;
  }

  // These texts are valid JSON of the wrong shape or depth, so the refusals are fixed sentences
  // that can be compared in full. The parser's own errors follow in the next loop.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"[1,2]", "the claims must be a JSON object"},
           {"\"text\"", "the claims must be a JSON object"},
           {"42", "the claims must be a JSON object"},
           {"{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
            "the claims are not valid JSON: it nests deeper than 125 levels"}}) {
    config.client.assertion_claims = text;
    EXPECT_EQ(failure(assertion_claims(config, 0)), expected);
  }
  // The last text holds the first byte of a two-byte UTF-8 sequence without its second, which the
  // parser refuses like a syntax error.
  for (const std::string text : {"{not json", "{\"a\":1} trailing", "{\"a\":\"\xC3\"}"}) {
    config.client.assertion_claims = text;
    std::string error = failure(assertion_claims(config, 0));
    EXPECT_TRUE(error.starts_with("the claims are not valid JSON: ") && error.find("parse error") != std::string::npos)
        << text << " gave " << error;
  }
}

TEST(AssertionClaims, EachJtiIsSixteenFreshBase64urlCharactersFromTheRandomSource) {
  RunConfig config;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string jti = (*assertion_claims(config, 0))["jti"];
    // 12 random bytes are 96 bits, and at 6 bits per character they fill 16 characters exactly, so
    // no padding is needed.
    EXPECT_EQ(jti.size(), 16u);
    EXPECT_EQ(jti.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(jti);
  }
  // The set drops duplicates, so a single repeated jti would leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
  // Made after the loop, because from here on the random source is the fixed one. Its first 12
  // bytes, 0 to 11, give AAECAwQFBgcICQoL.
  test::FixedSeams seams;  // random bytes 0, 1, 2, ...
  EXPECT_EQ((*assertion_claims(config, 0))["jti"],
            b64(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12)));
}

TEST(SignAssertion, TheKeyComesFirstThenTheClaimsThenTheHeader) {
  SendContext context;
  context.config.client.client_id = "client-1";
  context.config.endpoints.token_endpoint = "https://op.example/token";
  // Claims and header are both wrong at the start and no key is set. As the faults are removed one
  // by one, the refusal moves on to the next, which proves the order of the checks.
  context.config.client.assertion_claims = "[]";
  context.config.client.assertion_header = "[]";
  context.now_s = 1700000000;
  EXPECT_EQ(failure(sign_assertion(context)), kNotEntered);
  // A key that is present but empty counts as not entered and does not reach the PEM parser.
  context.private_key.emplace("");
  EXPECT_EQ(failure(sign_assertion(context)), kNotEntered);

  // An EC key does not fit the default RS256 header, but that shows up last, after the claims and
  // the header have been read.
  context.private_key.emplace(own_p256().pem);
  EXPECT_EQ(failure(sign_assertion(context)), "the claims must be a JSON object");
  context.config.client.assertion_claims = "{oops";
  EXPECT_TRUE(failure(sign_assertion(context)).starts_with("the claims are not valid JSON: "));
  context.config.client.assertion_claims = R"({"sub":"user-1"})";
  EXPECT_EQ(failure(sign_assertion(context)), "the header must be a JSON object");
  // A blank header now means RS256, so the key set earlier becomes the remaining fault.
  context.config.client.assertion_header = "";
  EXPECT_EQ(failure(sign_assertion(context)), "the private key does not fit RS256: " + std::string(err::kNeedsRsaKey));

  context.config.client.assertion_header = R"({"alg":"ES256","kid":"k-9"})";
  auto jwt = sign_assertion(context);
  ASSERT_TRUE(jwt) << jwt.error();
  EXPECT_EQ(decoded(*jwt, 0), (Json{{"alg", "ES256"}, {"kid", "k-9"}}));
  Json claims = decoded(*jwt, 1);
  // The given sub is kept and just iat, exp and jti are added. The jti is compared with itself, so
  // this line fixes the set of members and not its value.
  EXPECT_EQ(claims, (Json{{"sub", "user-1"}, {"iat", 1700000000}, {"exp", 1700000300}, {"jti", claims["jti"]}}));
  auto report = check_id_token(*jwt, key_set({with_members(own_p256().jwk, {{"kid", "k-9"}})}), {});
  EXPECT_EQ(report.checks.front(), pass(kSignature, "ES256, kid k-9"));
}

TEST(ClientAssertion, FixedClaimsExpireAfterAMinuteWithAFreshJtiEachTime) {
  RunConfig config;
  config.client.client_id = "client-1";
  config.endpoints.token_endpoint = "https://op.example/token";
  // Neither the sub nor the exp given here may appear in the result: client authentication uses
  // fixed claims, while the configured ones belong to the assertion of the JWT-bearer grant.
  config.client.assertion_claims = R"({"sub":"someone-else","exp":1})";
  config.client.assertion_header = R"({"alg":"EdDSA","typ":"JWT"})";
  // Both calls get the same time, so iat and exp are equal and the jti is what sets the two
  // assertions apart. The provider refuses a second use of the same jti.
  auto first = client_assertion(config, own_ed25519().pem, 1700000000);
  auto second = client_assertion(config, own_ed25519().pem, 1700000000);
  ASSERT_TRUE(first && second) << failure(first) << failure(second);
  Json claims = decoded(*first, 1);
  ASSERT_TRUE(claims["jti"].is_string());
  // The lifetime is 60 s, from 1700000000 to 1700000060, against 300 s for the claims made by
  // assertion_claims. The jti is checked by its length and against the second assertion below.
  EXPECT_EQ(claims, (Json{{"iss", "client-1"},
                          {"sub", "client-1"},
                          {"aud", "https://op.example/token"},
                          {"iat", 1700000000},
                          {"exp", 1700000060},
                          {"jti", claims["jti"]}}));
  EXPECT_EQ(claims["jti"].get<std::string>().size(), 16u);
  EXPECT_NE(decoded(*second, 1)["jti"], claims["jti"]);
  EXPECT_EQ(decoded(*first, 0), (Json{{"alg", "EdDSA"}, {"typ", "JWT"}}));
  EXPECT_EQ(check_id_token(*first, key_set({own_ed25519().jwk}), {}).checks.front(),
            pass(kSignature, "EdDSA, kid (none)"));

  // Its header faults are sign_jwt's.
  config.client.assertion_header = R"({"alg":"HS256"})";
  EXPECT_EQ(failure(client_assertion(config, own_ed25519().pem, 0)),
            "HS256 signs with a shared secret, not a private key: use an RS, PS or ES algorithm");
  // A blank header falls back to RS256 whatever kind of key is given, so an Ed25519 key needs a
  // header that names EdDSA.
  config.client.assertion_header = "";
  EXPECT_EQ(failure(client_assertion(config, own_ed25519().pem, 0)),
            "the private key does not fit RS256: " + std::string(err::kNeedsRsaKey));
}

TEST(TokenKeys, NamesTheTokensThatAreStringsInAFixedOrder) {
  struct Case {
    Json answer;
    std::vector<std::string> expected;
  };
  // The order is that of the function and not of the answer, whose first case lists refresh_token
  // first. A token counts if it is a string, even an empty one, while a number or null does not.
  // An answer that is no object gives an empty list, even an array holding the text
  // "access_token".
  std::vector<Case> cases{
      {Json::parse(R"({"refresh_token":"r","id_token":"i","access_token":"a","scope":"s"})"),
       {"access_token", "id_token", "refresh_token"}},
      {Json::parse(R"({"access_token":"a","token_type":"Bearer"})"), {"access_token"}},
      {Json::parse(R"({"access_token":1,"id_token":null,"refresh_token":""})"), {"refresh_token"}},
      {Json::parse(R"({"error":"invalid_grant"})"), {}},
      {Json::array({"access_token"}), {}},
      {Json("access_token"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(token_keys(c.answer), c.expected) << c.answer.dump();
}

}  // namespace
}  // namespace kx
