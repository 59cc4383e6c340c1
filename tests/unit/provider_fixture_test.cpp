// The test OpenID provider itself: what it serves and that each grant the other tests rely on
// works against it as a real client would use it.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <chrono>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "test_provider.hpp"
#include "util/base64.hpp"

namespace kx::test {
namespace {

using json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Whole seconds since the Unix epoch, the unit JWT uses for iat, exp and nbf.
long long now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The argument counts raw bytes, not characters: 32 bytes encode to 43 base64url characters
// without padding, the shortest length PKCE allows for a verifier.
std::string random_b64url(int bytes) {
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
  return base64url_encode(raw);
}

// Returns the raw digest bytes, not hex. The buffer fits the largest digest OpenSSL knows, and len
// cuts the result to the real size, 32 bytes for SHA-256 or 64 for SHA-512.
std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// at_hash as oidc-provider makes it: the left half of the digest of the access token, where the
// digest follows the alg; for EdDSA over Ed25519 that is SHA-512.
std::string expected_at_hash(const std::string& alg, const std::string& access_token) {
  // SHA-256 is the starting value and stays for RS256, PS256 and ES256; the tests below replace it
  // for the other algorithms.
  const EVP_MD* md = EVP_sha256();
  if (alg == "EdDSA" || alg.ends_with("512")) md = EVP_sha512();
  else if (alg.ends_with("384")) md = EVP_sha384();
  // The halving is done on raw bytes before encoding. For RS256 the first 16 of 32 bytes are
  // encoded, for PS384 24 of 48, for EdDSA 32 of 64.
  std::string d = digest(md, access_token);
  return base64url_encode(d.substr(0, d.size() / 2));
}

// Decodes one dot-separated part of a compact JWT: index 0 is the header, 1 the claims. It checks
// no signature. Undecodable base64url gives a null value and bad JSON a discarded one, so nothing
// is thrown here.
json segment(const std::string& jwt, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = jwt.find('.', start) + 1;
  // For the last part find returns npos, and substr then clips the huge length to the end of the
  // string.
  auto bytes = base64url_decode(jwt.substr(start, jwt.find('.', start) - start));
  return bytes ? json::parse(*bytes, nullptr, false) : json();
}

// A compact JWS signed with OpenSSL, to speak to the provider as a client would; empty on failure.
std::string sign_jwt(const std::string& alg, const ProviderKey& key, const json& claims) {
  // The signature covers exactly these characters. The same string is therefore kept and put in
  // front of the signature at the end; dumping the JSON a second time would risk signing one text
  // and sending another.
  std::string input = base64url_encode(json{{"alg", alg}, {"kid", key.kid}, {"typ", "JWT"}}.dump()) + "." +
                      base64url_encode(claims.dump());
  // The BIO only reads from the PEM string without copying it. Once the key is parsed it no longer
  // needs the BIO, which can be freed before the null check.
  BIO* bio = BIO_new_mem_buf(key.private_key_pem.data(), static_cast<int>(key.private_key_pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (pkey == nullptr) return {};
  // Ed25519 does its own hashing, and OpenSSL refuses a digest for it, so EdDSA must pass null
  // here.
  const EVP_MD* md = alg == "EdDSA" ? nullptr : alg.ends_with("384") ? EVP_sha384() : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  std::string sig;
  // ctx owns the pctx it hands back: it may be configured below but must not be freed separately.
  bool ok = EVP_DigestSignInit(ctx, &pctx, md, nullptr, pkey) == 1;
  // An RSA key signs with PKCS#1 v1.5 padding by default, which is what RS256 means. The PS
  // algorithms need PSS with a salt as long as the digest, 32 bytes for PS256 and 48 for PS384.
  // This must come after the init call, which creates pctx, and before signing.
  if (ok && alg.starts_with("PS")) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  std::size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // With a null buffer the call only reports the largest size the signature can have. The one-shot
  // function is used because Ed25519 cannot be signed through update and final.
  if (ok) ok = EVP_DigestSign(ctx, nullptr, &len, data, input.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, data, input.size()) == 1;
    // The second call sets len to the real size. A DER-encoded ECDSA signature is often a byte or
    // more shorter than the reported maximum, so the tail has to be cut off.
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) return {};
  if (alg == "ES256") {
    // JOSE carries r||s, OpenSSL gives DER.
    const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
    // The d2i call moves the pointer it is given, which is why it gets the separate p and not the
    // string's own data pointer.
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    if (es == nullptr) return {};
    // P-256 needs 32 bytes each for r and s. BN_bn2binpad pads with zeros on the left; without
    // that, an r with a leading zero byte would take 31 bytes and s would start in the wrong
    // place.
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    // r and s were only borrowed through the get0 calls, so freeing the pair frees both; they must
    // be copied out before this.
    ECDSA_SIG_free(es);
    sig = raw;
  }
  return input + "." + base64url_encode(sig);
}

// Exceptions are off for the parse, so a body that is not JSON, such as an HTML error page, gives
// a discarded value here.
json body_json(const HttpReply& r) { return json::parse(r.body, nullptr, false); }

// Helpers that split a sign-in into its steps: authorization_url builds the request, code_for
// walks it to a code, and code_tokens trades that code for tokens. The token calls go through
// token_request, which adds the client authentication.
class ProviderFixture : public ProviderSuite {
 protected:
  const ProviderInfo& op() const { return provider().info(); }

  // Authenticates the way the client's registered method says. The fields come by value because
  // the credentials may be appended to them.
  HttpReply token_request(const ProviderClient& client, Fields fields) {
    std::string basic;
    if (client.token_endpoint_auth_method == "client_secret_basic") {
      basic = client.client_id + ":" + client.client_secret;
    } else if (client.token_endpoint_auth_method == "client_secret_post") {
      fields.emplace_back("client_id", client.client_id);
      fields.emplace_back("client_secret", client.client_secret);
    } else {
      // Public clients and private_key_jwt both end up here with only their client_id. For
      // private_key_jwt the caller has to put the signed assertion into fields itself.
      fields.emplace_back("client_id", client.client_id);
    }
    // EXPECT is used in these helpers because the fatal ASSERT macros work only in functions that
    // return void. A transport error is recorded as a failure and an empty reply is returned;
    // r.error() is evaluated only in that case.
    auto r = http_request("POST", op().token_endpoint, form_encode(fields), {}, basic);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : HttpReply{};
  }

  // The extra fields are appended and replace nothing, so a name already listed here would be sent
  // twice. To vary the redirect URI, pass a changed copy of the client instead.
  std::string authorization_url(const ProviderClient& client, const Fields& extra) {
    Fields f{{"response_type", "code"},
             {"client_id", client.client_id},
             {"redirect_uri", client.redirect_uri},
             {"scope", "openid profile email offline_access"}};
    f.insert(f.end(), extra.begin(), extra.end());
    return op().authorization_endpoint + "?" + form_encode(f);
  }

  // Signs in through the redirects and gives the code, after checking state and iss.
  std::string code_for(const ProviderClient& client, const Fields& extra = {}, UserAgent* agent = nullptr) {
    // A new state for each call, so that a match at the end ties the redirect to this very
    // request.
    std::string state = random_b64url(8);
    Fields f{{"state", state}};
    f.insert(f.end(), extra.begin(), extra.end());
    // Without an agent from the caller, a new one with no cookies is used and the sign-in runs in
    // full. Passing an agent lets a test carry one session through several calls.
    UserAgent own;
    auto final_url = (agent != nullptr ? agent : &own)->walk(authorization_url(client, f), client.redirect_uri);
    EXPECT_TRUE(final_url.has_value()) << final_url.error();
    if (!final_url) return {};
    EXPECT_EQ(query_param(*final_url, "state"), state) << *final_url;
    // The provider announces the iss response parameter in its discovery document, so each
    // successful redirect has to name the issuer.
    EXPECT_EQ(query_param(*final_url, "iss"), op().issuer) << *final_url;
    auto code = query_param(*final_url, "code");
    EXPECT_TRUE(code.has_value()) << *final_url;
    // An empty string means that a check above has already failed.
    return code.value_or("");
  }

  // OAuth requires the redirect_uri of the authorization request to be repeated here, so the same
  // client value must be used for both steps. The extra fields carry a PKCE verifier or a client
  // assertion. A refused exchange is recorded as a failure and its error body returned.
  json code_tokens(const ProviderClient& client, const std::string& code, Fields extra = {}) {
    Fields f{{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", client.redirect_uri}};
    f.insert(f.end(), extra.begin(), extra.end());
    auto r = token_request(client, f);
    EXPECT_EQ(r.status, 200) << r.body;
    return body_json(r);
  }

  json served_jwks() {
    auto r = http_request("GET", op().jwks_uri);
    EXPECT_TRUE(r && r->status == 200);
    return r ? body_json(*r) : json();
  }

  // For client authentication iss and sub must both be the client's own id. The assertion lives
  // for 60 seconds and gets a new jti on each call, so make a fresh one for each request and do
  // not reuse it.
  json client_assertion_claims(const ProviderClient& client) {
    return {{"iss", client.client_id}, {"sub", client.client_id}, {"aud", op().token_endpoint},
            {"iat", now_s()},          {"exp", now_s() + 60},     {"jti", random_b64url(12)}};
  }
};

// Compares the served document with ProviderInfo, the source of the URLs used by the tests here,
// so the two cannot drift apart unnoticed.
TEST_F(ProviderFixture, DiscoveryNamesTheEndpointsGrantsAndAlgorithms) {
  auto r = http_request("GET", op().discovery_url);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->status, 200);
  json d = body_json(*r);
  ASSERT_TRUE(d.is_object()) << r->body;
  EXPECT_EQ(op().issuer, "http://127.0.0.1:" + std::to_string(op().port));
  EXPECT_EQ(d["issuer"], op().issuer);
  EXPECT_EQ(d["authorization_endpoint"], op().authorization_endpoint);
  EXPECT_EQ(d["token_endpoint"], op().token_endpoint);
  EXPECT_EQ(d["userinfo_endpoint"], op().userinfo_endpoint);
  EXPECT_EQ(d["jwks_uri"], op().jwks_uri);
  EXPECT_EQ(d["end_session_endpoint"], op().end_session_endpoint);
  EXPECT_EQ(d["authorization_response_iss_parameter_supported"], true);
  // A missing member becomes null through the [] lookup and fails the is_array test, so it counts
  // as not containing the value.
  auto has = [&](const char* member, const std::string& value) {
    const json& list = d[member];
    return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const char* g : {"authorization_code", "refresh_token", "client_credentials",
                        "urn:ietf:params:oauth:grant-type:jwt-bearer"})
    EXPECT_TRUE(has("grant_types_supported", g)) << g;
  // The list is taken from the registered clients, so adding a client for a new algorithm also
  // demands that discovery advertises it.
  for (const auto& [alg, client] : op().id_token_clients) EXPECT_TRUE(has("id_token_signing_alg_values_supported", alg)) << alg;
  for (const char* m : {"client_secret_basic", "client_secret_post", "private_key_jwt", "none"})
    EXPECT_TRUE(has("token_endpoint_auth_methods_supported", m)) << m;
  for (const char* s : {"openid", "profile", "email", "offline_access"}) EXPECT_TRUE(has("scopes_supported", s)) << s;
  // Compared as a whole array, not by membership, so that the plain challenge method would fail
  // the test if it were offered too.
  EXPECT_EQ(d["code_challenge_methods_supported"], json::array({"S256"}));
  EXPECT_EQ(op().jwt_bearer_grant_type, "urn:ietf:params:oauth:grant-type:jwt-bearer");
}

TEST_F(ProviderFixture, KeySetServesOnlyPublicSigningKeysWithKids) {
  json jwks = served_jwks();
  ASSERT_TRUE(jwks["keys"].is_array());
  std::map<std::string, json> by_kid;
  // Two keys with the same kid would fold into one entry here and miss the expected count of
  // three.
  for (const auto& k : jwks["keys"]) by_kid[k.value("kid", "")] = k;
  ASSERT_EQ(by_kid.size(), 3u) << jwks.dump();
  // The RSA key names no alg: it serves RS256, PS256 and PS384 alike.
  const json& rsa = by_kid[op().id_token_kids.at("RS256")];
  EXPECT_EQ(rsa["kty"], "RSA");
  EXPECT_FALSE(rsa.contains("alg"));
  EXPECT_EQ(op().id_token_kids.at("PS256"), op().id_token_kids.at("RS256"));
  const json& ec = by_kid[op().id_token_kids.at("ES256")];
  EXPECT_EQ(ec["kty"], "EC");
  EXPECT_EQ(ec["crv"], "P-256");
  EXPECT_EQ(ec["alg"], "ES256");
  const json& ed = by_kid[op().id_token_kids.at("EdDSA")];
  EXPECT_EQ(ed["kty"], "OKP");
  EXPECT_EQ(ed["crv"], "Ed25519");
  EXPECT_EQ(ed["alg"], "EdDSA");
  for (const auto& [kid, k] : by_kid) {
    EXPECT_EQ(k["use"], "sig") << kid;
    // The member d is the private part for RSA, EC and Ed25519 keys alike; the other names are the
    // RSA primes and the values derived from them.
    for (const char* priv : {"d", "p", "q", "dp", "dq", "qi"}) EXPECT_FALSE(k.contains(priv)) << kid << " leaks " << priv;
  }
}

// Runs one grant through both shared-secret methods and through private_key_jwt with four signing
// algorithms, all four on the same client.
TEST_F(ProviderFixture, ClientCredentialsWorkForEachClientAuthentication) {
  struct Case {
    std::string name;
    ProviderClient client;
    // Empty for the two secret methods, which tells the loop to build no assertion.
    std::string assertion_alg;  // private_key_jwt only
  };
  std::vector<Case> cases{{"client_secret_basic", op().basic, ""}, {"client_secret_post", op().post, ""}};
  for (const auto& [alg, family] : std::vector<std::pair<std::string, std::string>>{
           {"RS256", "RS256"}, {"PS256", "RS256"}, {"ES256", "ES256"}, {"EdDSA", "EdDSA"}})
    cases.push_back({"private_key_jwt " + alg, op().private_key_jwt, alg});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f{{"grant_type", "client_credentials"}};
    if (!c.assertion_alg.empty()) {
      // PS256 and RS256 differ in padding, not in key type, so both sign with the RSA key stored
      // under "RS256".
      std::string family = c.assertion_alg == "PS256" ? "RS256" : c.assertion_alg;
      std::string assertion = sign_jwt(c.assertion_alg, op().private_key_jwt_keys.at(family), client_assertion_claims(c.client));
      ASSERT_FALSE(assertion.empty());
      f.emplace_back("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
      f.emplace_back("client_assertion", assertion);
    }
    auto r = token_request(c.client, f);
    EXPECT_EQ(r.status, 200) << r.body;
    json t = body_json(r);
    EXPECT_TRUE(t["access_token"].is_string() && !t["access_token"].get<std::string>().empty()) << r.body;
    EXPECT_EQ(t["token_type"], "Bearer");
    // No user takes part in this grant, and the client can ask again with its own credentials, so
    // a refresh token would serve no purpose.
    EXPECT_FALSE(t.contains("refresh_token"));
  }
}

TEST_F(ProviderFixture, WrongClientCredentialsAreRefusedAsInvalidClient) {
  // Changes a copy; the provider's own info is shared with the other tests.
  ProviderClient wrong = op().basic;
  wrong.client_secret = "not-the-secret";
  auto r = token_request(wrong, {{"grant_type", "client_credentials"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(body_json(r)["error"], "invalid_client") << r.body;

  // A client assertion signed with a key the client never registered.
  std::string foreign = sign_jwt("RS256", op().jwt_bearer_keys.at("RS256"), client_assertion_claims(op().private_key_jwt));
  // The client id and the claims are right here and the key is of the right type, so the refusal
  // can come only from the signature.
  r = token_request(op().private_key_jwt,
                    {{"grant_type", "client_credentials"},
                     {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                     {"client_assertion", foreign}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(body_json(r)["error"], "invalid_client") << r.body;
}

TEST_F(ProviderFixture, CodeFlowGivesIdTokensOfEachAlgWithAtHashAndNonce) {
  // Fetched once before the loop: tokens of all the algorithms must verify against this one key
  // set.
  json jwks = served_jwks();
  // Without this count an empty or shortened map would let the loop below pass having tested
  // little or nothing.
  ASSERT_EQ(op().id_token_clients.size(), 5u);
  for (const auto& [alg, client] : op().id_token_clients) {
    SCOPED_TRACE(alg);
    EXPECT_EQ(client.id_token_signed_response_alg, alg);
    std::string nonce = random_b64url(12);
    std::string code = code_for(client, {{"nonce", nonce}});
    ASSERT_FALSE(code.empty());
    json t = code_tokens(client, code);
    ASSERT_TRUE(t["id_token"].is_string()) << t.dump();
    std::string id_token = t["id_token"];
    std::string access_token = t["access_token"];

    json header = segment(id_token, 0);
    EXPECT_EQ(header["alg"], alg);
    // The kid must pick the right key for the algorithm; RS256 and PS256 are expected to name the
    // same one.
    EXPECT_EQ(header["kid"], op().id_token_kids.at(alg));
    json claims = segment(id_token, 1);
    EXPECT_EQ(claims["iss"], op().issuer);
    EXPECT_EQ(claims["aud"], client.client_id);
    EXPECT_EQ(claims["sub"], op().account_sub);
    EXPECT_EQ(claims["nonce"], nonce);
    // Recomputed from the access token of the same response, which proves the two tokens belong
    // together.
    EXPECT_EQ(claims["at_hash"], expected_at_hash(alg, access_token));
    EXPECT_TRUE(claims["exp"].is_number_integer() && claims["iat"].is_number_integer());

    // The signature holds against the served key set, checked by an independent JOSE library.
    auto verified = run_node(source_dir() + "/tests/provider/verify_jwt.mjs", {},
                             json{{"jwt", id_token}, {"jwks", jwks}, {"algorithms", {alg}}}.dump());
    ASSERT_TRUE(verified) << verified.error();
    // segment only decodes, so the claims checked above are unproven until this point. Equality
    // with the verified payload shows that the signature covers those same claims.
    EXPECT_EQ(json::parse(*verified)["payload"], claims);
  }
}

TEST_F(ProviderFixture, IdTokenCarriesNoNonceWhenNoneWasSent) {
  std::string code = code_for(op().basic);
  json t = code_tokens(op().basic, code);
  json claims = segment(t.value("id_token", ""), 1);
  EXPECT_FALSE(claims.contains("nonce")) << claims.dump();
  // Also guards the check above: an empty or undecodable token would contain no nonce either, but
  // it could not show this alg.
  EXPECT_EQ(segment(t.value("id_token", ""), 0)["alg"], "RS256");
}

TEST_F(ProviderFixture, CodeFlowWorksWithClientSecretPostAndPrivateKeyJwt) {
  std::string code = code_for(op().post);
  json t = code_tokens(op().post, code);
  EXPECT_TRUE(t["id_token"].is_string()) << t.dump();

  code = code_for(op().private_key_jwt);
  // Made after the code has been fetched, so the sign-in takes nothing from the assertion's 60
  // seconds.
  std::string assertion = sign_jwt("ES256", op().private_key_jwt_keys.at("ES256"), client_assertion_claims(op().private_key_jwt));
  t = code_tokens(op().private_key_jwt, code,
                  {{"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                   {"client_assertion", assertion}});
  EXPECT_TRUE(t["id_token"].is_string()) << t.dump();
}

TEST_F(ProviderFixture, PublicClientNeedsPkce) {
  const ProviderClient& client = op().public_client;
  // Without a code challenge the provider sends the error back to the redirect URI.
  UserAgent agent;
  // walk stops at the redirect URI whether it carries a code or an error, so a refusal still comes
  // back as a URL to inspect.
  auto refused = agent.walk(authorization_url(client, {{"state", "s1"}}), client.redirect_uri);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(query_param(*refused, "error"), "invalid_request") << *refused;
  EXPECT_EQ(query_param(*refused, "state"), "s1");

  std::string verifier = random_b64url(32);
  // S256 hashes the verifier's text as sent, not the 32 random bytes behind it, and encodes the
  // raw digest, not its hex form.
  std::string challenge = base64url_encode(digest(EVP_sha256(), verifier));
  std::string code = code_for(client, {{"code_challenge", challenge}, {"code_challenge_method", "S256"}});
  ASSERT_FALSE(code.empty());
  // The wrong verifier has to be tried first, since a successful exchange would use the code up.
  // The exchange below then shows that the failed attempt did not spend it.
  auto wrong = token_request(client, {{"grant_type", "authorization_code"}, {"code", code},
                                      {"redirect_uri", client.redirect_uri}, {"code_verifier", random_b64url(32)}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(body_json(wrong)["error"], "invalid_grant") << wrong.body;
  json t = code_tokens(client, code, {{"code_verifier", verifier}});
  EXPECT_TRUE(t["access_token"].is_string()) << t.dump();
  EXPECT_TRUE(t["refresh_token"].is_string()) << t.dump();
}

TEST_F(ProviderFixture, RefreshTokenGivesNewTokensAndOnlyClientsAllowedOneGetIt) {
  const ProviderClient& client = op().basic;
  json t = code_tokens(client, code_for(client, {{"nonce", "n-1"}}));
  ASSERT_TRUE(t["refresh_token"].is_string()) << t.dump();
  auto r = token_request(client, {{"grant_type", "refresh_token"}, {"refresh_token", t["refresh_token"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  json again = body_json(r);
  EXPECT_TRUE(again["access_token"].is_string());
  // The refresh must mint a new access token and not hand back the old one.
  EXPECT_NE(again["access_token"], t["access_token"]);
  ASSERT_TRUE(again["id_token"].is_string()) << r.body;
  json claims = segment(again["id_token"], 1);
  EXPECT_EQ(claims["sub"], op().account_sub);
  // The new ID token has to hash the new access token; the at_hash of the first response would not
  // match here.
  EXPECT_EQ(claims["at_hash"], expected_at_hash("RS256", again["access_token"]));

  auto bad = token_request(client, {{"grant_type", "refresh_token"}, {"refresh_token", "no-such-token"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(body_json(bad)["error"], "invalid_grant") << bad.body;

  // offline_access survives only with prompt=consent; the refresh token comes either way.
  EXPECT_EQ(t["scope"], "openid profile email");
  // Each code_for call without an agent starts with an empty cookie jar, so consent is asked for
  // here in a fresh session.
  json offline = code_tokens(client, code_for(client, {{"prompt", "consent"}}));
  EXPECT_EQ(offline["scope"], "openid profile email offline_access");
  EXPECT_TRUE(offline["refresh_token"].is_string()) << offline.dump();

  // Sent with prompt=consent as well, so the missing refresh token is down to this client's
  // registration and not to a lack of consent.
  json none = code_tokens(op().no_refresh, code_for(op().no_refresh, {{"prompt", "consent"}}));
  EXPECT_TRUE(none["access_token"].is_string()) << none.dump();
  EXPECT_FALSE(none.contains("refresh_token")) << none.dump();
}

TEST_F(ProviderFixture, ReusingACodeFailsAndRevokesWhatItGave) {
  const ProviderClient& client = op().basic;
  std::string code = code_for(client);
  json t = code_tokens(client, code);
  // The same request that has just succeeded, so the reuse is the only thing wrong with it.
  auto second = token_request(client, {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", client.redirect_uri}});
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(body_json(second)["error"], "invalid_grant") << second.body;
  // This refresh token has never been used, so the refusal comes from the revocation and not from
  // an earlier refresh having replaced it.
  auto refresh = token_request(client, {{"grant_type", "refresh_token"}, {"refresh_token", t["refresh_token"]}});
  EXPECT_EQ(body_json(refresh)["error"], "invalid_grant") << refresh.body;
}

TEST_F(ProviderFixture, UserinfoAnswersForTheAccessToken) {
  json t = code_tokens(op().basic, code_for(op().basic));
  // The granted scopes include profile and email, which is why name and email can be expected
  // beside sub.
  auto r = http_request("GET", op().userinfo_endpoint, {}, {"Authorization: Bearer " + t.value("access_token", "")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200) << r->body;
  json u = body_json(*r);
  EXPECT_EQ(u["sub"], op().account_sub);
  EXPECT_EQ(u["name"], op().account_name);
  EXPECT_EQ(u["email"], op().account_email);

  r = http_request("GET", op().userinfo_endpoint, {}, {"Authorization: Bearer not-a-token"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(body_json(*r)["error"], "invalid_token") << r->body;
}

TEST_F(ProviderFixture, JwtBearerGrantAcceptsTheFixtureKeysAndRefusesBadAssertions) {
  const ProviderClient& client = op().jwt_bearer;
  // A lambda and not a constant, so that each assertion gets its own jti and current times. With a
  // shared set, a later case could be refused as a replay and hide what it is meant to test.
  auto good = [&] {
    return json{{"iss", op().jwt_bearer_issuer}, {"sub", op().account_sub}, {"aud", op().token_endpoint},
                {"iat", now_s()},                {"exp", now_s() + 300},     {"jti", random_b64url(12)}};
  };
  // With an empty scope the field is left out altogether, not sent as an empty value.
  auto send = [&](const std::string& assertion, const std::string& scope = "") {
    Fields f{{"grant_type", op().jwt_bearer_grant_type}, {"assertion", assertion}};
    if (!scope.empty()) f.emplace_back("scope", scope);
    return token_request(client, f);
  };

  struct Accepted {
    // family names the key to look up and alg how to sign with it; they differ for PS256, which
    // uses the RSA key.
    std::string alg, family;
    json claims;
  };
  // The subject may be the client itself, not only the user's account.
  json for_client = good();
  for_client["sub"] = client.client_id;
  json issuer_aud = good();
  // The audience may be an array, and one matching entry is enough. The match here is the issuer,
  // where the other cases name the token endpoint.
  issuer_aud["aud"] = json::array({"someone-else", op().issuer});
  for (const auto& c : std::vector<Accepted>{{"RS256", "RS256", good()},
                                             {"PS256", "RS256", for_client},
                                             {"ES256", "ES256", issuer_aud},
                                             {"EdDSA", "EdDSA", good()}}) {
    SCOPED_TRACE(c.alg);
    auto r = send(sign_jwt(c.alg, op().jwt_bearer_keys.at(c.family), c.claims), "openid profile");
    EXPECT_EQ(r.status, 200) << r.body;
    json t = body_json(r);
    EXPECT_TRUE(t["access_token"].is_string()) << r.body;
    // The granted scope is exactly what was asked for, with nothing added.
    EXPECT_EQ(t["scope"], "openid profile");
  }

  // A token for the account works at userinfo.
  auto r = send(sign_jwt("RS256", op().jwt_bearer_keys.at("RS256"), good()), "openid email");
  auto u = http_request("GET", op().userinfo_endpoint, {}, {"Authorization: Bearer " + body_json(r).value("access_token", "")});
  ASSERT_TRUE(u);
  EXPECT_EQ(body_json(*u)["email"], op().account_email) << u->body;

  struct Refused {
    std::string name;
    std::string assertion;
  };
  // Signs the good claims with one of them changed, added or, for a null value, removed. The
  // signature stays valid, so the refusal must come from that claim: with("exp", nullptr) gives a
  // token without exp.
  auto with = [&](const char* key, json value) {
    json c = good();
    if (value.is_null()) c.erase(key);
    else c[key] = std::move(value);
    return sign_jwt("RS256", op().jwt_bearer_keys.at("RS256"), c);
  };
  std::string tampered = sign_jwt("RS256", op().jwt_bearer_keys.at("RS256"), good());
  // Well inside the signature, where every bit of a character counts.
  char& flipped = tampered[tampered.size() - 10];
  // The replacement must differ from what was there, so an 'A' becomes 'B' and anything else
  // becomes 'A'. The very last character would be a poor choice: in a 256-byte signature it
  // carries only two real bits, and a change to the rest could decode to the same bytes.
  flipped = flipped == 'A' ? 'B' : 'A';
  // Apart from the last entry, which is no JWT at all, each assertion departs from an accepted one
  // in a single respect, so that one rule is tested at a time.
  std::vector<Refused> refused{
      {"signed with a key the fixture does not trust", sign_jwt("RS256", op().private_key_jwt_keys.at("RS256"), good())},
      {"tampered signature", tampered},
      {"expired", with("exp", now_s() - 10)},
      {"no exp", with("exp", nullptr)},
      {"another audience", with("aud", "http://127.0.0.1:1/token")},
      {"another issuer", with("iss", "someone-else")},
      {"unknown subject", with("sub", "nobody")},
      {"not before in the future", with("nbf", now_s() + 600)},
      {"not a JWT", "not-a-jwt"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto rr = send(c.assertion);
    EXPECT_EQ(rr.status, 400) << rr.body;
    EXPECT_EQ(body_json(rr)["error"], "invalid_grant") << rr.body;
  }

  // A missing assertion is a malformed request and gets a different error from one that was read
  // and refused.
  auto missing = token_request(client, {{"grant_type", op().jwt_bearer_grant_type}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body_json(missing)["error"], "invalid_request") << missing.body;

  // The assertion sent below is good, so this shows that a valid one does not stand in for the
  // client's own authentication.
  ProviderClient wrong = client;
  wrong.client_secret = "not-the-secret";
  auto unauthenticated = token_request(wrong, {{"grant_type", op().jwt_bearer_grant_type},
                                               {"assertion", sign_jwt("RS256", op().jwt_bearer_keys.at("RS256"), good())}});
  EXPECT_EQ(unauthenticated.status, 401);
  EXPECT_EQ(body_json(unauthenticated)["error"], "invalid_client") << unauthenticated.body;
}

TEST_F(ProviderFixture, SessionCookieSkipsTheSignInUntilLogout) {
  const ProviderClient& client = op().basic;
  // One agent for the whole test: its cookies are the session whose start, reuse and end are being
  // checked.
  UserAgent agent;
  json t = code_tokens(client, code_for(client, {}, &agent));
  // Looks for a sign-in page among the visited URLs. The test relies on visited() covering only
  // the latest walk; URLs kept from the first sign-in would make the second check fail.
  auto went_through_interaction = [&] {
    for (const auto& url : agent.visited())
      if (url.find("/interaction/") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(went_through_interaction());

  // The same cookie jar: the provider knows the user and the grant, and redirects at once.
  EXPECT_FALSE(code_for(client, {}, &agent).empty());
  // Must be asked before the next walk, which changes what visited() holds.
  EXPECT_FALSE(went_through_interaction());

  // The ID token from the first sign-in tells the provider whose session is to end and which
  // client is asking.
  std::string logout = op().end_session_endpoint + "?" +
                       form_encode({{"id_token_hint", t.value("id_token", "")},
                                    {"post_logout_redirect_uri", client.post_logout_redirect_uri},
                                    {"state", "bye"}});
  auto back = agent.walk(logout, client.post_logout_redirect_uri);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(query_param(*back, "state"), "bye") << *back;

  EXPECT_FALSE(code_for(client, {}, &agent).empty());
  // Same agent, same request as before the logout, so only the ended session can explain why the
  // sign-in page is back.
  EXPECT_TRUE(went_through_interaction());
}

// ---- The login page a real browser meets ----

// The interaction's login page for one sign-in, reached with the agent's cookie jar.
struct LoginPage {
  // Taken from the Location header of the authorization answer; the form is posted to this URL
  // with "/login" added.
  std::string url;
  std::string html;
};

// Each field opens with two dashes and the boundary, and the closing line has two more dashes at
// its end. The line breaks must be CRLF, with an empty line between header and value. Values go in
// unescaped, so none may contain the boundary.
std::string multipart_body(const std::string& boundary, const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

// Takes the sign-in one request at a time, where code_for would walk through it, so that the tests
// can inspect the page a browser would show.
class ProviderLoginForm : public ProviderFixture {
 protected:
  // The caller's agent must be the same for the page and the later post, because the cookies set
  // by the authorization answer tie both to this sign-in.
  LoginPage login_page(UserAgent& agent, const std::string& authorization) {
    auto start = agent.request("GET", authorization);
    EXPECT_TRUE(start) << start.error();
    if (!start) return {};
    // request does not follow redirects, so the 303 and its target are visible here and the page
    // is fetched as a second step.
    EXPECT_EQ(start->status, 303) << start->body;
    auto page = agent.request("GET", start->location);
    EXPECT_TRUE(page) << page.error();
    if (!page) return {};
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    return {start->location, page->body};
  }

  // Posts the login form as its page would; gives the URL the provider sends the agent on to.
  std::expected<HttpReply, std::string> post_login(UserAgent& agent, const LoginPage& page, bool multipart,
                                                   const std::string& password) {
    // The account's subject also serves as its user name.
    Fields fields = {{"username", op().account_sub}, {"password", password}};
    if (!multipart) return agent.request("POST", page.url + "/login", form_encode(fields));
    // The header gives the boundary as it is, while the body puts two dashes before it: four
    // leading dashes here become six there.
    const std::string boundary = "----kxTestBoundary7MA4YWxk";
    return agent.request("POST", page.url + "/login", multipart_body(boundary, fields),
                         {"Content-Type: multipart/form-data; boundary=" + boundary});
  }
};

TEST_F(ProviderLoginForm, LoginPageTypesThePasswordAndSubmitsItselfAndPostingItSignsIn) {
  // The shared provider runs in automatic mode, so the form and multipart pages below appear only
  // because the request asks for them with kx_login.
  ASSERT_EQ(op().login, ProviderLogin::automatic);
  ASSERT_GE(op().account_password.size(), 12u);
  for (ProviderLogin mode : {ProviderLogin::form, ProviderLogin::multipart}) {
    const bool multipart = mode == ProviderLogin::multipart;
    SCOPED_TRACE(login_name(mode));
    const ProviderClient& client = op().basic;
    UserAgent agent;
    const std::string state = random_b64url(8);
    LoginPage page = login_page(agent, authorization_url(client, {{"state", state}, {"kx_login", login_name(mode)}}));
    ASSERT_FALSE(page.html.empty());
    const std::string path = page.url.substr(op().issuer.size());
    // A form with a password field, that the page's script fills in and submits.
    EXPECT_NE(page.html.find("<form id=\"login\" method=\"post\" action=\"" + path + "/login\"" +
                             (multipart ? " enctype=\"multipart/form-data\">" : ">")),
              std::string::npos)
        << page.html;
    EXPECT_NE(page.html.find("<input type=\"password\" name=\"password\""), std::string::npos) << page.html;
    // Dumping the password as JSON adds the quotes and escapes that also make it a JavaScript
    // string literal, so the comparison holds for special characters too.
    EXPECT_NE(page.html.find("form.elements.password.value = " + json(op().account_password).dump() + ";"),
              std::string::npos)
        << page.html;
    EXPECT_NE(page.html.find("form.submit();\n</script>"), std::string::npos) << page.html;

    // The agent runs no scripts, so this does by hand what the page's script would do in a
    // browser, in the encoding the form declares.
    auto posted = post_login(agent, page, multipart, op().account_password);
    ASSERT_TRUE(posted) << posted.error();
    ASSERT_EQ(posted->status, 303) << posted->body;
    // Picks up from the redirect after the login with the same cookies and follows the rest of the
    // flow to the client.
    auto back = agent.walk(posted->location, client.redirect_uri);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(query_param(*back, "state"), state);
    json tokens = code_tokens(client, query_param(*back, "code").value_or(""));
    EXPECT_EQ(segment(tokens.value("id_token", ""), 1)["sub"], op().account_sub);
  }
}

TEST_F(ProviderLoginForm, AWrongPasswordSignsNothingInAndItsPageSubmitsNothing) {
  for (ProviderLogin mode : {ProviderLogin::form, ProviderLogin::multipart}) {
    SCOPED_TRACE(login_name(mode));
    UserAgent agent;
    LoginPage page =
        login_page(agent, authorization_url(op().basic, {{"state", "s"}, {"kx_login", login_name(mode)}}));
    // The password with one character missing, in the encoding the page would use.
    auto posted = post_login(agent, page, mode == ProviderLogin::multipart, op().account_password.substr(1));
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(posted->status, 401);
    // No redirect means the flow has not moved on towards the client.
    EXPECT_TRUE(posted->location.empty());
    EXPECT_NE(posted->body.find("Wrong username or password."), std::string::npos) << posted->body;
    // With neither a form nor a script the page has nothing that could post again, so a browser
    // stays on it and does not repeat the wrong password.
    EXPECT_EQ(posted->body.find("<form"), std::string::npos);
    EXPECT_EQ(posted->body.find("<script"), std::string::npos);
  }
}

TEST_F(ProviderLoginForm, LogoutConfirmationSubmitsItselfAndSendsTheBrowserBack) {
  const ProviderClient& client = op().basic;
  // With the session's cookie the provider asks through our confirmation page; without one (a
  // browser step's fresh profile) through its own page, which posts the same answer.
  struct Case {
    std::string label;
    // Chooses which agent asks for the logout; the ID token used as a hint comes from a real
    // sign-in in both cases.
    bool session;
    std::vector<std::string> page_parts;
  };
  const std::vector<Case> cases = {
      {"with the session", true,
       {"<form id=\"op.logoutForm\" method=\"post\"", "<input type=\"hidden\" name=\"logout\" value=\"yes\"/></form>",
        "<script>document.getElementById('op.logoutForm').submit()</script>"}},
      {"in a fresh browser", false,
       {"<form method=\"post\"", "<input type=\"hidden\" name=\"logout\" value=\"yes\"/>",
        "document.forms[0].submit()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UserAgent signed_in;
    json t = code_tokens(client, code_for(client, {}, &signed_in));
    // Has no cookies, so the provider learns about the user from the hint alone.
    UserAgent fresh;
    UserAgent& agent = c.session ? signed_in : fresh;
    // Called with a different state for each request, so that the final URL shows which of the two
    // was answered.
    auto logout_url = [&](const std::string& state) {
      return op().end_session_endpoint + "?" +
             form_encode({{"id_token_hint", t.value("id_token", "")},
                          {"post_logout_redirect_uri", client.post_logout_redirect_uri},
                          {"state", state}});
    };
    auto page = agent.request("GET", logout_url("lo-1"));
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->status, 200) << page->body;
    for (const std::string& part : c.page_parts) EXPECT_NE(page->body.find(part), std::string::npos) << page->body;
    // The first request got a page and no redirect, so walk can reach the client only by
    // submitting that page's form.
    auto back = agent.walk(logout_url("lo-2"), client.post_logout_redirect_uri);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, client.post_logout_redirect_uri + "?state=lo-2");
  }
}

TEST_F(ProviderLoginForm, RedirectUrisTypedInOtherFormsAreAcceptedAndSentBackAsBrowsersWriteThem) {
  // The form each typed URI takes after a browser parses it: an empty path becomes "/", the host
  // turns to lower case and port 80 is dropped for http.
  const std::map<std::string, std::string> served = {
      {"no_path", "http://127.0.0.1:1/"},
      {"upper_case", "http://localhost:1/cb"},
      {"default_port", "http://127.0.0.1/cb"},
  };
  // Together with served.at below, which throws on an unknown name, this makes sure each variant
  // has an expected form and none is left untested.
  ASSERT_EQ(op().redirect_uri_variants.size(), served.size());
  for (const auto& [variant, typed] : op().redirect_uri_variants) {
    SCOPED_TRACE(variant);
    ProviderClient client = op().basic;
    // The typed form goes into both the authorization and the token request, which must agree with
    // each other; only the redirect comes back in the browser's form.
    client.redirect_uri = typed;
    UserAgent agent;
    auto back = agent.walk(authorization_url(client, {{"state", "s"}}), served.at(variant));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->rfind(served.at(variant) + "?code=", 0), 0u) << *back;
    EXPECT_FALSE(code_tokens(client, query_param(*back, "code").value_or("")).value("id_token", "").empty());
  }
}

// Starts a provider of its own, since the mode is fixed at the start. The requests carry no
// kx_login, so the form can come only from that setting.
TEST(ProviderStart, TheLoginModeGivenAtTheStartServesEverySignIn) {
  auto provider = TestProvider::start(60000, ProviderLogin::form);
  ASSERT_TRUE(provider) << provider.error();
  EXPECT_EQ(provider->info().login, ProviderLogin::form);
  const ProviderClient& client = provider->info().basic;
  UserAgent agent;
  auto start = agent.request("GET", provider->info().authorization_endpoint + "?" +
                                        form_encode({{"response_type", "code"},
                                                     {"client_id", client.client_id},
                                                     {"redirect_uri", client.redirect_uri},
                                                     {"scope", "openid"}}));
  ASSERT_TRUE(start) << start.error();
  auto page = agent.request("GET", start->location);
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->body.find("<input type=\"password\" name=\"password\""), std::string::npos) << page->body;
  // The user agent cannot type: it posts the form as it stands, and is refused.
  auto walked = UserAgent().walk(provider->info().authorization_endpoint + "?" +
                                     form_encode({{"response_type", "code"},
                                                  {"client_id", client.client_id},
                                                  {"redirect_uri", client.redirect_uri},
                                                  {"scope", "openid"}}),
                                 client.redirect_uri);
  ASSERT_FALSE(walked);
  // The form goes out without the password its script would have typed, so the walk ends at the
  // login's 401.
  EXPECT_NE(walked.error().find("answered 401"), std::string::npos) << walked.error();
}

TEST(UserAgentTest, RefusesToLeaveLoopback) {
  // This address is reserved for documentation and the .invalid name below never resolves, so no
  // real host would be reached even if the refusal failed.
  auto r = http_request("GET", "http://192.0.2.1/");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("refusing to leave 127.0.0.1"), std::string::npos) << r.error();
  UserAgent agent;
  auto w = agent.walk("http://example.invalid/auth", "http://127.0.0.1:1/cb");
  ASSERT_FALSE(w);
  // Nothing was recorded as visited, so the walk was refused at its very first URL.
  EXPECT_TRUE(agent.visited().empty());
}

TEST(UserAgentTest, QueryParamDecodesFormEncoding) {
  // One URL for the cases that are easily confused: an encoded plus against a plus that means a
  // space, an empty value, an encoded URL as a value, and a fragment.
  std::string url = "http://127.0.0.1:1/cb?code=a%2Bb&state=x+y&empty=&iss=http%3A%2F%2F127.0.0.1%3A5#frag";
  EXPECT_EQ(query_param(url, "code"), "a+b");
  EXPECT_EQ(query_param(url, "state"), "x y");
  // A parameter that is present but empty gives an empty string; nullopt is kept for one that is
  // not there.
  EXPECT_EQ(query_param(url, "empty"), "");
  EXPECT_EQ(query_param(url, "iss"), "http://127.0.0.1:5");
  EXPECT_EQ(query_param(url, "frag"), std::nullopt);
  // HTML form encoding, not general URL encoding: a space becomes a plus, "~" is escaped and "*"
  // is left alone.
  EXPECT_EQ(form_encode({{"a b", "~*x/"}}), "a+b=%7E*x%2F");
}

}  // namespace
}  // namespace kx::test
