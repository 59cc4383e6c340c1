// The sign-in engine end to end against a real OpenID provider on 127.0.0.1: the step driver
// sends what the workflows build, the provider answers, and the runs record it.
#include <gtest/gtest.h>

#include "util/runtime.hpp"
#include "app/state.hpp"
#include "model/json_io.hpp"
#include "protocol/discovery.hpp"
#include "protocol/requests.hpp"
#include "protocol/url.hpp"
#include "commands/driver.hpp"
#include "steps/workflow.hpp"
#include "error_of.hpp"
#include "scoped_variable.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::error_of;

// gtest builds a fresh fixture for each test, so no project, run or secret passes from one test to
// the next. The helpers follow the app's own path: project_for fills the store and the secrets,
// new_run creates a live run, and send drives one step of it through send_step.
class EngineE2E : public test::ProviderSuite {
 protected:
  test::TempDir dir{"kx-e2e-"};
  // The members depend on their order: the store opens inside dir, so dir has to be built first,
  // and as members are destroyed in reverse, the runtime and the state are gone before the
  // directory is.
  AppState state{ProjectStore::open(dir.path()).value()};
  Runtime runtime{2, 4};

  const test::ProviderInfo& op() { return provider().info(); }

  // A project pointed at the provider, with one setup of the workflow, for the client given.
  std::pair<std::string, std::string> project_for(const test::ProviderClient& client, WorkflowId workflow,
                                                  ClientAuth auth, std::string scope = "") {
    Project p = state.with_store([](ProjectStore& s) { return s.create_project("Provider"); }).value();
    // Endpoints is filled by position with plain URLs, so two swapped arguments would still
    // compile; the order is issuer, authorization, token, userinfo, key set, end session.
    Endpoints e{op().issuer, op().authorization_endpoint, op().token_endpoint, op().userinfo_endpoint, op().jwks_uri,
                op().end_session_endpoint};
    EXPECT_TRUE(state.with_store([&](ProjectStore& s) { return s.update_project_config(p.id, op().discovery_url, e); }));
    ClientSettings settings = p.settings;
    settings.client_id = client.client_id;
    settings.redirect_uri = client.redirect_uri;
    settings.post_logout_redirect_uri = client.post_logout_redirect_uri;
    settings.client_auth = auth;
    settings.scope = scope;
    EXPECT_TRUE(state.with_store([&](ProjectStore& s) { return s.update_project_settings(p.id, settings); }));
    p = state.with_store([&](ProjectStore& s) { return s.create_setup(p.id, "", workflow); }).value();
    std::string setup = p.setups.back().id;
    // The setup takes the project's method, also where its workflow would override it.
    EXPECT_TRUE(state.with_store([&](ProjectStore& s) {
      ClientOverrides o;
      return s.update_setup_overrides(setup, o);
    }));
    if (!client.client_secret.empty()) {
      EXPECT_TRUE(state.with_secrets([&](SecretStore& s) {
        s.set_client_secret({HolderKind::project, p.id}, client.client_secret);
      }));
    }
    return {p.id, setup};
  }

  kx::Run new_run(const std::string& setup) {
    return state.with_store([&](ProjectStore& s) { return s.create_run(setup); }).value();
  }

  // Two kinds of failure come back in different places. An error in the Result means that the
  // command was refused; a step that was tried and failed comes back as a value, with
  // StepStatus::failed in the run. Tests therefore check the Result first and the step's status
  // after it. Without an edited request the step sends what its workflow builds.
  Result<kx::Run> send(const std::string& run_id, StepKey step, std::optional<HttpRequest> edited = std::nullopt) {
    return runtime.run_blocking_task(send_step(state, run_id, step, std::move(edited)));
  }

  std::string run_file(const kx::Run& run) {
    return test::slurp(dir / "runs" / run.project_id / (run.id + ".json"));
  }

