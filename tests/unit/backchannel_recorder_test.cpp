// Recording step outcomes into a run: the verdicts, summaries, error texts and artifacts.
#include <gtest/gtest.h>

#include "model/json_io.hpp"
#include "protocol/jose.hpp"
#include "steps/backchannel_recorder.hpp"
#include "steps/workflow.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

// The steps come from the workflow, and the tests pick them by position: in the code flow token is
// 2, userinfo 3 and refresh 4; the assertion of a JWT bearer run is 1, and discovery is recorded
// in step 0. A change to a workflow's step order moves these indexes.
kx::Run run_of(WorkflowId workflow) {
  kx::Run run;
  run.id = "rAAAAAAAAAAA";
  run.project_id = "pAAAAAAAAAAA";
  run.workflow = workflow;
  run.steps = new_run_steps(workflow);
  run.config.endpoints.issuer = "https://iss";
  run.config.client.client_id = "app";
  return run;
}

// An exchange that got an answer. Status and time go into both the response and the hop, and the
// default of 7 is the "7 ms" in the summaries below. The content type is JSON for every body, so a
// "not JSON" verdict comes from the body itself.
ExchangeResult answered(std::uint16_t status, std::string body, std::uint32_t ms = 7) {
  Exchange e;
  e.response = HttpResponse{status, ms, "application/json", std::move(body)};
  e.hop.lane = Lane::back;
  e.hop.kind = "token";
  e.hop.status = status;
  e.hop.ms = ms;
  return e;
}

const TokenExpectations kCodeFlow{std::nullopt, true};
// The false is refresh_token_allowed: a refresh token in the answer then draws a warning.
const TokenExpectations kClientCredentials{std::nullopt, false};

struct TokenCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  TokenExpectations expectations;
  StepStatus want_status;
  std::string want_summary;
  std::optional<std::string> want_error;
};

TEST(Outcome, TokenAnswers) {
  // A success names the tokens received and leaves out token_type. A failure has a short summary
  // with the status and puts the reason in the error: a 400 with code and description gives "400
  // invalid_grant: code expired", while an empty 503 page leaves just "503".
  const TokenCase cases[] = {
      {"success", 200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})", kCodeFlow, StepStatus::ok,
       "200 in 7 ms: access_token, refresh_token", std::nullopt},
      {"no access token", 200, R"({"token_type":"Bearer"})", kCodeFlow, StepStatus::failed,
       "200 from the token endpoint", "200, but the answer has no access_token"},
      {"not JSON", 200, "access_token=a", kCodeFlow, StepStatus::failed, "200 from the token endpoint",
       "200, but the answer has no access_token"},
      {"error with description", 400, R"({"error":"invalid_grant","error_description":"code expired"})", kCodeFlow,
       StepStatus::failed, "400 from the token endpoint", "400 invalid_grant: code expired"},
      {"error alone", 401, R"({"error":"invalid_client"})", kCodeFlow, StepStatus::failed,
       "401 from the token endpoint", "401 invalid_client"},
      {"empty error page", 503, "", kCodeFlow, StepStatus::failed, "503 from the token endpoint", "503"},
      {"client credentials with a refresh token", 200, R"({"access_token":"a","refresh_token":"r"})",
       kClientCredentials, StepStatus::ok, "200 in 7 ms: access_token, refresh_token", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on a code flow run, the client credentials one too; only the expectations
    // passed in differ.
    kx::Run run = run_of(WorkflowId::authorization_code);
    // Tokens from an earlier answer, there to show that a failed one does not overwrite them.
    run.artifacts.tokens = Json{{"access_token", "old"}};
    ASSERT_TRUE(record_token_answer(run, StepKey::token, HttpRequest{"POST", "https://t", {}, {}},
                                    answered(c.status, c.body), std::nullopt, c.expectations, 1000));
    const kx::Step& step = run.steps[2];
    EXPECT_EQ(step.status, c.want_status);
    EXPECT_EQ(step.summary, c.want_summary);
    EXPECT_EQ(step.error, c.want_error);
    EXPECT_EQ(step.finished_at, std::optional<std::int64_t>(1000));
    EXPECT_EQ(step.hops.size(), 1u);
    ASSERT_TRUE(step.response);
    // The body is kept as it came, also when it could not be used.
    EXPECT_EQ(step.response->body, c.body);
    if (c.want_status == StepStatus::failed) {
      EXPECT_EQ((*run.artifacts.tokens)["access_token"], "old");
    }
    if (!c.expectations.refresh_token_allowed) {
      // The extra refresh token is only a warning: this row still expects the step to be ok.
      ASSERT_EQ(step.checks.size(), 1u);
      EXPECT_EQ(step.checks[0], warn_check("no refresh token for client credentials",
                                           "the answer has one; RFC 6749 \xC2\xA7" "4.4.3 says it should not"));
    }
  }
}

