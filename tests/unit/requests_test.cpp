/*
 * Checks how OAuth and OpenID Connect requests are put together, from the bare builder functions
 * up to the step dispatch of a workflow and the final browser URL. The tables start from the same
 * complete configuration and fixed run values, change a few fields, and compare the method, URL,
 * headers and parameters in order. Parameters carry more than a name and value: a source step, a
 * secret flag and a fill marker, and the small factories at the top build the expected ones. The
 * dispatch table reuses the builders to make its expected requests, so it checks which builder and
 * which arguments are chosen, while the builder tables spell out the contents. The remaining tests
 * cover the shared pieces: PKCE challenge, client authentication, merging of extras, dropping of
 * empties, and URL encoding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_io.hpp"
#include "protocol/requests.hpp"
#include "sample_runs.hpp"
#include "steps/workflow.hpp"
#include "text_result.hpp"

namespace kx {

// Readable failure output for whole parameter lists.
void PrintTo(const Param& p, std::ostream* os) {
  *os << "{" << nlohmann::json(p.name).dump() << "=" << nlohmann::json(p.value).dump();
  // Optional parts are printed only when set, so two entries with the same name and value but a
  // different source, secret flag or fill still look different in a failure message. GoogleTest
  // finds this overload by argument-dependent lookup, which is why it sits in the namespace of
  // Param and outside the anonymous one.
  if (p.source) *os << " source {" << p.source->what << ", " << p.source->step << "}";
  if (p.secret) *os << " secret";
  if (p.fill) *os << " fill " << wire_name(*p.fill);
  *os << "}";
}

namespace {

// Stands for a parameter without source, secret flag or fill. The merge cases depend on this: they
// expect a plain entry where those three must have been cleared.
Param plain(std::string name, std::string value) { return new_param(std::move(name), std::move(value)); }

// Expects a value that an earlier step provided; the step is that step's number in the run. The
// secret flag is off by default because the cases expect it on tokens and assertions, but not on
// the authorization code or the code verifier.
Param from(std::string name, std::string value, std::string what, std::uint32_t step, bool secret = false) {
  Param p = param_from_step(std::move(name), std::move(value), std::move(what), step);
  p.secret = secret;
  return p;
}

// A placeholder: the value stays empty and the fill marker says which credential belongs there, so
// a built request shows where a secret goes without holding it.
Param to_fill(std::string name, Fill fill) {
  Param p = new_param(std::move(name), "");
  p.secret = true;
  p.fill = fill;
  return p;
}

// Basic authentication travels in a header, so this one is expected in header lists, while the
// other two placeholders are expected among the parameters.
const Param kBasicHeader = to_fill("Authorization", Fill::basic_auth);
const Param kSecretParam = to_fill("client_secret", Fill::client_secret);
// This type is public and fixed, so it is a plain parameter. It is expected directly before the
// assertion placeholder, and both follow client_id.
const Param kAssertionType =
    plain("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
const Param kAssertionParam = to_fill("client_assertion", Fill::client_assertion);

// RFC 7636 appendix B: the base64url of its 32 octets, and their challenge.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// With S256 the challenge is the SHA-256 digest of the verifier's ASCII text, written as base64url
// without padding. The verifier is hashed as the text it is, not decoded back to its octets first.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// The order is state, nonce, code verifier. The expected lists repeat "st-1" and "nn-1" literally,
// so changing a value here means changing them too.
RunValues base_values() { return RunValues{"st-1", "nn-1", kVerifier}; }

TEST(PkceChallenge, S256OfTheVerifier) {
  EXPECT_EQ(pkce_challenge(kVerifier), kChallenge);
  // Digests worked out with openssl dgst; "-" and "_" show the URL alphabet, no "=" the missing padding.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9X3ZG1w2hGb4ihuSqgEBFO"), "GCEz-7SzffipMmYkVoRaFtBh_TNy_cSwwscI6VwZmsk");
  EXPECT_EQ(pkce_challenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // The length does not depend on the verifier: a digest has 32 octets, ten groups of three give
  // 40 characters, and the last two octets give 3 more, which makes 43 once the padding is left
  // off.
  EXPECT_EQ(pkce_challenge(std::string(128, '~')).size(), 43u);
}

// The request is built through a stored function rather than in the table, so a failing builder is
// reported under the name of its case.
struct BuildCase {
  const char* name;
  std::function<std::expected<HttpRequest, std::string>()> build;
  HttpRequest expected;
};

// Applies one change to a fresh complete configuration, so no case can see what another one
// altered.
RunConfig with(std::function<void(RunConfig&)> change) {
  RunConfig c = test::complete_config();
  change(c);
  return c;
}

// The stored functions run after this function has returned, so they capture the run values by
// copy; a capture by reference would dangle. Where a case passes the complete configuration
// unchanged, client authentication is none, which is why client_id shows up alone in the code
// token case.
std::vector<BuildCase> build_cases() {
  const RunValues v = base_values();
  return {
      {"authorization with PKCE and openid",
       [=] { return authorization_request(test::complete_config(), v, true); },
       {"GET",
        "https://idp.example/authorize",
        {},
        {plain("response_type", "code"), plain("client_id", "client-1"), plain("redirect_uri", "https://app.example/cb"),
         plain("scope", "openid profile"), plain("state", "st-1"), plain("nonce", "nn-1"),
         plain("code_challenge", kChallenge), plain("code_challenge_method", "S256")}}},
      {"authorization without PKCE, no openid word",
       [=] { return authorization_request(with([](RunConfig& c) { c.client.scope = "profile email"; }), v, false); },
       {"GET",
        "https://idp.example/authorize",
        {},
        {plain("response_type", "code"), plain("client_id", "client-1"), plain("redirect_uri", "https://app.example/cb"),
         plain("scope", "profile email"), plain("state", "st-1")}}},
      {"authorization: empty scope dropped, then extras merged with their empty values",
       [=] {
         // Shows the order of two steps. The configured empty scope is dropped first, and the
         // extras are merged afterwards, so prompt and scope come back with empty values at the
         // end. Merging first would lose both of them.
         return authorization_request(with([](RunConfig& c) {
                                        c.client.scope = "";
                                        c.client.extra_authorize = {plain("prompt", ""), plain("scope", "")};
                                      }),
                                      v, false);
       },
       {"GET",
        "https://idp.example/authorize",
        {},
        {plain("response_type", "code"), plain("client_id", "client-1"), plain("redirect_uri", "https://app.example/cb"),
         plain("state", "st-1"), plain("prompt", ""), plain("scope", "")}}},
      {"authorization values as stored, untrimmed",
       [=] {
         // White space matters only when scope is searched for words: " openid " still counts as
         // openid and brings the nonce, yet the scope, client_id, state, nonce and even the URL go
         // out with their spaces.
         return authorization_request(with([](RunConfig& c) {
                                        c.endpoints.authorization_endpoint = " https://idp.example/a ";
                                        c.client.client_id = " id ";
                                        c.client.scope = " openid ";
                                      }),
                                      RunValues{" s ", " n ", kVerifier}, false);
       },
       {"GET",
        " https://idp.example/a ",
        {},
        {plain("response_type", "code"), plain("client_id", " id "), plain("redirect_uri", "https://app.example/cb"),
         plain("scope", " openid "), plain("state", " s "), plain("nonce", " n ")}}},
      {"code token with PKCE: the verifier comes after the client authentication",
       [=] { return code_token_request(test::complete_config(), v, true, "the-code", 2); },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "authorization_code"), from("code", "the-code", "code", 2),
         plain("redirect_uri", "https://app.example/cb"), plain("client_id", "client-1"),
         from("code_verifier", kVerifier, "code_verifier", 2)}}},
      {"code token without PKCE, secret post, empty values kept, extras last",
       [=] {
         // Unlike the authorization request, the token request keeps an empty code and an empty
         // redirect_uri. Only the token extras are merged, so resource appears and the prompt
         // meant for the authorization request does not. The step number 5 is simply passed on
         // into the source of the code.
         return code_token_request(with([](RunConfig& c) {
                                     c.client.client_auth = ClientAuth::client_secret_post;
                                     c.client.redirect_uri = "";
                                     c.client.extra_token = {plain("resource", "https://api.example")};
                                     c.client.extra_authorize = {plain("prompt", "login")};
                                   }),
                                   v, false, "", 5);
       },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "authorization_code"), from("code", "", "code", 5), plain("redirect_uri", ""),
         plain("client_id", "client-1"), kSecretParam, plain("resource", "https://api.example")}}},
      {"refresh with Basic authentication: no scope, no client_id",
       [=] {
         // With Basic authentication the client is identified in the header, so the body carries
         // no client_id. The configured scope "openid profile" is not sent on a refresh either.
         return refresh_token_request(with([](RunConfig& c) { c.client.client_auth = ClientAuth::client_secret_basic; }),
                                      "rt-1", 3);
       },
       {"POST",
        "https://idp.example/token",
        {kBasicHeader},
        {plain("grant_type", "refresh_token"), from("refresh_token", "rt-1", "refresh_token", 3, true)}}},
      {"refresh with a private key and extras",
       [=] {
         // The order is fixed: the grant's own parameters, then client_id with the assertion pair,
         // and the extras last. Extras are merged after authentication, so an extra can also
         // replace an authentication parameter.
         return refresh_token_request(with([](RunConfig& c) {
                                        c.client.client_auth = ClientAuth::private_key_jwt;
                                        c.client.extra_token = {plain("x", "1")};
                                      }),
                                      "rt-1", 4);
       },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "refresh_token"), from("refresh_token", "rt-1", "refresh_token", 4, true),
         plain("client_id", "client-1"), kAssertionType, kAssertionParam, plain("x", "1")}}},
      {"userinfo: one secret header, no params, no extras",
       [=] {
         // The access token itself is the authorization here, so neither the configured secret nor
         // either list of extras may leak into the request. The source and the secret flag sit on
         // the header, whose value already includes the "Bearer " prefix.
         return userinfo_request(with([](RunConfig& c) {
                                   c.client.client_auth = ClientAuth::client_secret_post;
                                   c.client.extra_token = {plain("x", "1")};
                                   c.client.extra_authorize = {plain("y", "2")};
                                 }),
                                 "at-1", 3);
       },
       {"GET",
        "https://idp.example/userinfo",
        {from("Authorization", "Bearer at-1", "access_token", 3, true)},
        {}}},
      {"logout with a post-logout redirect: state follows it, no extras",
       [=] {
         // The state comes from the argument, "st-9", and not from the run values. It is sent
         // because there is a redirect that can carry it back.
         return logout_request(with([](RunConfig& c) {
                                 c.client.extra_authorize = {plain("y", "2")};
                                 c.client.extra_token = {plain("x", "1")};
                               }),
                               "idt-1", "st-9", 3);
       },
       {"GET",
        "https://idp.example/logout",
        {},
        {from("id_token_hint", "idt-1", "id_token", 3, true), plain("client_id", "client-1"),
         plain("post_logout_redirect_uri", "https://app.example/bye"), plain("state", "st-9")}}},
      {"logout with a blank post-logout redirect sends no state",
       [=] {
         // A space and a tab are not an empty string, so dropping empty values would not remove
         // this redirect. The builder has to test for blank, and it then leaves out the state as
         // well, although "st-9" was passed.
         return logout_request(with([](RunConfig& c) { c.client.post_logout_redirect_uri = " \t"; }), "idt-1", "st-9", 3);
       },
       {"GET",
        "https://idp.example/logout",
        {},
        {from("id_token_hint", "idt-1", "id_token", 3, true), plain("client_id", "client-1")}}},
      {"logout drops its empty values",
       [=] { return logout_request(with([](RunConfig& c) { c.client.client_id = ""; }), "", "", 7); },
       {"GET", "https://idp.example/logout", {}, {plain("post_logout_redirect_uri", "https://app.example/bye")}}},
      {"JWT bearer without client authentication sends no client_id",
       [=] { return jwt_bearer_token_request(test::complete_config(), "jwt-1", 2); },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"), from("assertion", "jwt-1", "assertion", 2, true),
         plain("scope", "openid profile")}}},
      {"JWT bearer with a private key and a blank scope",
       [=] {
         // Here client_id is sent because the private key method adds it; in the case before,
         // without client authentication, this grant goes out with no client_id at all.
         return jwt_bearer_token_request(with([](RunConfig& c) {
                                           c.client.client_auth = ClientAuth::private_key_jwt;
                                           // Three bytes long but blank once Unicode white space
                                           // is trimmed, so no scope parameter is expected. A
                                           // check for an empty string or for ASCII spaces alone
                                           // would send it.
                                           c.client.scope = "\xE3\x80\x80";  // ideographic space
                                           c.client.extra_token = {plain("audience", "api")};
                                         }),
                                         "jwt-1", 2);
       },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"), from("assertion", "jwt-1", "assertion", 2, true),
         plain("client_id", "client-1"), kAssertionType, kAssertionParam, plain("audience", "api")}}},
      {"JWT bearer with Basic authentication",
       [=] {
         // Step number 0 is accepted and recorded as the source like any other number; the builder
         // does not check its range.
         return jwt_bearer_token_request(with([](RunConfig& c) { c.client.client_auth = ClientAuth::client_secret_basic; }),
                                         "jwt-1", 0);
       },
       {"POST",
        "https://idp.example/token",
        {kBasicHeader},
        {plain("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"), from("assertion", "jwt-1", "assertion", 0, true),
         plain("scope", "openid profile")}}},
      {"client credentials with none: grant_type, scope, client_id, extras",
       [=] {
         // Two extras with the same name are both kept, in their given order, since no built-in
         // parameter is called resource. The scope stands before client_id because authentication
         // is added after the grant's own parameters.
         return client_credentials_token_request(with([](RunConfig& c) {
           c.client.scope = "api.read";
           c.client.extra_token = {plain("resource", "r1"), plain("resource", "r2")};
         }));
       },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "client_credentials"), plain("scope", "api.read"), plain("client_id", "client-1"),
         plain("resource", "r1"), plain("resource", "r2")}}},
      {"client credentials with secret post and no scope",
       [=] {
         // The empty scope disappears while the client_secret placeholder, which also has an empty
         // value, remains. Removing empties after authentication would strip the placeholder too.
         return client_credentials_token_request(with([](RunConfig& c) {
           c.client.scope = "";
           c.client.client_auth = ClientAuth::client_secret_post;
         }));
       },
       {"POST",
        "https://idp.example/token",
        {},
        {plain("grant_type", "client_credentials"), plain("client_id", "client-1"), kSecretParam}}},
  };
}

TEST(Builders, WholeRequestOfEachBuilder) {
  for (const BuildCase& c : build_cases()) {
    SCOPED_TRACE(c.name);
    auto built = c.build();
    // Guards the dereferences below. A failed assertion leaves the whole test, so the cases after
    // it do not run; the expectations that follow let the loop go on.
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->method, c.expected.method);
    EXPECT_EQ(built->url, c.expected.url);
    // Lists are compared in order, so a parameter that merely moved counts as a failure. Comparing
    // part by part also shows which part of the request differs.
    EXPECT_EQ(built->headers, c.expected.headers);
    EXPECT_EQ(built->params, c.expected.params);
  }
}

// Each method must add to the request and leave existing entries in front. None and secret post
// both send client_id, private key adds the assertion pair after it, and Basic touches only the
// headers.
TEST(ClientAuthentication, FourMethodsAppendAfterWhatIsThere) {
  struct Case {
    ClientAuth method;
    std::vector<Param> headers;
    std::vector<Param> params;
  };
  // One header and one parameter are there beforehand, so code that overwrote a list instead of
  // appending to it would fail.
  const Param existing_header = plain("X-Trace", "1");
  const Param existing_param = plain("grant_type", "g");
  const std::vector<Case> cases = {
      {ClientAuth::none, {existing_header}, {existing_param, plain("client_id", "client-1")}},
      {ClientAuth::client_secret_basic, {existing_header, kBasicHeader}, {existing_param}},
      {ClientAuth::client_secret_post,
       {existing_header},
       {existing_param, plain("client_id", "client-1"), kSecretParam}},
      {ClientAuth::private_key_jwt,
       {existing_header},
       {existing_param, plain("client_id", "client-1"), kAssertionType, kAssertionParam}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wire_name(c.method));
    RunConfig config = test::complete_config();
    config.client.client_auth = c.method;
    HttpRequest request = post_request("https://idp.example/token");
    request.headers = {existing_header};
    request.params = {existing_param};
    apply_client_auth(request, config);
    // Authentication must leave the method and URL as they were; it may only extend the two lists.
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://idp.example/token");
    EXPECT_EQ(request.headers, c.headers);
    EXPECT_EQ(request.params, c.params);
  }
}

// The scope is split at white space, Unicode white space included, and a word must equal "openid"
// byte for byte. That rules out a substring search, which would accept "xopenid" and
// "openid_extra", and a comparison that ignores case.
TEST(Builders, NonceOnlyForTheExactWordOpenid) {
  struct Case {
    const char* scope;
    bool nonce;
  };
  const std::vector<Case> cases = {
      {"openid", true},
      {"profile openid email", true},
      {"profile\topenid", true},
      {"\nopenid\n", true},
      {"profile\xC2\xA0openid", true},          // no-break space
      {"profile\xE3\x80\x80openid", true},      // ideographic space
      {"email\xE2\x80\xA8openid", true},        // line separator
      {"openid_extra profile", false},
      {"OpenID profile", false},
      {"xopenid", false},
      {"open id", false},
      {"openid\xE2\x80\x8B", false},            // zero-width space is not white space
      {"openid\xFF", false},                    // a stray byte belongs to the word
      {"", false},
  };
  for (const Case& c : cases) {
    // One scope holds a stray byte that is not valid UTF-8. The default error handling of dump
    // would throw on it, so the replace handler is needed for the trace text.
    SCOPED_TRACE(nlohmann::json(c.scope).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    RunConfig config = test::complete_config();
    config.client.scope = c.scope;
    auto built = authorization_request(config, base_values(), false);
    ASSERT_TRUE(built.has_value());
    bool has_nonce = false;
    // Looks at the name alone. The value of the nonce is covered by the table of whole requests.
    for (const Param& p : built->params) has_nonce = has_nonce || p.name == "nonce";
    EXPECT_EQ(has_nonce, c.nonce);
  }
}

// Extras are taken in order. The name is trimmed and the extra is skipped if nothing is left;
// otherwise the first extra of a name replaces the first built-in of that name in place, and any
// further one is appended. With built-ins r1 and r2 and extras x1 and x2, all named resource, x1
// takes the place of r1, r2 stays, and x2 goes to the end, giving x1, r2, x2.
TEST(MergeExtraParams, ReplacementsAndAppends) {
  struct Case {
    const char* name;
    std::vector<Param> params;
    std::vector<Param> extras;
    std::vector<Param> expected;
  };
  // Carries a source, a secret flag and a fill all at once, so the case that uses it shows that
  // just the name and value of an extra reach the request.
  Param secret_extra = from("x", "v", "code", 2, true);
  secret_extra.fill = Fill::client_secret;
  const std::vector<Case> cases = {
      {"the first state replaces in place, the second is appended after the others",
       {plain("response_type", "code"), plain("state", "st-1"), plain("nonce", "n")},
       {plain("prompt", "login"), plain("state", "abc"), plain("state", "def")},
       {plain("response_type", "code"), plain("state", "abc"), plain("nonce", "n"), plain("prompt", "login"),
        plain("state", "def")}},
      {"a name trimmed of white space matches; the value keeps its spaces",
       {plain("scope", "openid"), plain("state", "s")},
       {plain(" scope ", " openid admin")},
       {plain("scope", " openid admin"), plain("state", "s")}},
      {"names are trimmed of Unicode white space, not only ASCII",
       {plain("prompt", "none")},
       {plain("\xC2\xA0prompt\xE2\x80\x83", "login"), plain("\xE3\x80\x80ui_locales\t", "de")},
       {plain("prompt", "login"), plain("ui_locales", "de")}},
      {"blank and empty names are skipped",
       {plain("a", "1")},
       {plain("", "x"), plain(" \t\n", "y"), plain("\xE2\x80\xA9", "z")},
       {plain("a", "1")}},
      {"names match exactly: case and inner spaces count",
       {plain("scope", "openid")},
       {plain("Scope", "x"), plain("sc ope", "y")},
       {plain("scope", "openid"), plain("Scope", "x"), plain("sc ope", "y")}},
      {"a replaced parameter loses its source, secret flag and fill",
       {from("code", "c", "code", 2), kSecretParam, kAssertionParam},
       {plain("code", "mine"), plain("client_secret", "typed"), plain("client_assertion", "")},
       {plain("code", "mine"), plain("client_secret", "typed"), plain("client_assertion", "")}},
      {"an extra's own source, secret flag and fill are not carried over",
       {},
       {secret_extra},
       {plain("x", "v")}},
      {"an appended extra is never replaced by a later one",
       {plain("grant_type", "g")},
       {plain("audience", "a1"), plain("audience", "a2"), plain("audience", "a3")},
       {plain("grant_type", "g"), plain("audience", "a1"), plain("audience", "a2"), plain("audience", "a3")}},
      {"with two built-ins of one name only the first is replaced",
       {plain("resource", "r1"), plain("resource", "r2")},
       {plain("resource", "x1"), plain("resource", "x2")},
       {plain("resource", "x1"), plain("resource", "r2"), plain("resource", "x2")}},
      {"empty values are merged like any other",
       {plain("prompt", "login")},
       {plain("prompt", ""), plain("max_age", "")},
       {plain("prompt", ""), plain("max_age", "")}},
      {"a name with invalid UTF-8 is kept as it is",
       {plain("a", "1")},
       {plain(" \xFF ", "b")},
       {plain("a", "1"), plain("\xFF", "b")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The merge changes its first argument in place, and the case is const, so it works on a copy.
    std::vector<Param> params = c.params;
    merge_extra_params(params, c.extras);
    EXPECT_EQ(params, c.expected);
  }
}

// Only a value of length zero is dropped. The single space of "b" stays, while "c" goes despite
// its source and client_secret goes despite its fill. A caller must therefore drop empties before
// it adds credential placeholders.
TEST(DropEmptyParams, KeepsTheOrderOfTheRest) {
  std::vector<Param> params = {plain("a", ""), plain("b", " "), from("c", "", "code", 2), plain("d", "x"),
                               kSecretParam, plain("e", "")};
  drop_empty_params(params);
  EXPECT_EQ(params, (std::vector<Param>{plain("b", " "), plain("d", "x")}));
}

// A required field counts as missing when it is blank, not just when it is empty, and the first
// missing one in a fixed order is reported. Each builder checks only the fields it needs, so a
// blank token endpoint does not stop an authorization or userinfo request.
TEST(Builders, RequiredFieldsInOrderUnlessValidationIsIgnored) {
  struct Case {
    const char* name;
    std::function<void(RunConfig&)> change;
    // Takes the configuration as an argument, unlike the table of whole requests, because each
    // case is built twice from the same changed configuration.
    std::function<std::expected<HttpRequest, std::string>(const RunConfig&)> build;
    std::optional<std::string> error;  // absent: ready
  };
  const RunValues v = base_values();
  auto authorize = [v](const RunConfig& c) { return authorization_request(c, v, true); };
  auto code = [v](const RunConfig& c) { return code_token_request(c, v, true, "c", 2); };
  auto refresh = [](const RunConfig& c) { return refresh_token_request(c, "r", 3); };
  auto userinfo = [](const RunConfig& c) { return userinfo_request(c, "a", 3); };
  auto logout = [](const RunConfig& c) { return logout_request(c, "i", "s", 3); };
  auto bearer = [](const RunConfig& c) { return jwt_bearer_token_request(c, "j", 2); };
  auto credentials = [](const RunConfig& c) { return client_credentials_token_request(c); };
  const char* tail = " is empty: fill it in under Configure";
  // Captures by reference, which is fine only because it is called while the table below is being
  // filled, in the same scope as the text it refers to.
  auto err = [&](const char* field) { return std::string(field) + tail; };

  const std::vector<Case> cases = {
      {"authorization endpoint first",
       [](RunConfig& c) {
         // All three required fields are empty, but just the first is named in the error. The next
         // two cases fill them in from the front, which pins the order: endpoint, client_id,
         // redirect_uri.
         c.endpoints.authorization_endpoint = "";
         c.client.client_id = "";
         c.client.redirect_uri = "";
       },
       authorize, err("authorization_endpoint")},
      {"then client_id", [](RunConfig& c) { c.client.client_id = " \xC2\xA0"; c.client.redirect_uri = ""; }, authorize,
       err("client_id")},
      {"then redirect_uri", [](RunConfig& c) { c.client.redirect_uri = "\t"; }, authorize, err("redirect_uri")},
      {"authorization needs no token endpoint", [](RunConfig& c) { c.endpoints.token_endpoint = ""; }, authorize,
       std::nullopt},
      {"code token", [](RunConfig& c) { c.endpoints.token_endpoint = " "; }, code, err("token_endpoint")},
      {"code token needs no client_id", [](RunConfig& c) { c.client.client_id = ""; c.client.redirect_uri = ""; }, code,
       std::nullopt},
      {"refresh", [](RunConfig& c) { c.endpoints.token_endpoint = ""; }, refresh, err("token_endpoint")},
      {"userinfo", [](RunConfig& c) { c.endpoints.userinfo_endpoint = "\n"; }, userinfo, err("userinfo_endpoint")},
      {"userinfo needs no token endpoint", [](RunConfig& c) { c.endpoints.token_endpoint = ""; }, userinfo,
       std::nullopt},
      {"logout", [](RunConfig& c) { c.endpoints.end_session_endpoint = ""; }, logout, err("end_session_endpoint")},
      {"JWT bearer", [](RunConfig& c) { c.endpoints.token_endpoint = ""; }, bearer, err("token_endpoint")},
      {"client credentials", [](RunConfig& c) { c.endpoints.token_endpoint = ""; c.client.client_id = ""; },
       credentials, err("token_endpoint")},
      {"client credentials needs no client_id", [](RunConfig& c) { c.client.client_id = ""; }, credentials,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunConfig config = test::complete_config();
    c.change(config);
    auto built = c.build(config);
    // The error may be read only when there is no value, hence the assertion before it. In the
    // other branch the streamed error text is evaluated only if the expectation fails.
    if (c.error) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), *c.error);
    } else {
      EXPECT_TRUE(built.has_value()) << built.error();
    }
    // Ignoring validation builds every request from the values as they are.
    config.ignore_validation = true;
    // Uses the same configuration with its blank fields, so the flag alone turns each refusal into
    // a request. The flag must be set after the first build, or the errors above would never
    // appear.
    auto ignored = c.build(config);
    EXPECT_TRUE(ignored.has_value()) << ignored.error();
  }
}

TEST(Builders, IgnoredValidationSendsBlankValuesAsStored) {
  RunConfig config = test::complete_config();
  config.ignore_validation = true;
  config.endpoints.authorization_endpoint = "";
  config.client.client_id = "";
  config.client.redirect_uri = "  ";
  auto built = authorization_request(config, base_values(), false);
  ASSERT_TRUE(built.has_value());
  // The builder passes an empty URL through. It is refused later, when url_with_params has to
  // parse it.
  EXPECT_EQ(built->url, "");
  // The empty client_id is dropped; the blank redirect_uri is not empty and goes as typed.
  EXPECT_EQ(built->params, (std::vector<Param>{plain("response_type", "code"), plain("redirect_uri", "  "),
                                               plain("scope", "openid profile"), plain("state", "st-1"),
                                               plain("nonce", "nn-1")}));
}

// build_request of each workflow.

kx::Run run_of(WorkflowId id) {
  // Makes a run in which no step has produced anything yet. Its configuration and values equal
  // those used for the expected requests, so the two sides match unless a case changes the run.
  // The PKCE option keeps its default, which is on: the case that changes nothing expects a
  // challenge.
  kx::Run run;
  run.workflow = id;
  // The step numbers in sources and waiting states are looked up in this list and count from 1, so
  // the list has to fit the workflow.
  run.steps = new_run_steps(id);
  run.config = test::complete_config();
  run.values = base_values();
  run.live = true;
  return run;
}

// The alternative held decides which state is expected, and a plain string stands for the reason
// of a blocked step.
struct Expect {
  // One of: ready (the request), waiting (what, step) or blocked (reason).
  std::variant<HttpRequest, StepRequest::Waiting, std::string> state;
};

// A failed assertion returns from this helper alone, so the loop that calls it still goes on to
// the next case. Such assertions also require the function to return void.
void expect_request(const StepRequest& got, const Expect& want) {
  if (const auto* request = std::get_if<HttpRequest>(&want.state)) {
    const auto* ready = std::get_if<StepRequest::Ready>(&got.state);
    // Checked before the pointer is used; a wrong state ends the comparison here instead of
    // dereferencing null.
    ASSERT_NE(ready, nullptr) << "not ready";
    EXPECT_EQ(ready->request.method, request->method);
    EXPECT_EQ(ready->request.url, request->url);
    EXPECT_EQ(ready->request.headers, request->headers);
    EXPECT_EQ(ready->request.params, request->params);
  } else if (const auto* waiting = std::get_if<StepRequest::Waiting>(&want.state)) {
    const auto* w = std::get_if<StepRequest::Waiting>(&got.state);
    ASSERT_NE(w, nullptr) << "not waiting";
    EXPECT_EQ(w->what, waiting->what);
    EXPECT_EQ(w->step, waiting->step);
  } else {
    const auto* b = std::get_if<StepRequest::Blocked>(&got.state);
    ASSERT_NE(b, nullptr) << "not blocked";
    EXPECT_EQ(b->reason, std::get<std::string>(want.state));
  }
}

// Unwraps an expected request while the table is being filled. It returns a value, so a fatal
// assertion cannot be used; on an error it records a failure and yields an empty request, and the
// case then fails in its own comparison as well.
HttpRequest ready_request(std::expected<HttpRequest, std::string> built) {
  EXPECT_TRUE(built.has_value());
  return built.value_or(HttpRequest{});
}

// The change is applied to a new run of the given workflow before the step is built, so cases do
// not depend on each other.
struct DispatchCase {
  const char* name;
  WorkflowId workflow;
  StepKey step;
  std::function<void(kx::Run&)> change;
  Expect expect;
};

// Used when a token answer exists but holds no usable refresh token: waiting would not help, so
// the step is blocked. Before any answer, or with tokens held as JSON null, refresh still waits
// for step 3. Userinfo and logout differ: they keep waiting in both situations.
const char* kNoRefresh =
    "the provider gave no refresh token: its client may not be allowed one, or the offline_access scope is needed";

std::vector<DispatchCase> dispatch_cases() {
  const RunConfig config = test::complete_config();
  const RunValues values = base_values();
  auto none = [](kx::Run&) {};
  // Returns a function that stores the given JSON as the token answer. It holds its own copy,
  // since it runs long after this table has been built. Any JSON is allowed, so cases can also
  // store null, an array or bare text where an object is usual.
  auto tokens = [](nlohmann::json t) { return [t](kx::Run& r) { r.artifacts.tokens = t; }; };
  const auto code = WorkflowId::authorization_code;
  const auto bearer = WorkflowId::jwt_bearer;
  const auto credentials = WorkflowId::client_credentials;
  // The configuration for the expected request when validation is ignored. It mirrors the change
  // made to the run in that case, and it needs the flag itself, or the builder would refuse the
  // empty client_id.
  RunConfig blank_client = config;
  blank_client.client.client_id = "";
  blank_client.ignore_validation = true;
  return {
      // Authorization code.
      {"authorize reads the run's PKCE option", code, StepKey::authorize,
       [](kx::Run& r) { r.options.pkce = false; }, {ready_request(authorization_request(config, values, false))}},
      {"authorize with PKCE", code, StepKey::authorize, none,
       {ready_request(authorization_request(config, values, true))}},
      {"authorize blocked by a blank client_id", code, StepKey::authorize,
       [](kx::Run& r) { r.config.client.client_id = " "; },
       {std::string("client_id is empty: fill it in under Configure")}},
      {"authorize with validation ignored", code, StepKey::authorize,
       [](kx::Run& r) {
         r.config.client.client_id = "";
         r.config.ignore_validation = true;
       },
       {ready_request(authorization_request(blank_client, values, true))}},
      {"token waits for the code of step 2", code, StepKey::token, none, {StepRequest::Waiting{"the code", 2}}},
      {"token with the code", code, StepKey::token, [](kx::Run& r) { r.artifacts.code = "c-1"; },
       {ready_request(code_token_request(config, values, true, "c-1", 2))}},
      {"token with an empty code is still sent", code, StepKey::token,
       [](kx::Run& r) {
         // What counts is that a code is present, not what it contains: an empty one is sent with
         // the request. Tokens are treated differently, as an empty access token still means
         // waiting.
         r.artifacts.code = "";
         r.options.pkce = false;
       },
       {ready_request(code_token_request(config, values, false, "", 2))}},
      {"token blocked by a blank token endpoint", code, StepKey::token,
       [](kx::Run& r) {
         // The code is supplied so that the blank endpoint is the one thing left to stop the
         // request.
         r.artifacts.code = "c-1";
         r.config.endpoints.token_endpoint = "";
       },
       {std::string("token_endpoint is empty: fill it in under Configure")}},
      {"token waits for step 0 when the run has no authorize step", code, StepKey::token,
       [](kx::Run& r) { std::erase_if(r.steps, [](const Step& s) { return s.key == StepKey::authorize; }); },
       {StepRequest::Waiting{"the code", 0}}},
      {"the step number is the first step with the key", code, StepKey::token,
       [](kx::Run& r) {
         // Removing the first step moves authorize from number 2 to number 1, and a copy of it is
         // added at the end. The expected source is step 1, so numbers follow the current list,
         // and the first match wins over a later duplicate.
         r.steps.erase(r.steps.begin());
         r.steps.push_back(r.steps.front());
         r.artifacts.code = "c-1";
       },
       {ready_request(code_token_request(config, values, true, "c-1", 1))}},
      {"userinfo before any token answer", code, StepKey::userinfo, none,
       {StepRequest::Waiting{"the access token", 3}}},
      {"userinfo with an empty access token", code, StepKey::userinfo, tokens({{"access_token", ""}}),
       {StepRequest::Waiting{"the access token", 3}}},
      {"userinfo with an access token that is no string", code, StepKey::userinfo, tokens({{"access_token", 12}}),
       {StepRequest::Waiting{"the access token", 3}}},
      {"userinfo with tokens that are no object", code, StepKey::userinfo, tokens(nlohmann::json::array({"at"})),
       {StepRequest::Waiting{"the access token", 3}}},
      {"userinfo with the access token, untrimmed", code, StepKey::userinfo, tokens({{"access_token", " at "}}),
       {ready_request(userinfo_request(config, " at ", 3))}},
      {"refresh before any token answer", code, StepKey::refresh, none, {StepRequest::Waiting{"a refresh token", 3}}},
      {"refresh with tokens held as JSON null", code, StepKey::refresh, tokens(nullptr),
       {StepRequest::Waiting{"a refresh token", 3}}},
      {"refresh when the answer had none", code, StepKey::refresh, tokens({{"access_token", "at"}}),
       {std::string(kNoRefresh)}},
      {"refresh when it was empty", code, StepKey::refresh, tokens({{"refresh_token", ""}}),
       {std::string(kNoRefresh)}},
      {"refresh when the answer is no object", code, StepKey::refresh, tokens("text"), {std::string(kNoRefresh)}},
      {"refresh with the refresh token", code, StepKey::refresh, tokens({{"refresh_token", "rt"}}),
       {ready_request(refresh_token_request(config, "rt", 3))}},
      {"logout before any token answer", code, StepKey::logout, none, {StepRequest::Waiting{"the ID token", 3}}},
      {"logout without an ID token", code, StepKey::logout, tokens({{"access_token", "at"}, {"id_token", nullptr}}),
       {StepRequest::Waiting{"the ID token", 3}}},
      {"logout with the ID token and the run's state", code, StepKey::logout, tokens({{"id_token", "idt"}}),
       {ready_request(logout_request(config, "idt", "st-1", 3))}},
      {"logout blocked by a blank end-session endpoint", code, StepKey::logout,
       [](kx::Run& r) {
         // With the ID token in place the step no longer waits, so the outcome depends on the
         // blank endpoint alone.
         r.artifacts.tokens = nlohmann::json{{"id_token", "idt"}};
         r.config.endpoints.end_session_endpoint = "";
       },
       {std::string("end_session_endpoint is empty: fill it in under Configure")}},
      {"configure sends nothing", code, StepKey::configure, none,
       {std::string("step \"configure\" sends no request of its own")}},
      {"assertion is not a step of this workflow", code, StepKey::assertion, none,
       {std::string("step \"assertion\" sends no request of its own")}},
      // JWT bearer.
      {"bearer token waits for the assertion of step 2", bearer, StepKey::token, none,
       {StepRequest::Waiting{"the assertion", 2}}},
      {"bearer token with the assertion", bearer, StepKey::token, [](kx::Run& r) { r.artifacts.assertion = "jwt"; },
       {ready_request(jwt_bearer_token_request(config, "jwt", 2))}},
      {"bearer token ignores a code", bearer, StepKey::token, [](kx::Run& r) { r.artifacts.code = "c"; },
       {StepRequest::Waiting{"the assertion", 2}}},
      {"bearer token blocked by a blank token endpoint", bearer, StepKey::token,
       [](kx::Run& r) {
         // The assertion plays the part that the code has in the other workflow: once it is there,
         // the endpoint is checked and found blank.
         r.artifacts.assertion = "jwt";
         r.config.endpoints.token_endpoint = "";
       },
       {std::string("token_endpoint is empty: fill it in under Configure")}},
      {"bearer assertion step is signed, not sent", bearer, StepKey::assertion, none,
       {std::string("step \"assertion\" sends no request of its own")}},
      {"bearer configure", bearer, StepKey::configure, none,
       {std::string("step \"configure\" sends no request of its own")}},
      {"bearer has no userinfo step", bearer, StepKey::userinfo, tokens({{"access_token", "at"}}),
       {std::string("step \"userinfo\" sends no request of its own")}},
      // Client credentials.
      {"credentials token", credentials, StepKey::token, none,
       {ready_request(client_credentials_token_request(config))}},
      {"credentials token blocked by a blank token endpoint", credentials, StepKey::token,
       [](kx::Run& r) { r.config.endpoints.token_endpoint = ""; },
       {std::string("token_endpoint is empty: fill it in under Configure")}},
      {"credentials configure", credentials, StepKey::configure, none,
       {std::string("step \"configure\" sends no request of its own")}},
      {"credentials has no refresh step", credentials, StepKey::refresh, tokens({{"refresh_token", "rt"}}),
       {std::string("step \"refresh\" sends no request of its own")}},
      {"credentials has no authorize step", credentials, StepKey::authorize, none,
       {std::string("step \"authorize\" sends no request of its own")}},
  };
}

TEST(BuildRequest, DispatchPerWorkflowAndStep) {
  for (const DispatchCase& c : dispatch_cases()) {
    SCOPED_TRACE(c.name);
    kx::Run run = run_of(c.workflow);
    c.change(run);
    // Goes through the workflow's own dispatch, so the same step key can lead to different
    // builders: token sends a code, an assertion or client credentials depending on the workflow,
    // and keys without a request of their own give a blocked state.
    expect_request(workflow_for(c.workflow).build_request(c.step, run), c.expect);
  }
}

TEST(BuildRequest, SourcesCarryTheProvidingStepsNumber) {
  // Spelled out once, so a mix-up of the two numbers shows even if a builder changes.
  kx::Run run = run_of(WorkflowId::authorization_code);
  run.artifacts.code = "c-1";
  // Together with the code this makes all four steps below ready, which the lookup needs.
  run.artifacts.tokens = nlohmann::json{{"access_token", "at"}, {"refresh_token", "rt"}, {"id_token", "idt"}};
  const Workflow& w = workflow_for(WorkflowId::authorization_code);
  auto sources = [&](StepKey key) {
    std::vector<Source> found;
    // The result is kept in a named variable because the reference taken next points into it; a
    // reference into a temporary would dangle.
    auto r = w.build_request(key, run);
    // Throws if the step is not ready, which fails the test and avoids comparing an empty list.
    const auto& req = std::get<StepRequest::Ready>(r.state).request;
    // Headers are searched before parameters, since the access token's source sits on a header
    // while the others sit on parameters.
    for (const auto* list : {&req.headers, &req.params})
      for (const Param& p : *list)
        if (p.source) found.push_back(*p.source);
    return found;
  };
  // The verifier names step 2 just like the code, because the authorization step is where its
  // challenge was sent. The tokens below come from step 3.
  EXPECT_EQ(sources(StepKey::token), (std::vector<Source>{{"code", 2}, {"code_verifier", 2}}));
  EXPECT_EQ(sources(StepKey::userinfo), (std::vector<Source>{{"access_token", 3}}));
  EXPECT_EQ(sources(StepKey::refresh), (std::vector<Source>{{"refresh_token", 3}}));
  EXPECT_EQ(sources(StepKey::logout), (std::vector<Source>{{"id_token", 3}}));
}

// The output is compared as text, so the order of the keys is part of what is checked, as is
// writing an unset fill as null instead of leaving it out.
TEST(BuildRequest, JsonFormOfEachState) {
  kx::Run run = run_of(WorkflowId::authorization_code);
  const Workflow& w = workflow_for(WorkflowId::authorization_code);
  EXPECT_EQ(json::to_compact(w.build_request(StepKey::token, run)), R"({"state":"waiting","what":"the code","step":2})");
  EXPECT_EQ(json::to_compact(w.build_request(StepKey::configure, run)),
            R"({"state":"blocked","reason":"step \"configure\" sends no request of its own"})");
  // The same run now has an access token, which moves userinfo to the ready state; the waiting and
  // blocked results above were taken before that.
  run.artifacts.tokens = nlohmann::json{{"access_token", "at"}};
  EXPECT_EQ(json::to_compact(w.build_request(StepKey::userinfo, run)),
            R"({"state":"ready","request":{"method":"GET","url":"https://idp.example/userinfo","headers":[)"
            R"({"name":"Authorization","value":"Bearer at","source":{"what":"access_token","step":3},)"
            R"("secret":true,"fill":null}],"params":[]}})");
}

// Parameters are joined to a query that may already exist and go in front of the fragment. They
// are form encoded: a space becomes "+", "~" becomes "%7E", and "*", "-", "." and "_" stay.
TEST(UrlWithParams, QueryFragmentAndErrors) {
  struct Case {
    const char* url;
    std::vector<Param> params;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://idp.example/authorize?x=1#frag",
       {plain("a", "b c"), plain("\xC3\xBC", "~*-._:/")},
       "https://idp.example/authorize?x=1&a=b+c&%C3%BC=%7E*-._%3A%2F#frag", true},
      {"https://idp.example/authorize", {plain("scope", "openid profile"), plain("empty", "")},
       "https://idp.example/authorize?scope=openid+profile&empty=", true},
      {"https://idp.example/p?", {plain("a", "1")}, "https://idp.example/p?a=1", true},
      {"https://idp.example/p?q=%20kept+as+is&", {plain("a", "1")}, "https://idp.example/p?q=%20kept+as+is&&a=1", true},
      {"https://idp.example/p#", {plain("a", "&=#")}, "https://idp.example/p?a=%26%3D%23#", true},
      {"http://host", {}, "http://host/", true},
      {"HTTPS://IdP.Example:443/a/../b?x#y", {}, "https://idp.example/b?x#y", true},
      {"/relative", {plain("a", "1")}, "\"/relative\" is not a URL: relative URL without a base", false},
      {"https://", {}, "\"https://\" is not a URL: empty host", false},
      {"", {}, "\"\" is not a URL: relative URL without a base", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each request also has an Authorization header, and no expected URL mentions it: only
    // parameters may end up in the address.
    HttpRequest request{"GET", c.url, {plain("Authorization", "Bearer x")}, c.params};
    test::expect_text_result(url_with_params(request), c.ok, c.expected);
  }
}

// Joins the builder and the URL step, so it shows the order a browser would see: grant parameters,
// state and nonce, the PKCE pair, then extras.
TEST(UrlWithParams, AnAuthorizationRequestAsTheBrowserOpensIt) {
  RunConfig config = test::complete_config();
  config.client.extra_authorize = {plain("prompt", "login consent")};
  auto built = authorization_request(config, base_values(), true);
  ASSERT_TRUE(built.has_value());
  auto url = url_with_params(*built);
  ASSERT_TRUE(url.has_value());
  // The challenge needs no escaping, since base64url uses only letters, digits, "-" and "_". The
  // chain must start with a std::string, because two character pointers cannot be added.
  EXPECT_EQ(*url, std::string("https://idp.example/authorize?response_type=code&client_id=client-1")
                      + "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb&scope=openid+profile&state=st-1&nonce=nn-1"
                      + "&code_challenge=" + kChallenge + "&code_challenge_method=S256&prompt=login+consent");
}

}  // namespace
}  // namespace kx