  // Puts a code into the run as the sign-in step would, after walking the authorization request.
  void sign_in_without_browser(const std::string& run_id) {
    // The function is void because gtest's ASSERT macros return from the function they stand in. A
    // failed one ends this helper only, and the calling test goes on with its next line.
    kx::Run run = state.with_store([&](ProjectStore& s) { return s.get_live_run(run_id); }).value();
    StepRequest built = workflow_for(run.workflow).build_request(StepKey::authorize, run);
    ASSERT_TRUE(std::holds_alternative<StepRequest::Ready>(built.state));
    std::string url = url_with_params(std::get<StepRequest::Ready>(built.state).request).value();
    auto redirect = test::authorization_redirect(url, run.config.client.redirect_uri);
    ASSERT_TRUE(redirect) << redirect.error();
    auto code = test::query_param(*redirect, "code");
    ASSERT_TRUE(code) << *redirect;
    // run is a copy taken from the store, so both artifacts count only once save_run has put it
    // back. Until then the token step answers "waits for the code from step 2".
    run.artifacts.redirect_url = *redirect;
    run.artifacts.code = *code;
    ASSERT_TRUE(state.with_store([&](ProjectStore& s) { return s.save_run(run); }));
  }
};

struct ClientCase {
  const char* name;
  ClientAuth auth;
  std::string shown_header;  // the Authorization header as the hop shows it, or empty
  std::string shown_body;    // the hop's body
};

TEST_F(EngineE2E, ClientCredentialsWithEachClientAuthentication) {
  auto enc = [](std::string s) { return form_urlencode(s); };
  // The angle quotes mark a placeholder that the record shows where the secret stood. Their
  // literal is closed right after \xB9 because a hex escape takes in every hex digit that follows:
  // the c of "client" is one, and joined up it would be read as \xB9c.
  const ClientCase cases[] = {
      {"client_secret_post", ClientAuth::client_secret_post, "",
       "grant_type=client_credentials&client_id=" + enc(op().post.client_id) + "&client_secret=" +
           enc("\xE2\x80\xB9" "client secret\xE2\x80\xBA")},
      {"client_secret_basic", ClientAuth::client_secret_basic, "\xE2\x80\xB9" "client id and secret\xE2\x80\xBA",
       "grant_type=client_credentials"},
      {"private_key_jwt", ClientAuth::private_key_jwt, "",
       "grant_type=client_credentials&client_id=" + enc(op().private_key_jwt.client_id) +
           "&client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer&client_assertion=" +
           enc("\xE2\x80\xB9" "client assertion, signed when sent\xE2\x80\xBA")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProviderClient& client = c.auth == ClientAuth::client_secret_post   ? op().post
                                         : c.auth == ClientAuth::client_secret_basic ? op().basic
                                                                                      : op().private_key_jwt;
    // Each pass makes a project of its own in the shared store, so the wrong secret set at the end
    // of one pass cannot reach the next.
    auto [project, setup] = project_for(client, WorkflowId::client_credentials, c.auth);
    if (c.auth == ClientAuth::private_key_jwt) {
      // The key is held for the setup here, while JwtBearerSignsTheAssertionThenExchangesIt holds
      // its key for the project, so the two tests cover both holders.
      ASSERT_TRUE(state.with_secrets([&](SecretStore& s) {
        return s.set_private_key({HolderKind::setup, setup}, op().private_key_jwt_keys.at("RS256").private_key_pem);
      }));
    }
    kx::Run run = new_run(setup);
    auto sent = send(run.id, StepKey::token);
    ASSERT_TRUE(sent) << sent.error().message;
    const kx::Step& step = sent->steps[1];
    EXPECT_EQ(step.status, StepStatus::ok) << step.summary << " / " << step.error.value_or("");
    // The time taken stands in the middle of the summary, as in "200 in 12 ms: access_token", so
    // only its two ends can be compared.
    EXPECT_TRUE(step.summary.starts_with("200 in ")) << step.summary;
    EXPECT_TRUE(step.summary.ends_with(" ms: access_token")) << step.summary;
    // This grant brings no ID token, so the key set is not fetched and the token request is the
    // only hop. The code flow below has two.
    ASSERT_EQ(step.hops.size(), 1u);
    const Hop& hop = step.hops[0];
    EXPECT_EQ(hop.lane, Lane::back);
    EXPECT_EQ(hop.kind, "token");
    EXPECT_EQ(hop.method, "POST");
    EXPECT_EQ(hop.url, op().token_endpoint);
    EXPECT_EQ(hop.status, 200);
    // The 200 above shows that the real credentials went out; the hop holds the placeholder
    // instead, so what is sent and what is recorded are different texts.
    EXPECT_EQ(hop.body, c.shown_body);
    std::vector<HeaderPair> headers;
    if (!c.shown_header.empty()) headers.push_back({"Authorization", c.shown_header});
    headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    EXPECT_EQ(hop.request_headers, headers);
    // The tokens are in the live run; the run file holds no secret and no token.
    kx::Run live = state.with_store([&](ProjectStore& s) { return s.get_live_run(run.id); }).value();
    ASSERT_TRUE(live.artifacts.tokens && (*live.artifacts.tokens)["access_token"].is_string());
    std::string access_token = (*live.artifacts.tokens)["access_token"];
    std::string file = run_file(run);
    EXPECT_EQ(file.find(access_token), std::string::npos);
    // Searching for an empty text finds it at position 0, never npos, so a client without a secret
    // would fail this check if it were not left out.
    if (!client.client_secret.empty()) {
      EXPECT_EQ(file.find(client.client_secret), std::string::npos);
    }

    // A wrong secret gives the provider's error as the step's failure text.
    if (!client.client_secret.empty()) {
      ASSERT_TRUE(state.with_secrets([&](SecretStore& s) {
        s.set_client_secret({HolderKind::project, project}, "not-the-secret");
      }));
      // The same run and step are sent again with only the stored secret changed. That the
      // provider now refuses shows that the secret is looked up at sending, not fixed when the run
      // was created, and the new outcome takes the place of the old in steps[1].
      auto refused = send(run.id, StepKey::token);
      ASSERT_TRUE(refused) << refused.error().message;
      EXPECT_EQ(refused->steps[1].status, StepStatus::failed);
      EXPECT_EQ(refused->steps[1].summary, "401 from the token endpoint");
      EXPECT_EQ(refused->steps[1].error, std::optional<std::string>("401 invalid_client: client authentication failed"));
    }
  }
}

TEST_F(EngineE2E, ASecretThatIsNotEnteredIsRecordedAsNotSent) {
  auto [project, setup] = project_for(op().post, WorkflowId::client_credentials, ClientAuth::client_secret_post);
  ASSERT_TRUE(state.with_secrets([&](SecretStore& s) { s.set_client_secret({HolderKind::project, project}, ""); }));
  kx::Run run = new_run(setup);
  auto sent = send(run.id, StepKey::token);
  // The command itself succeeds: a missing secret is recorded as a failed step with no hops, so
  // the reason can be read in the run. In StepsThatCannotBeSentAreCommandErrorsAndChangeNothing
  // the run stays untouched instead.
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->steps[1].status, StepStatus::failed);
  EXPECT_EQ(sent->steps[1].summary, "not sent");
  EXPECT_EQ(sent->steps[1].error,
            std::optional<std::string>(
                "the client secret is not entered: it is held in memory only, so enter it on the project's page, or "
                "the setup's for one of its own (again after each start), or choose a client authentication of "
                "\"none\""));
  EXPECT_TRUE(sent->steps[1].hops.empty());
}