// The new answer is laid over the stored tokens: a2 replaces a1, and r1 stays because the answer
// has no refresh token. The claims stay as well, since no new ID token came.
TEST(Outcome, ARefreshAnswerWithoutARefreshTokenKeepsTheEarlierOne) {
  kx::Run run = run_of(WorkflowId::authorization_code);
  run.artifacts.tokens = Json{{"access_token", "a1"}, {"refresh_token", "r1"}};
  run.artifacts.id_token_claims = Json{{"sub", "x"}};
  ASSERT_TRUE(record_token_answer(run, StepKey::refresh, {}, answered(200, R"({"access_token":"a2"})"), std::nullopt,
                                  kCodeFlow, 5));
  EXPECT_EQ(*run.artifacts.tokens, (Json{{"access_token", "a2"}, {"refresh_token", "r1"}}));
  EXPECT_EQ(*run.artifacts.id_token_claims, (Json{{"sub", "x"}}));
  // The summary lists what this answer held, not the refresh token carried over from before.
  EXPECT_EQ(run.steps[4].summary, "200 in 7 ms: access_token");
}

TEST(Outcome, AnUnsentRequestAndAnIdTokenWithoutAKeySet) {
  kx::Run run = run_of(WorkflowId::authorization_code);
  // The unexpected value stands for a request that got no answer. Its text becomes the step's
  // error as it is, and there is neither a hop nor a response to store.
  ASSERT_TRUE(record_token_answer(run, StepKey::token, {}, std::unexpected(std::string("could not connect (x)")),
                                  std::nullopt, kCodeFlow, 1));
  EXPECT_EQ(run.steps[2].summary, "not sent");
  EXPECT_EQ(run.steps[2].error, std::optional<std::string>("could not connect (x)"));
  EXPECT_TRUE(run.steps[2].hops.empty());
  EXPECT_FALSE(run.steps[2].response);

  // An ID token, but no jwks_uri configured: the signature check says so.
  std::string token = "eyJhbGciOiJSUzI1NiJ9." + std::string("eyJzdWIiOiJ4In0") + ".c2ln";
  // Records the same step a second time, over the unsent result.
  ASSERT_TRUE(record_token_answer(run, StepKey::token, {},
                                  answered(200, Json{{"access_token", "a"}, {"id_token", token}}.dump()), std::nullopt,
                                  kCodeFlow, 2000));
  const kx::Step& step = run.steps[2];
  EXPECT_EQ(step.status, StepStatus::failed);
  // Fatal, because the next lines index the first check.
  ASSERT_FALSE(step.checks.empty());
  EXPECT_EQ(step.checks[0].name, "ID token signature");
  EXPECT_EQ(step.checks[0].detail, "no jwks_uri is configured, so the signature cannot be checked");
  std::size_t failed = 0;
  // Counts the failed checks from the step itself, adding one for each, so the expected summary
  // follows when a check is added or removed.
  for (const auto& c : step.checks) failed += c.status == CheckStatus::fail;
  EXPECT_EQ(step.summary, "200 in 7 ms: access_token, id_token; " + std::to_string(failed) + " ID token checks failed");
  // The claims are stored even though the step failed, so they can still be looked at.
  EXPECT_EQ((*run.artifacts.id_token_claims)["sub"], "x");
}

