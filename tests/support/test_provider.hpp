#pragma once
// Test support: the real OpenID provider of tests/provider/provider.mjs (oidc-provider on
// http://127.0.0.1 at a free port), a user agent that walks its sign-in redirects without a
// browser, and a plain HTTP client for talking to it. Nothing here leaves 127.0.0.1.
//
// The provider signs its one account in automatically (what the user agent walks) or through a
// login page whose script types the password and submits the form itself (what a real browser
// meets); see ProviderLogin.
//
// The provider's secrets and keys are throw-away values made at each start, so they are plain
// strings here.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_process.hpp"

namespace kx::test {

// How the provider signs the account in. A provider started with one mode uses it for every
// sign-in; an authorization request may ask for another with the parameter "kx_login" set to the
// mode's wire name (login_name).
enum class ProviderLogin {
  automatic,  // no form: the interaction logs the account in at once ("auto")
  form,       // a login page that types the password and submits itself, urlencoded ("form")
  multipart,  // the same page with its form posted as multipart/form-data ("multipart")
};
std::string login_name(ProviderLogin login);

// One registered client of the provider.
struct ProviderClient {
  std::string client_id;
  std::string client_secret;  // empty for the private_key_jwt and public clients
  std::string token_endpoint_auth_method;
  std::vector<std::string> grant_types;
  std::string redirect_uri;              // empty for clients without the code flow
  std::string post_logout_redirect_uri;  // likewise
  std::string id_token_signed_response_alg;  // empty: the provider's default, RS256
};

// A throw-away private key the tests sign with, and the kid its public half is registered under.
struct ProviderKey {
  std::string kid;
  std::string private_key_pem;  // PKCS#8
};

// Everything the provider's ready line tells.
struct ProviderInfo {
  std::string issuer;  // http://127.0.0.1:PORT
  int port = 0;
  std::string discovery_url;
  std::string authorization_endpoint, token_endpoint, userinfo_endpoint, jwks_uri, end_session_endpoint;

  // The one account. Its password is made afresh at each start and holds characters that every
  // encoding changes (space, "&", "=", "+", "%", a quote, a non-ASCII letter).
  std::string account_sub, account_name, account_email, account_password;
  ProviderLogin login = ProviderLogin::automatic;  // the mode the provider was started with

  // Redirect URIs that every code-flow client also has registered, each typed in a way a browser
  // writes differently: "no_path" (http://127.0.0.1:1), "upper_case" (HTTP://LOCALHOST:1/cb) and
  // "default_port" (http://127.0.0.1:80/cb).
  std::map<std::string, std::string> redirect_uri_variants;

  // Code-flow clients that also may use client credentials, by their token endpoint authentication.
  ProviderClient basic;            // client_secret_basic
  ProviderClient post;             // client_secret_post
  ProviderClient private_key_jwt;  // keys: private_key_jwt_keys
  ProviderClient public_client;    // none; PKCE required
  // A code-flow client without the refresh_token grant: it never gets a refresh token.
  ProviderClient no_refresh;
  // The client of the JWT-bearer grant (client_secret_basic, that grant only).
  ProviderClient jwt_bearer;
  // Code-flow clients whose ID tokens are signed with the alg of the key: RS256, PS256, PS384, ES256, EdDSA.
  std::map<std::string, ProviderClient> id_token_clients;
  // The kid of the provider's key behind each ID token alg.
  std::map<std::string, std::string> id_token_kids;

  // The private_key_jwt client's keys, by the alg family they sign: "RS256" (an RSA key, also good
  // for PS256), "ES256" (P-256), "EdDSA" (Ed25519).
  std::map<std::string, ProviderKey> private_key_jwt_keys;

  // The JWT-bearer grant: an assertion signed with one of these keys (same families as above),
  // with iss = jwt_bearer_issuer, sub one of jwt_bearer_subjects, aud one of jwt_bearer_audiences
  // and an exp in the future is accepted; anything else is refused with invalid_grant.
  std::string jwt_bearer_grant_type;
  std::string jwt_bearer_issuer;
  std::vector<std::string> jwt_bearer_audiences;
  std::vector<std::string> jwt_bearer_subjects;
  std::map<std::string, ProviderKey> jwt_bearer_keys;