TEST_F(EngineE2E, JwtBearerSignsTheAssertionThenExchangesIt) {
  auto [project, setup] = project_for(op().jwt_bearer, WorkflowId::jwt_bearer, ClientAuth::client_secret_basic);
  ASSERT_TRUE(state.with_secrets([&](SecretStore& s) {
    return s.set_private_key({HolderKind::project, project}, op().jwt_bearer_keys.at("RS256").private_key_pem);
  }));
  kx::Run run = new_run(setup);
  // The token step needs the assertion that the step before it leaves in the artifacts. Sent too
  // early it is refused as a command, and "step 2" in the message is steps[1] in the code, which
  // counts from 0.
  auto early = send(run.id, StepKey::token);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), AppError(ErrorCode::InvalidInput, "waits for the assertion from step 2"));

  auto signed_run = send(run.id, StepKey::assertion);
  ASSERT_TRUE(signed_run) << signed_run.error().message;
  EXPECT_EQ(signed_run->steps[1].title, "Sign assertion");
  EXPECT_EQ(signed_run->steps[1].status, StepStatus::ok);
  EXPECT_EQ(signed_run->steps[1].summary, "signed with RS256");
  ASSERT_TRUE(signed_run->artifacts.assertion);

  auto exchanged = send(run.id, StepKey::token);
  ASSERT_TRUE(exchanged) << exchanged.error().message;
  const kx::Step& token = exchanged->steps[2];
  EXPECT_EQ(token.title, "Exchange assertion for tokens");
  EXPECT_EQ(token.status, StepStatus::ok) << token.summary << " / " << token.error.value_or("");
  ASSERT_TRUE(exchanged->artifacts.tokens);
  EXPECT_TRUE((*exchanged->artifacts.tokens)["access_token"].is_string());
  // The hop shows the assertion's parameter masked.
  EXPECT_EQ(run_file(run).find(*signed_run->artifacts.assertion), std::string::npos);
}