TEST(Outcome, UserinfoAnswers) {
  struct Case {
    std::uint16_t status;
    std::string body;
    StepStatus status_after;
    std::string summary;
    // Whether the answer takes the place of the userinfo stored before.
    bool kept;
  };
  // The subject must equal the ID token's "x": an empty object and the number 42 both fail, yet
  // their claims are kept. A JSON array is no claims object, so it is summed up like a signed
  // response: the step is ok and the earlier userinfo stays.
  const Case cases[] = {
      {200, R"({"sub":"x"})", StepStatus::ok, "200 in 7 ms: 1 claim", true},
      {200, R"({"sub":"x","name":"n"})", StepStatus::ok, "200 in 7 ms: 2 claims", true},
      {200, R"({})", StepStatus::failed, "200 in 7 ms: 0 claims", true},  // no sub: another subject
      {200, R"({"sub":42})", StepStatus::failed, "200 in 7 ms: 1 claim", true},
      {200, R"(["sub"])", StepStatus::ok, "200 in 7 ms: not JSON (a signed or encrypted userinfo response)", false},
      {200, "eyJhbGciOiJSUzI1NiJ9.e30.c2ln", StepStatus::ok,
       "200 in 7 ms: not JSON (a signed or encrypted userinfo response)", false},
      {401, R"({"error":"invalid_token"})", StepStatus::failed, "401 from the userinfo endpoint", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    kx::Run run = run_of(WorkflowId::authorization_code);
    run.artifacts.id_token_claims = Json{{"sub", "x"}};
    run.artifacts.userinfo = Json{{"earlier", true}};
    ASSERT_TRUE(record_userinfo(run, StepKey::userinfo, {}, answered(c.status, c.body), 3));
    EXPECT_EQ(run.steps[3].status, c.status_after);
    EXPECT_EQ(run.steps[3].summary, c.summary);
    Json earlier{{"earlier", true}};
    // An empty optional equals no value, so equality also proves that the earlier userinfo was not
    // cleared.
    EXPECT_EQ(run.artifacts.userinfo == earlier, !c.kept);
  }
}

TEST(Outcome, SignedAssertionsAndMissingSteps) {
  kx::Run run = run_of(WorkflowId::jwt_bearer);
  run.artifacts.assertion = "old";
  // A failed signing removes the old assertion, unlike a failed token answer, which leaves the old
  // tokens. A later step therefore cannot send an assertion that no longer belongs to the run's
  // state.
  ASSERT_TRUE(record_assertion(run, StepKey::assertion, std::unexpected(std::string("the header has no alg")), 1));
  EXPECT_EQ(run.steps[1].summary, "not signed");
  EXPECT_FALSE(run.artifacts.assertion);
  EXPECT_FALSE(run.steps[1].request);
  ASSERT_TRUE(record_assertion(run, StepKey::assertion, std::string("eyJhbGciOiJFZERTQSJ9.e30.c2ln"), 2));
  EXPECT_EQ(run.steps[1].summary, "signed with EdDSA");
  EXPECT_EQ(run.artifacts.assertion, std::optional<std::string>("eyJhbGciOiJFZERTQSJ9.e30.c2ln"));

  // A JWT bearer run has no userinfo step, so the recorder answers NotFound rather than adding
  // one.
  auto missing = record_userinfo(run, StepKey::userinfo, {}, answered(200, "{}"), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError(ErrorCode::NotFound, "this run has no step \"userinfo\""));
}

TEST(Outcome, DiscoveryOfARun) {
  kx::Run run = run_of(WorkflowId::client_credentials);
  // Set beforehand to show that a failed fetch leaves the configuration alone.
  run.config.endpoints.token_endpoint = "https://kept";
  // The address is stored without its surrounding spaces, and it is stored even though the fetch
  // fails with 404.
  ASSERT_TRUE(record_discovery(run, "  https://iss/.well-known/openid-configuration ", {}, answered(404, ""), 1));
  EXPECT_EQ(run.discovery_url, "https://iss/.well-known/openid-configuration");
  EXPECT_EQ(run.config.endpoints.token_endpoint, "https://kept");
  EXPECT_EQ(run.steps[0].status, StepStatus::failed);
  EXPECT_EQ(run.steps[0].summary, "discovery failed");
  EXPECT_EQ(run.steps[0].error, std::optional<std::string>("the provider answered 404"));

  ASSERT_TRUE(record_discovery(run, "https://iss", {},
                               answered(200, R"({"issuer":"https://iss","token_endpoint":"https://iss/t"})"), 2));
  // A successful fetch does overwrite the endpoint that was there.
  EXPECT_EQ(run.config.endpoints.token_endpoint, "https://iss/t");
  EXPECT_EQ(run.discovered, (Discovered{{"issuer", "https://iss"}, {"token_endpoint", "https://iss/t"}}));
  // Configure is then judged on the new configuration: the client id is filled, the method is not allowed.
  EXPECT_EQ(run.steps[0].summary, "well-known fetched");
  EXPECT_EQ(run.steps[0].status, StepStatus::pending);
  // The same document is recorded again with another client authentication method, and the step
  // goes from pending to ok. A successful fetch alone therefore does not finish the step; the
  // configuration has to pass as well.
  run.config.client.client_auth = ClientAuth::client_secret_post;
  ASSERT_TRUE(record_discovery(run, "https://iss", {},
                               answered(200, R"({"issuer":"https://iss","token_endpoint":"https://iss/t"})"), 3));
  EXPECT_EQ(run.steps[0].status, StepStatus::ok);
}

// An answer nested too deep for a run file is no JSON to the engine, so the run stays readable.
TEST(Outcome, AnAnswerNestedTooDeepForARunFileCountsAsNotJson) {
  // Gives that many arrays inside each other: 3 makes "[[[]]]".
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  test::TempDir dir{"kx-deep-"};
  ProjectStore store = ProjectStore::open(dir.path()).value();
  Project p = store.create_project("A").value();
  // Both sides of the last depth that passes: 125 levels are the object and 124 arrays, and still
  // count as JSON.
  for (int levels : {124, 125}) {
    SCOPED_TRACE(levels);
    kx::Run run = store.create_run(p.setups[0].id).value();
    // The answer's own levels: the object, then the nested arrays.
    std::string body = R"({"access_token":"a","deep":)" + nested(levels - 1) + "}";
    ASSERT_TRUE(record_token_answer(run, StepKey::token, {}, answered(200, body), std::nullopt, kCodeFlow, 1));
    EXPECT_EQ(run.steps[2].status, StepStatus::ok);
    ASSERT_TRUE(store.save_run(run));
    // Reading the file back is the real test, because the run adds levels of its own around the
    // answer. The limit for answers must stay far enough below the reader's.
    EXPECT_TRUE(read_run_file(dir / "runs" / p.id / (run.id + ".json"))) << "the run file no longer reads";
  }
  // A fresh run, so that empty tokens below mean nothing was stored from this answer.
  kx::Run run = store.create_run(p.setups[0].id).value();
  // One level more than the loop allowed: the object and 125 arrays make 126.
  std::string body = R"({"access_token":"a","deep":)" + nested(125) + "}";
  ASSERT_TRUE(record_token_answer(run, StepKey::token, {}, answered(200, body), std::nullopt, kCodeFlow, 1));
  EXPECT_EQ(run.steps[2].error, std::optional<std::string>("200, but the answer has no access_token"));
  EXPECT_FALSE(run.artifacts.tokens);
  // The body is stored as a string, which adds no nesting to the file, so it can be kept whole.
  EXPECT_EQ(run.steps[2].response->body, body);
  ASSERT_TRUE(store.save_run(run));
  EXPECT_TRUE(read_run_file(dir / "runs" / p.id / (run.id + ".json")));
  // Userinfo too.
  ASSERT_TRUE(record_userinfo(run, StepKey::userinfo, {}, answered(200, "{\"sub\":" + nested(125) + "}"), 1));
  EXPECT_EQ(run.steps[3].summary, "200 in 7 ms: not JSON (a signed or encrypted userinfo response)");
  ASSERT_TRUE(store.save_run(run));
  EXPECT_TRUE(read_run_file(dir / "runs" / p.id / (run.id + ".json")));
}

}  // namespace
}  // namespace kx