  nlohmann::json ready;  // the ready line as printed
};

// Reads a ready line; an error text names what is missing.
std::expected<ProviderInfo, std::string> parse_provider_info(const nlohmann::json& ready);

// The running provider; stopped on destruction. Start one per test suite (ProviderSuite below).
class TestProvider {
 public:
  static std::expected<TestProvider, std::string> start(int timeout_ms = 60000,
                                                        ProviderLogin login = ProviderLogin::automatic);

  const ProviderInfo& info() const { return info_; }
  const ProviderInfo* operator->() const { return &info_; }
  void stop() { process_.stop(); }

 private:
  TestProvider(NodeProcess process, ProviderInfo info) : process_(std::move(process)), info_(std::move(info)) {}
  NodeProcess process_;
  ProviderInfo info_;
};

// A fixture base that starts one provider for the whole suite:
//   class MyTest : public kx::test::ProviderSuite {};
//   TEST_F(MyTest, Works) { use provider()->token_endpoint ... }
// A derived SetUp must call ProviderSuite::SetUp(), which fails the test when the provider did not start.
// The provider signs in automatically; a suite that wants another login mode defines its own
//   static void SetUpTestSuite() { start_suite(kx::test::ProviderLogin::form); }
class ProviderSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() { start_suite(ProviderLogin::automatic); }
  static void TearDownTestSuite();
  static void start_suite(ProviderLogin login);

 protected:
  void SetUp() override;
  static const TestProvider& provider() { return *provider_; }

 private:
  static std::optional<TestProvider> provider_;
  static std::string start_error_;
};

// The answer of one plain HTTP exchange.
struct HttpReply {
  long status = 0;
  std::string body;
  std::string content_type;
  std::string location;  // the Location header, absolute; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

// A form field list, encoded as application/x-www-form-urlencoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// One HTTP exchange to 127.0.0.1 or localhost (other hosts are refused), redirects not followed.
// A POST with a body sends it as application/x-www-form-urlencoded. basic_auth "id:secret" adds
// HTTP Basic credentials.
std::expected<HttpReply, std::string> http_request(const std::string& method, const std::string& url,
                                                   const std::string& body = {},
                                                   const std::vector<std::string>& headers = {},
                                                   const std::string& basic_auth = {});

// A user agent without a browser: one cookie jar, redirects followed by hand, and forms that a
// page would submit by itself (the provider's logout confirmation) posted. It only talks to
// 127.0.0.1 and localhost, and never to the address it is told to stop at.
class UserAgent {
 public:
  UserAgent();
  ~UserAgent();
  UserAgent(const UserAgent&) = delete;
  UserAgent& operator=(const UserAgent&) = delete;

  // Starts at url and goes on until the provider sends the user agent to stop_at (the same URL, or
  // it followed by a query or fragment); gives that final URL. An answer that is neither a redirect
  // nor a page with a form, or more than 20 steps, is an error naming where it stopped.
  std::expected<std::string, std::string> walk(const std::string& url, const std::string& stop_at);

  // One exchange with the cookie jar, redirects not followed; a POST body is urlencoded unless the
  // headers name another Content-Type.
  std::expected<HttpReply, std::string> request(const std::string& method, const std::string& url,
                                                const std::string& body = {},
                                                const std::vector<std::string>& headers = {});

  // The URLs requested by the last walk, in order.
  const std::vector<std::string>& visited() const { return visited_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> visited_;
};

// Gets an authorization code the way a user agent would: walks the full authorization URL through
// the provider's automatic sign-in with a fresh cookie jar and gives the URL of the final redirect
// to redirect_uri (with code, state and iss, or an error), which is never fetched.
std::expected<std::string, std::string> authorization_redirect(const std::string& authorization_url,
                                                               const std::string& redirect_uri);

// The value of one query parameter of a URL (form-decoded), or none.
std::optional<std::string> query_param(const std::string& url, const std::string& name);

}  // namespace kx::test
