/*
 * Checks how project-wide client settings, a setup's overrides and a run's edited configuration
 * are turned into one another. Resolving lays overrides over the project, diffing recovers
 * overrides from a run, and saving turns a run's values into new project settings. Table-driven
 * tests pin the exact rules for names, optional fields and parameter lists, while the tests near
 * the end push seeded random data through the same functions and check that the conversions undo
 * each other. Tests that expect particular new ids run on a fixture with predictable random bytes,
 * so there the order in which ids are drawn is part of the expected result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixed_seams.hpp"
#include "model/json_io.hpp"
#include "model/project.hpp"
#include "protocol/requests.hpp"
#include "settings/resolve.hpp"
#include "steps/workflow.hpp"
#include "util/seams.hpp"

namespace kx {
namespace {

// Random bytes count up from 0, so drawn ids are known in advance; the clock stands still.
class FixedSeams : public ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so this member is created anew each
  // time. That is why several tests can expect the same first id: a test's draws do not depend on
  // which tests ran before it.
  test::FixedSeams seams_;
};

// The id comes first, then name and value. All three are strings, so swapped arguments would still
// compile.
SharedParam sp(std::string id, std::string name, std::string value) {
  return SharedParam{std::move(id), std::move(name), std::move(value)};
}

// A parameter that differs from new_param(name, value) in its source, secret and fill fields.
// Comparing against the plain form shows whether a function strips these extras; matching one
// against a shared parameter shows that only name and value count.
Param decorated(std::string name, std::string value) {
  Param p = new_param(std::move(name), std::move(value));
  p.source = Source{"access_token", 3};
  p.secret = true;
  p.fill = Fill::client_secret;
  return p;
}

TEST(DefaultClientSettings, NewProjectValues) {
  ClientSettings want;
  want.scope = "openid profile email";
  want.client_auth = ClientAuth::none;
  want.pkce = true;
  want.assertion_header = "{\n  \"alg\": \"RS256\",\n  \"typ\": \"JWT\"\n}";
  EXPECT_EQ(default_client_settings(), want);
  // Pins the text's exact length, line breaks and two-space indents included: 1 for the brace, 1
  // for the break, 17 for the alg line, 1 for its break, 14 for the typ line, 1 for its break and
  // 1 for the closing brace make 36.
  EXPECT_EQ(kDefaultAssertionHeader.size(), 36u);
}

using NewSetup = FixedSeams;

// Trimming covers Unicode white space at both ends, not only ASCII: the third case mixes a tab and
// a newline with U+3000 and U+00A0 and still counts as blank. Inner spaces stay, as the U+2003
// between "wide" and "space" shows. The label is a fallback only, so a typed name equal to another
// workflow's label is kept as typed.
TEST_F(NewSetup, NamesTrimmedOrTakenFromTheWorkflowLabel) {
  struct Case {
    std::string wanted;
    WorkflowId workflow;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"", WorkflowId::authorization_code, "Authorization code"},
           {"   ", WorkflowId::client_credentials, "M2M (client credentials)"},
           {"\t\n\xE3\x80\x80\xC2\xA0", WorkflowId::jwt_bearer, "S2S (JWT bearer)"},
           {"  My setup  ", WorkflowId::authorization_code, "My setup"},
           {"\xE2\x80\x83wide\xE2\x80\x83space\xE2\x80\xA8", WorkflowId::jwt_bearer, "wide\xE2\x80\x83space"},
           {"Authorization code", WorkflowId::client_credentials, "Authorization code"},
           // Zero width space is not White_Space: it stays and makes the name non-blank.
           {"\xE2\x80\x8B", WorkflowId::jwt_bearer, "\xE2\x80\x8B"},
       }) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(new_setup(c.wanted, c.workflow, default_client_settings()).name, c.expected);
  }
}

TEST_F(NewSetup, IdClockAndFlags) {
  // The kx:: qualifier is needed because GoogleTest's Test class has a member named Setup, which
  // guards against misspelling SetUp. Inside a test body the bare name would find that member
  // instead of the type.
  kx::Setup s = new_setup("x", WorkflowId::jwt_bearer, default_client_settings());
  // Bytes 00 01 .. 08 in base64url.
  EXPECT_EQ(s.id, "AAECAwQFBgcI");
  EXPECT_EQ(s.workflow, WorkflowId::jwt_bearer);
  // The full value, down to the last three digits, must come straight from the fixture's clock;
  // since that clock stands still, the comparison can be exact.
  EXPECT_EQ(s.created_at, 1766329200123);
  EXPECT_EQ(s.next_run_number, 0u);
  EXPECT_FALSE(s.ignore_validation);
  EXPECT_FALSE(s.has_client_secret);
  EXPECT_FALSE(s.has_private_key);
  // Holds because the default client authentication, none, is accepted by this workflow. With
  // client_credentials the same call would have produced an override.
  EXPECT_EQ(s.overrides, ClientOverrides{});
  // Each setup draws its own id.
  EXPECT_NE(new_setup("x", WorkflowId::jwt_bearer, default_client_settings()).id, s.id);
}

// Three workflows times four authentication methods give twelve combinations. Only
// client_credentials with a project set to none needs an override, and it gets client_secret_post;
// in the other eleven the setup goes on following the project.
TEST_F(NewSetup, ClientAuthOverriddenOnlyWhenTheWorkflowRefusesIt) {
  struct Case {
    WorkflowId workflow;
    ClientAuth project;
    // Empty means the setup stores no override and keeps using the project's method, which differs
    // from storing a copy of that method.
    std::optional<ClientAuth> override_value;
  };
  std::vector<Case> cases;
  for (ClientAuth m : {ClientAuth::none, ClientAuth::client_secret_basic, ClientAuth::client_secret_post,
                       ClientAuth::private_key_jwt}) {
    cases.push_back({WorkflowId::authorization_code, m, std::nullopt});
    cases.push_back({WorkflowId::jwt_bearer, m, std::nullopt});
    cases.push_back({WorkflowId::client_credentials, m,
                     m == ClientAuth::none ? std::optional(ClientAuth::client_secret_post) : std::nullopt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(wire_name(c.workflow)) + " / " + std::string(wire_name(c.project)));
    ClientSettings project = default_client_settings();
    project.client_auth = c.project;
    kx::Setup s = new_setup("", c.workflow, project);
    // Starts from empty overrides and sets just one field, so the comparison also fails if
    // new_setup overrides anything besides client authentication.
    ClientOverrides expected;
    expected.client_auth = c.override_value;
    EXPECT_EQ(s.overrides, expected);
  }
}

// A free name is returned unchanged; otherwise the lowest free number from 2 upwards is appended.
// With "Default" and "Default (3)" taken, the result fills the gap with "Default (2)". An existing
// suffix is not parsed, so a taken "Default (2)" becomes "Default (2) (2)". Comparison is exact:
// neither case nor a trailing space is folded.
TEST(UniqueName, NumbersAfterTheWantedName) {
  struct Case {
    std::string wanted;
    std::vector<std::string> siblings;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Default", {}, "Default"},
           {"Default", {"Other"}, "Default"},
           {"Default", {"Default"}, "Default (2)"},
           {"Default", {"Default", "Default (2)"}, "Default (3)"},
           {"Default", {"Default (2)", "Default"}, "Default (3)"},
           {"Default", {"Default", "Default (3)"}, "Default (2)"},
           {"Default", {"Default (2)"}, "Default"},
           {"default", {"Default"}, "default"},
           {"Default (2)", {"Default (2)"}, "Default (2) (2)"},
           {"Default ", {"Default"}, "Default "},
           {"", {""}, " (2)"},
           {"A", {"A", "A (2)", "A (3)", "A (4)", "A (5)", "A (6)", "A (7)", "A (8)", "A (9)", "A (10)"}, "A (11)"},
       }) {
    SCOPED_TRACE(c.wanted);
    // The same siblings are loaded into a list of setups and a list of projects, so both kinds of
    // list are held to one numbering rule.
    std::vector<kx::Setup> setups;
    std::vector<Project> projects;
    for (const std::string& n : c.siblings) {
      setups.emplace_back().name = n;
      projects.emplace_back().name = n;
    }
    EXPECT_EQ(unique_name(c.wanted, setups), c.expected);
    EXPECT_EQ(unique_name(c.wanted, projects), c.expected);
  }
}

// Shared base for the tests below. Most fields are given non-default values so that a result taken
// from the defaults instead of the project shows up; scope, PKCE and the assertion header keep
// theirs. The ids a1, a2 and t1 appear literally in later expectations, so changing them here
// means changing those too.
ClientSettings sample_project() {
  ClientSettings s = default_client_settings();
  s.client_id = "app";
  s.redirect_uri = "http://127.0.0.1/cb";
  s.post_logout_redirect_uri = "http://127.0.0.1/bye";
  s.client_auth = ClientAuth::client_secret_basic;
  s.assertion_claims = "{\"sub\":\"svc\"}";
  s.extra_authorize = {sp("a1", "prompt", "login"), sp("a2", "max_age", "0")};
  s.extra_token = {sp("t1", "resource", "https://api")};
  return s;
}

TEST(ResolveClientSettings, NoOverridesGiveTheProjectValues) {
  ClientSettings project = sample_project();
  ResolvedClient r = resolve_client_settings(project, ClientOverrides{});
  // Positional initialisation, so the order must follow the member order of ClientConfig. PKCE is
  // not among these values: it travels beside the configuration, in ResolvedClient.
  ClientConfig expected{"app",
                        "http://127.0.0.1/cb",
                        "http://127.0.0.1/bye",
                        "openid profile email",
                        ClientAuth::client_secret_basic,
                        {new_param("prompt", "login"), new_param("max_age", "0")},
                        {new_param("resource", "https://api")},
                        std::string(kDefaultAssertionHeader),
                        "{\"sub\":\"svc\"}"};
  EXPECT_EQ(r.client, expected);
  EXPECT_TRUE(r.pkce);
}

// An override counts by being present, not by its content. An empty client id or a false PKCE flag
// therefore replaces the project's value; treating empty as "not set" would make it impossible to
// clear a field for one setup.
TEST(ResolveClientSettings, PresentOverridesWinEvenWhenEmptyOrFalse) {
  ClientOverrides o;
  o.client_id = "";
  o.redirect_uri = "http://other/cb";
  o.post_logout_redirect_uri = "";
  o.scope = "";
  o.client_auth = ClientAuth::none;
  o.pkce = false;
  o.assertion_header = "";
  o.assertion_claims = " ";
  ResolvedClient r = resolve_client_settings(sample_project(), o);
  ClientConfig want;
  want.client_id = "";
  want.redirect_uri = "http://other/cb";
  want.post_logout_redirect_uri = "";
  want.scope = "";
  want.client_auth = ClientAuth::none;
  want.assertion_header = "";
  want.assertion_claims = " ";
  // The overrides leave both parameter lists alone, so the project's lists still come through in
  // full even though the other fields are replaced.
  want.extra_authorize = {new_param("prompt", "login"), new_param("max_age", "0")};
  want.extra_token = {new_param("resource", "https://api")};
  EXPECT_EQ(r.client, want);
  EXPECT_FALSE(r.pkce);

  // The opposite direction for PKCE. Together with the check above, this rules out combining the
  // two flags: a logical AND would fail here, and a logical OR would have failed there.
  ClientSettings no_pkce = sample_project();
  no_pkce.pkce = false;
  ClientOverrides on;
  on.pkce = true;
  EXPECT_TRUE(resolve_client_settings(no_pkce, on).pkce);
  EXPECT_FALSE(resolve_client_settings(no_pkce, {}).pkce);
}

// The resolved list is the shared parameters whose id is not disabled, in project order, followed
// by the added ones in their own order. With shared a: p=1 and b: q=2, disabling b and adding r=3
// gives p=1, r=3. Nothing is merged by name, so an added p=1 stands beside a shared p=1.
TEST(ResolveClientSettings, ListsAreSharedNotDisabledThenAddedAsPlainParams) {
  struct Case {
    std::string label;
    std::vector<SharedParam> shared;
    // Disabled ids first, then added parameters; the nested braces in the table follow that order.
    ParamChanges changes;
    std::vector<Param> expected;
  };
  const std::vector<Case> cases = {
      {"second disabled, one added",
       {sp("a", "p", "1"), sp("b", "q", "2")},
       {{"b"}, {new_param("r", "3")}},
       {new_param("p", "1"), new_param("r", "3")}},
      {"unknown disabled id has no effect", {sp("a", "p", "1")}, {{"zz", ""}, {}}, {new_param("p", "1")}},
      {"all disabled", {sp("a", "p", "1"), sp("b", "q", "2")}, {{"b", "a"}, {}}, {}},
      {"added keeps its order after every shared one",
       {sp("a", "p", "1")},
       {{}, {new_param("z", ""), new_param("", "v"), new_param("p", "1")}},
       {new_param("p", "1"), new_param("z", ""), new_param("", "v"), new_param("p", "1")}},
      {"added loses source, secret and fill", {}, {{}, {decorated("x", "y")}}, {new_param("x", "y")}},
      {"disabled ids compare exactly", {sp("Ab", "p", "1")}, {{"ab", "Ab "}, {}}, {new_param("p", "1")}},
      {"a shared id listed twice drops every parameter with that id",
       {sp("d", "p", "1"), sp("d", "q", "2"), sp("e", "r", "3")},
       {{"d"}, {}},
       {new_param("r", "3")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClientSettings project = default_client_settings();
    // Both lists get the same parameters and ids, so a change applied to the wrong list would
    // really take effect there and be caught by the check on the other list.
    project.extra_authorize = c.shared;
    project.extra_token = c.shared;
    // The authorize changes touch only the authorize list, and the token ones only the token list.
    ClientOverrides auth_only;
    auth_only.extra_authorize = c.changes;
    ResolvedClient a = resolve_client_settings(project, auth_only);
    EXPECT_EQ(a.client.extra_authorize, c.expected);
    EXPECT_EQ(a.client.extra_token, resolve_client_settings(project, {}).client.extra_token);
    ClientOverrides token_only;
    token_only.extra_token = c.changes;
    ResolvedClient t = resolve_client_settings(project, token_only);
    EXPECT_EQ(t.client.extra_token, c.expected);
    EXPECT_EQ(t.client.extra_authorize, resolve_client_settings(project, {}).client.extra_authorize);
  }
}

// Each shared parameter, in order, claims the first run entry that equals it by name and value and
// is not yet claimed. Shared ones without a partner become disabled ids; run entries left
// unclaimed become added parameters. With a: A=1 and b: B=2 against B=2, C=3, b claims the first
// entry, a is disabled and C=3 is added.
TEST(DiffParams, ClaimsMatchOnceInOrder) {
  struct Case {
    std::string label;
    std::vector<SharedParam> shared;
    std::vector<Param> run;
    // An empty value means there is nothing to change. That is also the answer when the lists
    // differ only in order, so a reordered run does not record its order.
    ParamChanges expected;
  };
  const std::vector<Case> cases = {
      {"equal lists", {sp("a", "p", "1"), sp("b", "q", "2")}, {new_param("p", "1"), new_param("q", "2")}, {}},
      {"A, B against B, C",
       {sp("a", "A", "1"), sp("b", "B", "2")},
       {new_param("B", "2"), new_param("C", "3")},
       {{"a"}, {new_param("C", "3")}}},
      {"empty run list disables every shared one", {sp("a", "p", "1"), sp("b", "q", "2")}, {}, {{"a", "b"}, {}}},
      {"empty shared list adds everything", {}, {new_param("p", "1"), new_param("p", "1")},
       {{}, {new_param("p", "1"), new_param("p", "1")}}},
      {"a shared one held twice matches once; the copy is added",
       {sp("a", "p", "1")},
       {new_param("p", "1"), new_param("p", "1")},
       {{}, {new_param("p", "1")}}},
      {"the first unclaimed equal run entry is claimed",
       {sp("a", "p", "1"), sp("b", "p", "1")},
       {new_param("x", "0"), new_param("p", "1"), new_param("p", "1")},
       {{}, {new_param("x", "0")}}},
      {"two equal shared against one run copy: the second is disabled",
       {sp("a", "p", "1"), sp("b", "p", "1")},
       {new_param("p", "1")},
       {{"b"}, {}}},
      {"order does not matter for matching", {sp("a", "p", "1"), sp("b", "q", "2")},
       {new_param("q", "2"), new_param("p", "1")}, {}},
      {"name and value compare byte for byte",
       {sp("a", "p", "1"), sp("b", "q", "2")},
       {new_param("P", "1"), new_param("q", "2 ")},
       {{"a", "b"}, {new_param("P", "1"), new_param("q", "2 ")}}},
      {"added entries are plain", {}, {decorated("x", "y")}, {{}, {new_param("x", "y")}}},
      {"a decorated run entry still matches by name and value", {sp("a", "x", "y")}, {decorated("x", "y")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(diff_params(c.shared, c.run), c.expected);
  }
}

// The result has one mark per shared parameter and the claimed vector one per run entry. Here a
// takes run entry 1 and b takes run entry 0; c equals a but finds no second copy, so it stays
// unmatched. Entry 2, z=9, stays unclaimed.
TEST(MatchSharedParams, MarksOnBothSides) {
  std::vector<SharedParam> shared = {sp("a", "p", "1"), sp("b", "q", "2"), sp("c", "p", "1")};
  std::vector<Param> run = {new_param("q", "2"), new_param("p", "1"), new_param("z", "9")};
  // Both input and output: marks already set are respected, and new claims are added to them.
  std::vector<bool> claimed(run.size(), false);
  EXPECT_EQ(match_shared_params(shared, run, claimed), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(claimed, (std::vector<bool>{true, true, false}));

  // A run entry claimed earlier is not offered again.
  std::vector<bool> pre = {false, true, false};
  // With entry 1 already taken, neither a nor c can match p=1, so only b succeeds, by claiming
  // entry 0.
  EXPECT_EQ(match_shared_params(shared, run, pre), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(pre, (std::vector<bool>{true, true, false}));

  // Marks of the wrong length are made to fit the run list rather than read past its end.
  std::vector<bool> short_marks;
  EXPECT_EQ(match_shared_params(shared, run, short_marks), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(short_marks.size(), run.size());
}

// Diffing is the counterpart of resolving: a configuration resolved without overrides must diff
// back to none, or an untouched run would pin the project's values into its setup.
TEST(DiffClientOverrides, EqualConfigurationOverridesNothing) {
  ClientSettings base = sample_project();
  ResolvedClient r = resolve_client_settings(base, {});
  EXPECT_EQ(diff_client_overrides(base, r.client, r.pkce), ClientOverrides{});
}

TEST(DiffClientOverrides, EachDifferingFieldAlone) {
  ClientSettings base = sample_project();
  const ResolvedClient same = resolve_client_settings(base, {});
  // One edit to the run's configuration and the one override it should produce. The lambdas
  // capture nothing, which is what lets them be stored as plain function pointers.
  struct Case {
    std::string label;
    void (*change)(ClientConfig&, bool&);
    void (*expect)(ClientOverrides&);
  };
  const std::vector<Case> cases = {
      {"client_id", [](ClientConfig& c, bool&) { c.client_id = "other"; },
       [](ClientOverrides& o) { o.client_id = "other"; }},
      {"redirect_uri to empty", [](ClientConfig& c, bool&) { c.redirect_uri = ""; },
       [](ClientOverrides& o) { o.redirect_uri = ""; }},
      {"post logout", [](ClientConfig& c, bool&) { c.post_logout_redirect_uri += "/"; },
       [](ClientOverrides& o) { o.post_logout_redirect_uri = "http://127.0.0.1/bye/"; }},
      {"scope with a trailing space", [](ClientConfig& c, bool&) { c.scope += " "; },
       [](ClientOverrides& o) { o.scope = "openid profile email "; }},
      {"client_auth", [](ClientConfig& c, bool&) { c.client_auth = ClientAuth::private_key_jwt; },
       [](ClientOverrides& o) { o.client_auth = ClientAuth::private_key_jwt; }},
      {"pkce off", [](ClientConfig&, bool& p) { p = false; }, [](ClientOverrides& o) { o.pkce = false; }},
      {"assertion header", [](ClientConfig& c, bool&) { c.assertion_header = "{}"; },
       [](ClientOverrides& o) { o.assertion_header = "{}"; }},
      {"assertion claims in other case", [](ClientConfig& c, bool&) { c.assertion_claims = "{\"SUB\":\"svc\"}"; },
       [](ClientOverrides& o) { o.assertion_claims = "{\"SUB\":\"svc\"}"; }},
      {"authorize list", [](ClientConfig& c, bool&) { c.extra_authorize.erase(c.extra_authorize.begin()); },
       [](ClientOverrides& o) { o.extra_authorize.disabled = {"a1"}; }},
      {"token list", [](ClientConfig& c, bool&) { c.extra_token.push_back(new_param("audience", "x")); },
       [](ClientOverrides& o) { o.extra_token.added = {new_param("audience", "x")}; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Edits go to copies, so a case does not carry its change into the next one.
    ClientConfig run = same.client;
    bool pkce = same.pkce;
    k.change(run, pkce);
    ClientOverrides expected;
    k.expect(expected);
    // Compares the whole structure, so a case also fails if a field that was not edited gets an
    // override. Removing the first authorize parameter, for instance, may yield only the disabled
    // id a1.
    EXPECT_EQ(diff_client_overrides(base, run, pkce), expected);
  }
}

TEST(DiffClientOverrides, PkceOverrideTurnsOnAgainstABaseWithout) {
  ClientSettings base = sample_project();
  base.pkce = false;
  ClientOverrides o = diff_client_overrides(base, resolve_client_settings(base, {}).client, true);
  // Compares an optional with a bool, so a missing override fails as well as a false one.
  EXPECT_EQ(o.pkce, true);
}

using SettingsFromRun = FixedSeams;

// Saving a run keeps the id of a shared parameter with the same name and value, so disabled ids
// stored elsewhere still refer to it. In the authorize list max_age=0 keeps a2, prompt is gone
// because the run lacks it, and "added" gets a new id without its decorations.
TEST_F(SettingsFromRun, TakesTheRunsValuesAndReusesMatchingIds) {
  ClientSettings project = sample_project();
  ClientConfig run;
  run.client_id = "new-app";
  run.redirect_uri = "";
  run.post_logout_redirect_uri = "p";
  run.scope = "openid";
  run.client_auth = ClientAuth::private_key_jwt;
  run.assertion_header = "{}";
  run.assertion_claims = "";
  run.extra_authorize = {new_param("max_age", "0"), decorated("added", "v")};
  run.extra_token = {new_param("resource", "https://api"), new_param("resource", "https://api")};

  ClientSettings want;
  want.client_id = "new-app";
  want.redirect_uri = "";
  want.post_logout_redirect_uri = "p";
  want.scope = "openid";
  want.client_auth = ClientAuth::private_key_jwt;
  // Comes from the function's last argument, not from the project, whose PKCE flag is true.
  want.pkce = false;
  want.assertion_header = "{}";
  want.assertion_claims = "";
  // Ids drawn in run order: authorize's new entry first, then token's second copy.
  want.extra_authorize = {sp("a2", "max_age", "0"), sp("AAECAwQFBgcI", "added", "v")};
  // The first copy takes t1, which uses it up, so the second needs a new id. Ids use nine bytes
  // each: the authorize entry took 00 to 08, leaving 09 to 11 in hexadecimal, which encode as
  // CQoLDA0ODxAR. Processing the token list first would swap the two new ids.
  want.extra_token = {sp("t1", "resource", "https://api"), sp("CQoLDA0ODxAR", "resource", "https://api")};
  EXPECT_EQ(settings_from_run_config(project, run, false), want);
  // The project itself is left as it was.
  EXPECT_EQ(project, sample_project());
}

// The run's parameters are crossed over on purpose: each equals a shared one of the other list
// only. Borrowing an id across lists would tie an authorize parameter to a token id, while
// disabled ids are applied per list.
TEST_F(SettingsFromRun, EachListReusesOnlyItsOwnPool) {
  ClientSettings project = default_client_settings();
  project.extra_authorize = {sp("auth-id", "x", "1")};
  project.extra_token = {sp("token-id", "y", "2")};
  ClientConfig run;
  run.extra_authorize = {new_param("y", "2")};
  run.extra_token = {new_param("x", "1")};
  ClientSettings s = settings_from_run_config(project, run, true);
  EXPECT_NE(s.extra_authorize[0].id, "token-id");
  EXPECT_NE(s.extra_token[0].id, "auth-id");
}

using SharedParamsFromRun = FixedSeams;

TEST_F(SharedParamsFromRun, PoolIsConsumedInOrder) {
  // The pool holds a=1 twice, under p1 and p3. The run asks for it three times, so p1 and p3 are
  // handed out in that order and the third copy draws a new id.
  std::vector<SharedParam> pool = {sp("p1", "a", "1"), sp("p2", "b", "2"), sp("p3", "a", "1"), sp("p4", "c", "3")};
  std::vector<Param> run = {new_param("a", "1"), new_param("a", "1"), new_param("a", "1"), new_param("c", "3")};
  std::vector<SharedParam> out = shared_params_from_run(run, pool);
  // Must be an ASSERT: the lines below index the result, and carrying on with a shorter one would
  // read out of range.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], sp("p1", "a", "1"));
  EXPECT_EQ(out[1], sp("p3", "a", "1"));
  EXPECT_EQ(out[2], sp("AAECAwQFBgcI", "a", "1"));
  EXPECT_EQ(out[3], sp("p4", "c", "3"));
  // What was taken left the pool; the rest keeps its order.
  EXPECT_EQ(pool, (std::vector<SharedParam>{sp("p2", "b", "2")}));

  // The call removes what it uses from the pool, so the pool has to be a named, modifiable vector
  // even when it is empty.
  std::vector<SharedParam> empty_pool;
  EXPECT_TRUE(shared_params_from_run({}, empty_pool).empty());
}

// Only disabled ids are pruned, by exact comparison with the ids of the one list passed in. So t1
// is dropped from the authorize changes though the project has it in the token list, and "T1" does
// not pass for t1. Order and repeats survive, as a2, a1, a2 shows.
TEST(RetainKnownParamIds, PrunesPerList) {
  ClientSettings project = sample_project();  // authorize a1, a2; token t1
  ParamChanges authorize{{"a2", "t1", "gone", "a1", "a2"}, {new_param("k", "v")}};
  ParamChanges token{{"a1", "t1", "", "T1"}, {}};
  retain_known_param_ids(authorize, project.extra_authorize);
  retain_known_param_ids(token, project.extra_token);
  EXPECT_EQ(authorize.disabled, (std::vector<std::string>{"a2", "a1", "a2"}));
  EXPECT_EQ(authorize.added, (std::vector<Param>{new_param("k", "v")}));
  EXPECT_EQ(token.disabled, (std::vector<std::string>{"t1"}));

  // With no shared parameters left, no disabled id can stay, but the added parameter does: it does
  // not depend on the project's list.
  ParamChanges any{{"a1", "t1"}, {new_param("k", "v")}};
  retain_known_param_ids(any, {});
  EXPECT_TRUE(any.disabled.empty());
  EXPECT_EQ(any.added.size(), 1u);
}

// Random settings and overrides from a small alphabet, so that equal parameters, duplicates,
// empty texts and unknown disabled ids all turn up often.
struct Generator {
  // A fixed seed makes a failing case repeatable. The standard defines this engine's output but
  // not that of uniform_int_distribution, so a case number stands for the same input only under
  // the same standard library.
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}

  // The distribution includes both ends, hence n - 1. n must be at least 1, since 0 would wrap
  // round to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool coin() { return below(2) == 0; }
  std::string text() {
    // Few words, so that equal pairs are common, plus near misses: " a" and "A" differ from "a"
    // only by a space or by case, which would expose trimming or case folding. The last one is a
    // two-byte UTF-8 character.
    static const std::vector<std::string> words = {"", "a", "b", " a", "A", "openid", "\xC3\xA9"};
    return words[below(words.size())];
  }
  // Relies on the four methods having the values 0 to 3; an added method would not be drawn until
  // this bound grows.
  ClientAuth auth() { return static_cast<ClientAuth>(below(4)); }
  // Can return a present but empty string as well as nothing, two cases that resolving must keep
  // apart.
  std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }

  // Ids are the prefix plus the index, such as a0 and a1, so they are unique within a list even
  // when names and values repeat. Different prefixes keep the authorize and token ids apart.
  std::vector<SharedParam> shared(const std::string& prefix) {
    std::vector<SharedParam> out;
    std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) out.push_back(sp(prefix + std::to_string(i), text(), text()));
    return out;
  }
  std::vector<Param> params() {
    std::vector<Param> out;
    std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) out.push_back(coin() ? new_param(text(), text()) : decorated(text(), text()));
    return out;
  }
  // Disables about half of the given ids, sometimes adds an id that no list contains, and may add
  // parameters equal to shared ones.
  ParamChanges changes(const std::vector<SharedParam>& shared) {
    ParamChanges c;
    for (const SharedParam& p : shared)
      if (coin()) c.disabled.push_back(p.id);
    if (coin()) c.disabled.push_back("unknown");
    c.added = params();
    return c;
  }
  ClientSettings settings() {
    ClientSettings s;
    s.client_id = text();
    s.redirect_uri = text();
    s.post_logout_redirect_uri = text();
    s.scope = text();
    s.client_auth = auth();
    s.pkce = coin();
    s.extra_authorize = shared("a");
    s.extra_token = shared("t");
    s.assertion_header = text();
    s.assertion_claims = text();
    return s;
  }
  ClientOverrides overrides(const ClientSettings& s) {
    ClientOverrides o;
    o.client_id = maybe_text();
    o.redirect_uri = maybe_text();
    o.post_logout_redirect_uri = maybe_text();
    o.scope = maybe_text();
    if (coin()) o.client_auth = auth();
    // Two separate draws: the first decides whether the override is present, the second its value,
    // so a present false occurs too.
    if (coin()) o.pkce = coin();
    o.extra_authorize = changes(s.extra_authorize);
    o.extra_token = changes(s.extra_token);
    o.assertion_header = maybe_text();
    o.assertion_claims = maybe_text();
    return o;
  }
};

// Reduces a list to its name and value pairs. Order and decorations drop out, but repeats still
// count, which a plain set would lose.
std::multiset<std::pair<std::string, std::string>> name_values(const std::vector<Param>& list) {
  std::multiset<std::pair<std::string, std::string>> out;
  for (const Param& p : list) out.emplace(p.name, p.value);
  return out;
}

// After a run is saved to the project, comparing the run with the saved settings must find no
// difference. This plain test does not fix the random bytes, so new ids are unknown here; the
// checks rest on names, values and the remaining fields.
TEST(ResolutionProperties, SavingToTheProjectLeavesNothingOverridden) {
  Generator g(20260101);
  for (int i = 0; i < 2000; ++i) {
    ClientSettings project = g.settings();
    ClientOverrides overrides = g.overrides(project);
    ResolvedClient r = resolve_client_settings(project, overrides);
    // The run may have been edited before it is saved: its lists carry decorated entries too.
    if (g.coin()) r.client.extra_token.push_back(decorated(g.text(), g.text()));
    // Flips the flag in about half the cases, so the saved PKCE value has to come from the run and
    // cannot simply be carried over from the project.
    if (g.coin()) r.pkce = !r.pkce;

    ClientSettings saved = settings_from_run_config(project, r.client, r.pkce);
    ClientOverrides left = diff_client_overrides(saved, r.client, r.pkce);
    // Stops at the first failing case and prints its number and overrides.
    ASSERT_EQ(left, ClientOverrides{}) << "case " << i << ": " << json::to_compact(overrides);
    // And the saved settings resolve to the run's configuration again, as plain parameters.
    ResolvedClient again = resolve_client_settings(saved, {});
    ASSERT_EQ(again.pkce, r.pkce);
    ASSERT_EQ(name_values(again.client.extra_token), name_values(r.client.extra_token));
  }
}

// Base and run are drawn independently, so the overrides must bridge arbitrary differences:
// applying them to the same base has to give back the run's parameters and fields.
TEST(ResolutionProperties, OverridesOfARunResolveToItsParametersAndFields) {
  Generator g(7);
  for (int i = 0; i < 2000; ++i) {
    ClientSettings base = g.settings();
    ClientConfig run;
    run.client_id = g.text();
    run.redirect_uri = g.text();
    run.post_logout_redirect_uri = g.text();
    run.scope = g.text();
    run.client_auth = g.auth();
    // Some of these entries are decorated, and resolving returns plain ones, which is a further
    // reason to compare the lists by name and value.
    run.extra_authorize = g.params();
    run.extra_token = g.params();
    run.assertion_header = g.text();
    run.assertion_claims = g.text();
    bool pkce = g.coin();

    ClientOverrides o = diff_client_overrides(base, run, pkce);
    ResolvedClient back = resolve_client_settings(base, o);
    SCOPED_TRACE(json::to_compact(o));
    ASSERT_EQ(back.pkce, pkce);
    // Shared ones come back in the project's order, so only the collection is the same; every
    // other field, whole.
    ASSERT_EQ(name_values(back.client.extra_authorize), name_values(run.extra_authorize));
    ASSERT_EQ(name_values(back.client.extra_token), name_values(run.extra_token));
    // Works on copies with both lists emptied, so one comparison covers the remaining fields
    // without failing on parameter order or decorations, which the two checks above leave out on
    // purpose.
    ClientConfig back_values = back.client, run_values = run;
    for (ClientConfig* c : {&back_values, &run_values}) c->extra_authorize = c->extra_token = {};
    ASSERT_EQ(back_values, run_values);
  }
}

}  // namespace
}  // namespace kx