TEST_F(EngineE2E, CodeFlowTokenUserinfoAndRefreshOnceACodeIsThere) {
  for (const auto& [alg, client] : op().id_token_clients) {
    SCOPED_TRACE(alg);
    // offline_access is the OpenID scope that asks for a refresh token, which the refresh step at
    // the end depends on.
    auto [project, setup] = project_for(client, WorkflowId::authorization_code, ClientAuth::client_secret_basic,
                                        "openid offline_access");
    kx::Run run = new_run(setup);
    auto waiting = send(run.id, StepKey::token);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), AppError(ErrorCode::InvalidInput, "waits for the code from step 2"));
    sign_in_without_browser(run.id);

    auto tokens = send(run.id, StepKey::token);
    ASSERT_TRUE(tokens) << tokens.error().message;
    const kx::Step& token = tokens->steps[2];
    EXPECT_EQ(token.status, StepStatus::ok) << token.summary << " / " << token.error.value_or("");
    // The token response carries an ID token, so the step fetches the provider's key set to check
    // its signature, and that request is recorded as a second hop.
    ASSERT_EQ(token.hops.size(), 2u);
    EXPECT_EQ(token.hops[1].kind, "keys");
    EXPECT_EQ(token.hops[1].url, op().jwks_uri);
    EXPECT_EQ(token.hops[0].at, token.hops[1].at);
    std::vector<std::string> names;
    for (const auto& c : token.checks) {
      names.push_back(c.name);
      EXPECT_EQ(c.status, CheckStatus::pass) << c.name << ": " << c.detail;
    }
    // Comparing the names as a list catches a check that was dropped, added or moved, which the
    // loop over the statuses would not show.
    EXPECT_EQ(names, (std::vector<std::string>{"ID token signature", "iss is the issuer", "aud contains the client",
                                               "exp is in the future", "iat is not in the future", "nonce matches",
                                               "at_hash matches the access token"}));
    EXPECT_EQ(token.checks[0].detail, alg + ", kid " + op().id_token_kids.at(alg));
    ASSERT_TRUE(tokens->artifacts.id_token_claims);
    EXPECT_EQ((*tokens->artifacts.id_token_claims)["sub"], op().account_sub);

    auto userinfo = send(run.id, StepKey::userinfo);
    ASSERT_TRUE(userinfo) << userinfo.error().message;
    const kx::Step& u = userinfo->steps[3];
    EXPECT_EQ(u.status, StepStatus::ok) << u.summary << " / " << u.error.value_or("");
    ASSERT_EQ(u.checks.size(), 1u);
    EXPECT_EQ(u.checks[0], (Check{"sub is the ID token's sub", CheckStatus::pass, ""}));
    EXPECT_EQ(u.hops[0].request_headers, (std::vector<HeaderPair>{{"Authorization", "Bearer \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"}}));

    // tokens is the run as it was after the token step, and the refresh does not alter that copy.
    // So the old access token can be compared with the new one below.
    std::string first_refresh = (*tokens->artifacts.tokens)["refresh_token"];
    auto refreshed = send(run.id, StepKey::refresh);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    const kx::Step& r = refreshed->steps[4];
    EXPECT_EQ(r.status, StepStatus::ok) << r.summary << " / " << r.error.value_or("");
    EXPECT_NE((*refreshed->artifacts.tokens)["access_token"], (*tokens->artifacts.tokens)["access_token"]);
    EXPECT_TRUE((*refreshed->artifacts.tokens)["refresh_token"].is_string());
    // Nothing of it is in the run file.
    std::string file = run_file(run);
    // The last element is turned into a std::string because a braced list in a range-for needs
    // elements of one type. Here no client is left out, so each must have a secret: an empty one
    // would be found at position 0.
    for (const std::string& secret : {first_refresh, client.client_secret,
                                      (*refreshed->artifacts.tokens)["access_token"].get<std::string>()})
      EXPECT_EQ(file.find(secret), std::string::npos);
  }
}

