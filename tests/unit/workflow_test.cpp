/*
 * Holds the workflow catalogue to a hand-written table, then tests what is built on it: new run
 * steps, configuration problems, the refresh of the configure step and the token expectations. The
 * table is the independent side of the comparison, so a change to a workflow's steps, settings,
 * methods or required fields has to be made there too. Tests that need a run start from
 * full_config, break what the case is about, and pass the result through run_of.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_io.hpp"
#include "sample_runs.hpp"
#include "steps/workflow.hpp"

namespace kx {
namespace {

// One expected step, with key and kind as wire names rather than enum values, so a renamed wire
// name fails the test even when the enum is untouched. The rows are filled by position, so the
// order of the fields matters.
struct StepRow {
  std::string_view title;
  std::string_view key;
  std::string_view kind;
  bool optional;
};

// One expected workflow. The order inside each vector is part of the expectation: steps run in it,
// problems are reported in the order of required, and the JSON lists follow it.
struct CatalogueRow {
  WorkflowId id;
  std::string_view label;
  std::string_view note;
  std::vector<StepRow> steps;
  std::vector<std::string_view> settings;
  std::vector<std::string_view> auth_methods;
  std::vector<std::string_view> required;
};

// The tables as the page and the store rely on them, written out by wire name.
const std::vector<CatalogueRow>& catalogue_rows() {
  // Built once on first use and shared by reference. It is const, so no test can change what a
  // later one compares with. The string views point at literals, which live as long as the
  // program.
  static const std::vector<CatalogueRow> rows = {
      {WorkflowId::authorization_code,
       "Authorization code",
       "code",
       {{"Configure", "configure", "discovery", false},
        {"Request authorization", "authorize", "sign_in", false},
        {"Exchange code for tokens", "token", "tokens", false},
        {"Request userinfo", "userinfo", "userinfo", false},
        {"Refresh tokens", "refresh", "tokens", true},
        {"Log out", "logout", "logout", true}},
       {"client_id", "scope", "client_auth", "extra_token", "redirect_uri", "post_logout_redirect_uri", "pkce",
        "extra_authorize"},
       {"none", "client_secret_basic", "client_secret_post", "private_key_jwt"},
       {"authorization_endpoint", "token_endpoint", "client_id", "redirect_uri"}},
      {WorkflowId::jwt_bearer,
       "S2S (JWT bearer)",
       "S2S",
       {{"Configure", "configure", "discovery", false},
        {"Sign assertion", "assertion", "signing", false},
        {"Exchange assertion for tokens", "token", "tokens", false}},
       {"client_id", "scope", "client_auth", "extra_token", "assertion"},
       {"none", "client_secret_basic", "client_secret_post", "private_key_jwt"},
       {"token_endpoint"}},
      {WorkflowId::client_credentials,
       "M2M (client credentials)",
       "M2M",
       {{"Configure", "configure", "discovery", false}, {"Request token", "token", "tokens", false}},
       {"client_id", "scope", "client_auth", "extra_token"},
       {"client_secret_post", "client_secret_basic", "private_key_jwt"},
       {"token_endpoint", "client_id"}},
  };
  return rows;
}

TEST(WorkflowCatalogue, TablesOfEachWorkflow) {
  for (const CatalogueRow& row : catalogue_rows()) {
    SCOPED_TRACE(std::string(row.label));
    const Workflow& w = workflow_for(row.id);
    EXPECT_EQ(w.id(), row.id);
    EXPECT_EQ(w.label(), row.label);
    EXPECT_EQ(w.note(), row.note);

    // A fatal assertion, because the loop below indexes both lists by the same i and would run
    // past the shorter one if the sizes differed.
    ASSERT_EQ(w.steps().size(), row.steps.size());
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(w.steps()[i].title, row.steps[i].title);
      EXPECT_EQ(wire_name(w.steps()[i].key), row.steps[i].key);
      EXPECT_EQ(wire_name(w.steps()[i].kind), row.steps[i].kind);
      EXPECT_EQ(w.steps()[i].optional, row.steps[i].optional);
    }

    // Enum values are turned into wire names first, so both sides are lists of text. Comparing
    // whole vectors checks order, length and duplicates in one go.
    std::vector<std::string_view> settings, methods, required;
    for (SettingKey k : w.settings()) settings.push_back(wire_name(k));
    for (ClientAuth m : w.auth_methods()) methods.push_back(wire_name(m));
    for (std::string_view r : w.required()) required.push_back(r);
    EXPECT_EQ(settings, row.settings);
    EXPECT_EQ(methods, row.auth_methods);
    EXPECT_EQ(required, row.required);
  }
}

TEST(WorkflowCatalogue, OneInstancePerIdInCatalogueOrder) {
  auto all = all_workflows();
  ASSERT_EQ(all.size(), 3u);
  // Compares addresses, not contents: the list must hand out the very objects that workflow_for
  // returns.
  EXPECT_EQ(all[0], &workflow_for(WorkflowId::authorization_code));
  EXPECT_EQ(all[1], &workflow_for(WorkflowId::jwt_bearer));
  EXPECT_EQ(all[2], &workflow_for(WorkflowId::client_credentials));
  // The same object every time: the catalogue is stateless and shared.
  EXPECT_EQ(&workflow_for(WorkflowId::jwt_bearer), &workflow_for(WorkflowId::jwt_bearer));
}

TEST(WorkflowCatalogue, EveryRequiredNameIsARunConfigField) {
  RunConfig filled;
  // Every endpoint gets some text, so an empty answer from config_field can only mean that the
  // name is not known to it. Such a name in a required list would be reported as empty for every
  // configuration, however complete.
  filled.endpoints = {"i", "a", "t", "u", "j", "e"};
  filled.client.client_id = "c";
  filled.client.redirect_uri = "r";
  for (const Workflow* w : all_workflows())
    for (std::string_view name : w->required()) EXPECT_FALSE(config_field(filled, name).empty()) << name;
}

TEST(WorkflowCatalogue, CatalogueJsonByteForByte) {
  // The answer of list_workflows, keys in their order, built from the table above.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  // ordered_json keeps keys in the order they are inserted, where plain nlohmann::json would sort
  // them. The order of the pairs below is therefore the order expected from the writer.
  for (const CatalogueRow& row : catalogue_rows()) {
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const StepRow& step : row.steps)
      steps.push_back({{"key", step.key}, {"title", step.title}, {"optional", step.optional}, {"kind", step.kind}});
    expected.push_back({{"id", wire_name(row.id)},
                        {"label", row.label},
                        {"note", row.note},
                        {"steps", steps},
                        {"settings", row.settings},
                        {"auth_methods", row.auth_methods},
                        {"required", row.required}});
  }
  // dump() without an indent adds no white space, so workflows_to_json must produce compact JSON
  // as well. Comparing text rather than parsed values is what catches a changed key order.
  EXPECT_EQ(workflows_to_json(), expected.dump());
}

TEST(WorkflowCatalogue, OneEntryWrittenInsideALargerDocument) {
  // The entry is a value of its own: it takes its place after a key and a comma like any other.
  JsonWriter w(false);
  w.begin_object();
  w.key("before");
  w.uint(1);
  w.key("entry");
  write_workflow_info(w, workflow_for(WorkflowId::client_credentials));
  w.end_object();
  // parse throws on a missing or doubled comma, so a wrong separator around the nested entry fails
  // here, before any value is looked at.
  auto doc = nlohmann::json::parse(w.take());
  EXPECT_EQ(doc["before"], 1);
  EXPECT_EQ(doc["entry"]["id"], "client_credentials");
  EXPECT_EQ(doc["entry"]["steps"].size(), 2u);
}

TEST(NewRunSteps, OnePendingEmptyStepPerRow) {
  for (const CatalogueRow& row : catalogue_rows()) {
    SCOPED_TRACE(std::string(row.label));
    // Only key, title and optional come from the row. Everything else keeps the value of a
    // default-constructed Step, so equality also fails if new_run_steps fills in anything more.
    // The kind of the row is not carried over to the step.
    std::vector<kx::Step> want;
    for (const StepRow& r : row.steps) {
      kx::Step s;
      s.key = *from_wire_name<StepKey>(r.key);
      s.title = std::string(r.title);
      s.optional = r.optional;
      want.push_back(s);
    }
    EXPECT_EQ(new_run_steps(row.id), want);
  }
}

// Every field a workflow may require, with a method every workflow allows.
RunConfig full_config() {
  RunConfig c = test::complete_config();
  // client_secret_basic is in the auth_methods of all three rows. A test that keeps it can
  // therefore swap workflows without picking up a problem about the method.
  c.client.client_auth = ClientAuth::client_secret_basic;
  return c;
}

TEST(ConfigField, TheTenNamesAndNothingElse) {
  RunConfig c = full_config();
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  for (const Case& k : std::vector<Case>{
           {"issuer", "https://idp.example"},
           {"authorization_endpoint", "https://idp.example/authorize"},
           {"token_endpoint", "https://idp.example/token"},
           {"userinfo_endpoint", "https://idp.example/userinfo"},
           {"jwks_uri", "https://idp.example/jwks"},
           {"end_session_endpoint", "https://idp.example/logout"},
           {"client_id", "client-1"},
           {"redirect_uri", "https://app.example/cb"},
           {"post_logout_redirect_uri", "https://app.example/bye"},
           {"scope", "openid profile"},
       })
    EXPECT_EQ(config_field(c, k.name), k.expected) << k.name;

  // These fields are given values so that the empty answers below prove the names are not served,
  // rather than that the fields happened to be blank. The list also shows that a name must match
  // exactly: "Issuer" and "issuer " with a trailing space both find nothing.
  c.client.assertion_header = "h";
  c.client.assertion_claims = "c";
  c.ignore_validation = true;
  for (std::string_view other : {"ignore_validation", "client_auth", "assertion_header", "assertion_claims",
                                 "extra_token", "", "Issuer", "issuer ", "endpoints"})
    EXPECT_EQ(config_field(c, other), "") << other;
}

TEST(ConfigProblems, RequiredFieldsThatAreBlank) {
  struct Case {
    std::string label;
    WorkflowId id;
    // A plain function pointer is enough because the lambdas capture nothing. Each one edits a
    // fresh full_config, so a case states only how it differs from a complete configuration.
    void (*change)(RunConfig&);
    std::vector<std::string> expected;
  };
  // Problems come in the order of the workflow's required list, with the one about the method
  // last. A default RunConfig has the method none, which is why resetting it adds a method problem
  // under client credentials but not under authorization code, where none is allowed.
  const std::vector<Case> cases = {
      {"complete code config", WorkflowId::authorization_code, [](RunConfig&) {}, {}},
      {"every code field empty", WorkflowId::authorization_code, [](RunConfig& c) { c = RunConfig{}; },
       {"authorization_endpoint is empty", "token_endpoint is empty", "client_id is empty", "redirect_uri is empty"}},
      {"unicode space only is blank", WorkflowId::authorization_code,
       [](RunConfig& c) { c.client.redirect_uri = "\xE3\x80\x80\t\xC2\xA0"; }, {"redirect_uri is empty"}},
      {"a visible character with spaces is not blank", WorkflowId::authorization_code,
       [](RunConfig& c) { c.client.client_id = "  x  "; }, {}},
      {"fields a workflow does not require are not checked", WorkflowId::authorization_code,
       [](RunConfig& c) { c.endpoints.userinfo_endpoint.clear(); c.client.scope.clear(); }, {}},
      {"none is allowed under authorization code", WorkflowId::authorization_code,
       [](RunConfig& c) { c.client.client_auth = ClientAuth::none; }, {}},
      {"jwt bearer needs only a token endpoint", WorkflowId::jwt_bearer,
       [](RunConfig& c) { c = RunConfig{}; c.client.client_auth = ClientAuth::none; }, {"token_endpoint is empty"}},
      {"complete client credentials", WorkflowId::client_credentials, [](RunConfig&) {}, {}},
      {"client credentials: blank endpoint, then the method", WorkflowId::client_credentials,
       [](RunConfig& c) {
         // Three spaces count as blank just like an empty string. Breaking the method as well
         // shows that the check does not stop at the first problem.
         c.endpoints.token_endpoint = "   ";
         c.client.client_auth = ClientAuth::none;
       },
       {"token_endpoint is empty", "client authentication \"none\" is not one this workflow allows"}},
      {"client credentials: everything missing", WorkflowId::client_credentials,
       [](RunConfig& c) { c = RunConfig{}; },
       {"token_endpoint is empty", "client_id is empty",
        "client authentication \"none\" is not one this workflow allows"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    RunConfig c = full_config();
    k.change(c);
    EXPECT_EQ(workflow_for(k.id).config_problems(c), k.expected);
  }
}

TEST(ConfigProblems, EveryAllowedMethodPassesAndNoOtherDoes) {
  for (const CatalogueRow& row : catalogue_rows()) {
    for (ClientAuth m : {ClientAuth::none, ClientAuth::client_secret_basic, ClientAuth::client_secret_post,
                         ClientAuth::private_key_jwt}) {
      RunConfig c = full_config();
      c.client.client_auth = m;
      // Whether a method is allowed is read from the table, not from the workflow under test, so
      // the two cannot agree by sharing a mistake. Of the twelve pairs only client credentials
      // with none is refused.
      const bool allowed =
          std::find(row.auth_methods.begin(), row.auth_methods.end(), wire_name(m)) != row.auth_methods.end();
      std::vector<std::string> want;
      if (!allowed)
        want.push_back("client authentication \"" + std::string(wire_name(m)) + "\" is not one this workflow allows");
      EXPECT_EQ(workflow_for(row.id).config_problems(c), want) << row.label << " / " << wire_name(m);
    }
  }
}

TEST(ConfigProblems, EmptyRequiredFieldsUsesTheGivenNamesInOrder) {
  RunConfig c;
  c.endpoints.issuer = "x";
  // The names are deliberately not in catalogue order, since the result must follow the caller's
  // list. issuer has text and drops out, which leaves three problems from four names.
  std::vector<std::string_view> names = {"scope", "issuer", "jwks_uri", "not_a_field"};
  // A name outside the record has no text, so it counts as blank.
  EXPECT_EQ(empty_required_fields(names, c),
            (std::vector<std::string>{"scope is empty", "jwks_uri is empty", "not_a_field is empty"}));
  EXPECT_TRUE(empty_required_fields({}, c).empty());
}

TEST(Checks, ConstructorsAndIgnoredChecks) {
  EXPECT_EQ(check("state matches", true, "ok"), (Check{"state matches", CheckStatus::pass, "ok"}));
  EXPECT_EQ(check("state matches", false, ""), (Check{"state matches", CheckStatus::fail, ""}));
  EXPECT_EQ(warn_check("w", "d"), (Check{"w", CheckStatus::warn, "d"}));
  EXPECT_TRUE(ignored_checks({}).empty());
  // Each problem becomes its own warning under the same fixed name, with the problem text as the
  // detail and the order kept.
  EXPECT_EQ(ignored_checks({"a is empty", "b is empty"}),
            (std::vector<Check>{{"validation ignored", CheckStatus::warn, "a is empty"},
                                {"validation ignored", CheckStatus::warn, "b is empty"}}));
}

// Makes a run with the steps of its workflow and the given configuration. In every catalogue row
// the first step is configure, which the tests below rely on when they use steps[0].
kx::Run run_of(WorkflowId id, RunConfig config) {
  kx::Run r;
  r.workflow = id;
  r.config = std::move(config);
  r.steps = new_run_steps(id);
  return r;
}

TEST(RefreshConfigureStep, StatusChecksAndErrorByCase) {
  struct Case {
    std::string label;
    bool problems;
    bool ignore;
    StepStatus before;
    StepStatus after;
    bool error_kept;
    std::size_t checks;
  };
  // Two outcomes are covered. With no problems, or with problems ignored, the step becomes ok and
  // loses its error, whatever its status was. With problems that count, ok falls back to pending,
  // failed stays failed and the error is kept.
  const std::vector<Case> cases = {
      {"no problems, pending", false, false, StepStatus::pending, StepStatus::ok, false, 0},
      {"no problems, failed discovery is settled", false, false, StepStatus::failed, StepStatus::ok, false, 0},
      {"no problems, ignoring", false, true, StepStatus::pending, StepStatus::ok, false, 0},
      {"problems ignored, pending", true, true, StepStatus::pending, StepStatus::ok, false, 2},
      {"problems ignored, failed", true, true, StepStatus::failed, StepStatus::ok, false, 2},
      {"problems, pending", true, false, StepStatus::pending, StepStatus::pending, true, 0},
      {"problems, ok falls back", true, false, StepStatus::ok, StepStatus::pending, true, 0},
      {"problems, failed stays failed", true, false, StepStatus::failed, StepStatus::failed, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    RunConfig config = full_config();
    if (k.problems) {
      // Both fields are required by the authorization code workflow, so this makes exactly two
      // problems, token_endpoint before client_id. That is where the count of 2 in the table and
      // the order of the checks below come from.
      config.endpoints.token_endpoint.clear();
      config.client.client_id.clear();
    }
    config.ignore_validation = k.ignore;
    kx::Run run = run_of(WorkflowId::authorization_code, config);
    // A reference into run.steps, read again after the call. It stays valid only as long as
    // refresh_configure_step changes the step in place and does not grow or replace the vector.
    kx::Step& configure = run.steps[0];
    configure.status = k.before;
    // Old values are planted to show what survives: the summary must stay, the error depends on
    // the case, and the old failed check must go in every case, even when no new check takes its
    // place.
    configure.summary = "discovered 12 values";
    configure.error = "could not fetch";
    configure.checks = {Check{"issuer matches", CheckStatus::fail, "old"}};
    const std::vector<kx::Step> others(run.steps.begin() + 1, run.steps.end());

    refresh_configure_step(run);

    EXPECT_EQ(configure.status, k.after);
    EXPECT_EQ(configure.summary, "discovered 12 values");
    if (k.error_kept) EXPECT_EQ(configure.error, "could not fetch");
    else EXPECT_FALSE(configure.error);
    // Fatal on a mismatch, so the indexing below never reaches past the end of the checks.
    ASSERT_EQ(configure.checks.size(), k.checks);
    if (k.checks == 2) {
      EXPECT_EQ(configure.checks[0], (Check{"validation ignored", CheckStatus::warn, "token_endpoint is empty"}));
      EXPECT_EQ(configure.checks[1], (Check{"validation ignored", CheckStatus::warn, "client_id is empty"}));
    }
    EXPECT_EQ(std::vector<kx::Step>(run.steps.begin() + 1, run.steps.end()), others);
  }
}

TEST(RefreshConfigureStep, UsesTheRunsOwnWorkflow) {
  // The same configuration settles a code run and leaves a client-credentials run waiting.
  RunConfig config = full_config();
  // none is allowed under authorization code but not under client credentials, so only the
  // workflow stored in the run can make the two results differ.
  config.client.client_auth = ClientAuth::none;
  kx::Run code = run_of(WorkflowId::authorization_code, config);
  kx::Run m2m = run_of(WorkflowId::client_credentials, config);
  refresh_configure_step(code);
  refresh_configure_step(m2m);
  EXPECT_EQ(code.steps[0].status, StepStatus::ok);
  EXPECT_EQ(m2m.steps[0].status, StepStatus::pending);

  // The problem itself remains; ignoring it settles the step and records the problem as a warning.
  // This also shows that a second refresh works from the current configuration.
  m2m.config.ignore_validation = true;
  refresh_configure_step(m2m);
  EXPECT_EQ(m2m.steps[0].status, StepStatus::ok);
  EXPECT_EQ(m2m.steps[0].checks,
            (std::vector<Check>{{"validation ignored", CheckStatus::warn,
                                 "client authentication \"none\" is not one this workflow allows"}}));
}

TEST(RefreshConfigureStep, OnlyTheFirstConfigureStepChanges) {
  kx::Run run = run_of(WorkflowId::client_credentials, full_config());
  // Copied before the refresh, so it is still pending and serves as the expected value afterwards.
  // The workflow has two steps of its own, which puts the added one at index 2.
  kx::Step second = run.steps[0];
  second.summary = "a second one";
  run.steps.push_back(second);
  refresh_configure_step(run);
  EXPECT_EQ(run.steps[0].status, StepStatus::ok);
  EXPECT_EQ(run.steps[2], second);
}

TEST(RefreshConfigureStep, RunWithoutConfigureStepIsUnchanged) {
  RunConfig config;
  // With validation ignored, a configure step would be settled as ok. The step now in front is
  // authorize, marked failed with an error, so a refresh that picked the first step by position
  // instead of by key would change it and break the equality.
  config.ignore_validation = true;
  kx::Run run = run_of(WorkflowId::authorization_code, config);
  run.steps.erase(run.steps.begin());
  run.steps[0].status = StepStatus::failed;
  run.steps[0].error = "x";
  const kx::Run before = run;
  refresh_configure_step(run);
  EXPECT_EQ(run, before);

  // With no steps at all the call must return without touching a first element.
  run.steps.clear();
  refresh_configure_step(run);
  EXPECT_TRUE(run.steps.empty());
}

TEST(TokenExpectations, PerWorkflowAndStep) {
  kx::Run run;
  // The same run, nonce included, is given to all three workflows, so a missing nonce below is the
  // choice of the workflow or step and not a gap in the data.
  run.values.nonce = "n-0S6_WzA2Mj";
  const auto& code = workflow_for(WorkflowId::authorization_code);
  EXPECT_EQ(code.token_expectations(StepKey::token, run).nonce, "n-0S6_WzA2Mj");
  EXPECT_TRUE(code.token_expectations(StepKey::token, run).refresh_token_allowed);
  // The nonce is expected only at the token step of this workflow. Even refresh, which also yields
  // tokens, must not ask for it, while a refresh token stays allowed at each of these steps.
  for (StepKey other : {StepKey::refresh, StepKey::configure, StepKey::authorize, StepKey::userinfo,
                        StepKey::logout, StepKey::assertion}) {
    EXPECT_FALSE(code.token_expectations(other, run).nonce) << wire_name(other);
    EXPECT_TRUE(code.token_expectations(other, run).refresh_token_allowed);
  }

  const auto& s2s = workflow_for(WorkflowId::jwt_bearer);
  EXPECT_FALSE(s2s.token_expectations(StepKey::token, run).nonce);
  EXPECT_TRUE(s2s.token_expectations(StepKey::token, run).refresh_token_allowed);

  const auto& m2m = workflow_for(WorkflowId::client_credentials);
  EXPECT_FALSE(m2m.token_expectations(StepKey::token, run).nonce);
  // The one workflow here whose token step does not allow a refresh token.
  EXPECT_FALSE(m2m.token_expectations(StepKey::token, run).refresh_token_allowed);
}

}  // namespace
}  // namespace kx