TEST_F(EngineE2E, TheProvidersDiscoveryDocumentGivesItsEndpointsAndKeySet) {
  EXPECT_EQ(well_known_url(op().issuer + "/").value(), op().issuer + "/.well-known/openid-configuration");
  auto reply = test::http_request("GET", well_known_url(op().issuer).value());
  ASSERT_TRUE(reply);
  auto doc = parse_discovery_answer(HttpResponse{static_cast<std::uint16_t>(reply->status), 1, reply->content_type, reply->body});
  ASSERT_TRUE(doc) << doc.error();
  // These are the six values that project_for enters by hand, so the other tests run with the same
  // endpoints that discovery gives.
  EXPECT_EQ(endpoints_from_discovered(*doc),
            (Endpoints{op().issuer, op().authorization_endpoint, op().token_endpoint, op().userinfo_endpoint,
                       op().jwks_uri, op().end_session_endpoint}));
}

TEST_F(EngineE2E, AKeySetThatCannotBeFetchedShowsInTheSignatureCheck) {
  const test::ProviderClient& client = op().id_token_clients.at("RS256");
  auto [project, setup] = project_for(client, WorkflowId::authorization_code, ClientAuth::client_secret_basic, "openid");
  kx::Run run = new_run(setup);
  run.config.endpoints.jwks_uri = op().issuer + "/no-such-key-set";
  // This save has to come before the sign-in. The helper loads the live run, adds the code and
  // saves it; saving this older copy afterwards would wipe the code out.
  ASSERT_TRUE(state.with_store([&](ProjectStore& s) { return s.save_run(run); }));
  sign_in_without_browser(run.id);
  auto tokens = send(run.id, StepKey::token);
  ASSERT_TRUE(tokens) << tokens.error().message;
  const kx::Step& token = tokens->steps[2];
  EXPECT_EQ(token.status, StepStatus::failed);
  ASSERT_FALSE(token.checks.empty());
  EXPECT_EQ(token.checks[0].name, "ID token signature");
  EXPECT_EQ(token.checks[0].status, CheckStatus::fail);
  EXPECT_EQ(token.checks[0].detail, "the provider's key set could not be fetched: it answered 404");
  ASSERT_EQ(token.hops.size(), 2u);
  EXPECT_EQ(token.hops[1].status, 404);
  // The provider did issue tokens, yet one failed check is enough to fail the step. The count is
  // 1: without the keys only the signature check fails, and the checks on the claims do not fail
  // with it.
  EXPECT_TRUE(token.summary.ends_with("; 1 ID token check failed")) << token.summary;
}

// Each send here is refused with an error in the Result, and the comparison of the whole run at
// the end proves that none of them left a trace in the live one.
TEST_F(EngineE2E, StepsThatCannotBeSentAreCommandErrorsAndChangeNothing) {
  auto [project, setup] = project_for(op().post, WorkflowId::authorization_code, ClientAuth::client_secret_post, "openid");
  kx::Run run = new_run(setup);
  EXPECT_EQ(error_of(send(run.id, StepKey::configure)),
            AppError(ErrorCode::InvalidInput, "Configure fetches the well-known document with discover_run"));
  EXPECT_EQ(error_of(send(run.id, StepKey::assertion)), AppError(ErrorCode::NotFound, "this run has no step \"assertion\""));
  {
    // No browser to be found: the step is refused before the slot is claimed.
    test::TempDir nowhere;
    test::ScopedVariable chrome("KESTRELIX_CHROME", (nowhere.path() / "chrome").string());
    EXPECT_EQ(error_of(send(run.id, StepKey::authorize)),
              AppError(ErrorCode::BrowserUnavailable,
                       "KESTRELIX_CHROME points at " + (nowhere.path() / "chrome").string() + ", which does not exist"));
  }
  EXPECT_EQ(error_of(send(run.id, StepKey::refresh)), AppError(ErrorCode::InvalidInput, "waits for a refresh token from step 3"));
  EXPECT_EQ(error_of(send("nope", StepKey::token)), AppError(ErrorCode::NotFound, "no run with id nope"));
  HttpRequest bad{"GET", "not a url", {}, {}};
  EXPECT_EQ(error_of(send(run.id, StepKey::logout, bad)),
            AppError(ErrorCode::InvalidInput, "\"not a url\" is not a URL: relative URL without a base"));
  // The browser slot was never claimed by any of these.
  EXPECT_TRUE(state.claim_browser_slot());
  // A run read back from disk cannot be continued.
  AppState reopened{ProjectStore::open(dir.path()).value()};
  // send is bound to the fixture's state, so the second AppState, opened on the same directory,
  // needs a direct call of send_step. It knows the run only from its file, where secrets and
  // tokens are masked.
  auto not_live = runtime.run_blocking_task(send_step(reopened, run.id, StepKey::token, std::nullopt));
  EXPECT_EQ(error_of(not_live).code, ErrorCode::NotLive);
  EXPECT_EQ(state.with_store([&](ProjectStore& s) { return s.get_live_run(run.id); }).value(), run);
}

TEST_F(EngineE2E, AnEditedRequestIsSentAsGiven) {
  auto [project, setup] = project_for(op().post, WorkflowId::client_credentials, ClientAuth::client_secret_post);
  kx::Run run = new_run(setup);
  HttpRequest edited = post_request(op().token_endpoint);
  edited.params = {new_param("grant_type", "client_credentials"), new_param("client_id", op().post.client_id),
                   new_param("client_secret", "typed-in-clear")};
  auto sent = send(run.id, StepKey::token, edited);
  ASSERT_TRUE(sent);
  // The project holds the right secret, and the request carries a wrong one typed by hand. The 401
  // proves that the typed text went out and was not replaced by the stored secret.
  EXPECT_EQ(sent->steps[1].summary, "401 from the token endpoint");
  EXPECT_EQ(sent->steps[1].request, edited);
  // Typed in clear, it is still a secret by its name in the file.
  EXPECT_EQ(run_file(run).find("typed-in-clear"), std::string::npos);
}

// A Cookie header typed into an edited request goes to the provider as typed and stays in the live
// run, while the run file holds its cookies masked, in the request and in the hop alike.
TEST_F(EngineE2E, AnEditedRequestsCookieHeaderReachesTheRunFileMasked) {
  auto [project, setup] = project_for(op().post, WorkflowId::client_credentials, ClientAuth::client_secret_post);
  kx::Run run = new_run(setup);
  HttpRequest edited = post_request(op().token_endpoint);
  // Both values begin with the same text, so the one search for "cookie-value-" further down
  // covers them both.
  edited.headers = {new_param("Cookie", "sid=cookie-value-1; theme=cookie-value-2")};
  edited.params = {new_param("grant_type", "client_credentials"), new_param("client_id", op().post.client_id)};
  auto sent = send(run.id, StepKey::token, edited);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->steps[1].hops.size(), 1u);
  EXPECT_EQ(sent->steps[1].request->headers, edited.headers);
  EXPECT_EQ(sent->steps[1].hops[0].request_headers.at(0),
            HeaderPair("Cookie", "sid=cookie-value-1; theme=cookie-value-2"));

  const std::string file = run_file(run);
  EXPECT_EQ(file.find("cookie-value-"), std::string::npos);
  // The file is also read back through its own reader, since the search above would pass too if
  // the header were dropped. The cookies' names must survive with their values masked, as in
  // "sid=•••; theme=•••".
  auto stored = read_run_file(dir / "runs" / run.project_id / (run.id + ".json"));
  ASSERT_TRUE(stored) << stored.error().message;
  const std::string masked = "sid=\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2; theme=\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  EXPECT_EQ(stored->steps[1].request->headers, (std::vector<Param>{new_param("Cookie", masked)}));
  ASSERT_EQ(stored->steps[1].hops.size(), 1u);
  EXPECT_EQ(stored->steps[1].hops[0].request_headers,
            (std::vector<HeaderPair>{{"Cookie", masked}, {"Content-Type", "application/x-www-form-urlencoded"}}));
}

}  // namespace
}  // namespace kx
