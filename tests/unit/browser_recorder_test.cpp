// Recording how a browser step ended: the sign-in and logout verdicts, their checks and artifacts,
// the hops made of the events, and the warning for events the recorder missed.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "golden.hpp"
#include "model/json_io.hpp"
#include "protocol/requests.hpp"
#include "steps/browser_recorder.hpp"
#include "steps/outcome.hpp"
#include "steps/event_recorder.hpp"
#include "steps/workflow.hpp"

namespace kx {
namespace {

// Fixed finish time handed to the recorders and expected back in finished_at, so whole steps can
// be compared exactly. It lies 8,000 above the started_ms that real_capture sets.
constexpr std::int64_t kNow = 1'798'295'760'000;
const std::string kIssuer = "https://op.example";

// Both the tests and want() start from this run, so a step field that a recorder leaves alone
// compares equal, and one it changes unexpectedly shows up as a difference.
kx::Run code_run() {
  kx::Run run;
  run.id = "rAAAAAAAAAAA";
  run.workflow = WorkflowId::authorization_code;
  run.steps = new_run_steps(run.workflow);
  run.config.endpoints.issuer = kIssuer;
  run.config.client.client_id = "app";
  return run;
}

// Returns a reference into run.steps, so writes through it change the run, and it stays valid only
// while that vector isn't resized. A missing key throws, which fails the test instead of handing
// back a dangling step.
kx::Step& step_of(kx::Run& run, StepKey key) {
  for (auto& s : run.steps)
    if (s.key == key) return s;
  throw std::logic_error("no such step");
}

// The recorders look up what was sent, such as state or post_logout_redirect_uri, in these
// parameters, so the list decides which checks a case expects.
HttpRequest request_with(std::vector<Param> params) {
  return HttpRequest{"GET", "https://op.example/auth", {}, std::move(params)};
}

// One hop the browser made, for the recorders to carry through.
Hop page_hop(std::optional<std::uint16_t> status, std::string kind = "Document") {
  // A null status stands for a request that got no answer. The default kind "Document" matters to
  // the logout verdict, which looks at page loads and passes over hops of other kinds.
  Hop hop;
  hop.kind = std::move(kind);
  hop.method = "GET";
  hop.url = "https://op.example/page";
  hop.status = status;
  return hop;
}

// Builds the success arm of BrowserStepResult: the browser ran, and these are its end and its
// hops. The failure arm is written as std::unexpected with a message in the tables below.
BrowserStepResult ended(BrowserEnd end, std::vector<Hop> hops = {page_hop(200)}) {
  return BrowserHops{std::move(end), std::move(hops)};
}

BrowserEnd redirect(std::string url) { return BrowserEndRedirect{std::move(url)}; }

// What a recorder wrote into the step and the artifacts it touches, as one record.
struct Recorded {
  // Held by value, so the record stays as it was when taken, even if the run changes later.
  kx::Step step;
  std::optional<std::string> redirect_url, code, logout_redirect_url;
};

// Turning both sides into text lets one EXPECT_EQ cover the step and three artifacts, and a
// failure prints a readable diff. An unset artifact prints as "(null)", which keeps it apart from
// one set to an empty string.
std::string text(const Recorded& r) {
  return kx::json::to_pretty(r.step) + "\nredirect_url " + r.redirect_url.value_or("(null)") + "\ncode " +
         r.code.value_or("(null)") + "\nlogout_redirect_url " + r.logout_redirect_url.value_or("(null)");
}

// The braces fill Recorded by position. The last three members share one type, so swapping two of
// them would still compile and put the values under the wrong names.
Recorded recorded(kx::Run& run, StepKey key) {
  return {step_of(run, key), run.artifacts.redirect_url, run.artifacts.code, run.artifacts.logout_redirect_url};
}

// The step as a recorder should leave it: the request, the hops and these verdicts.
Recorded want(StepKey key, HttpRequest request, std::vector<Hop> hops, bool ok, std::string summary,
              std::optional<std::string> error, std::vector<Check> checks = {}) {
  // Begins with a new step from code_run and overwrites just the fields a recorder is meant to
  // set. What is not overwritten must therefore still hold its initial value in the recorded step.
  kx::Run run = code_run();
  kx::Step step = step_of(run, key);
  step.request = std::move(request);
  step.hops = std::move(hops);
  step.checks = std::move(checks);
  // A finished step is either ok or failed here. A failed check also gives failed, but then with
  // no error text: the reason stands in the summary and the checks.
  step.status = ok ? StepStatus::ok : StepStatus::failed;
  step.summary = std::move(summary);
  step.error = std::move(error);
  step.finished_at = kNow;
  // The artifacts start out unset, which is what an end without a usable redirect should leave.
  // Cases with a redirect add theirs through with_artifacts or with_url.
  return {step, std::nullopt, std::nullopt, std::nullopt};
}

TEST(BrowserOutcome, SignInEndsAsTheTableSays) {
  // state is sent twice to pin down which one counts. The good redirect brings back s1, the first,
  // and must pass; a lookup that took the last value would compare it with s2 and fail.
  const HttpRequest sent = request_with({new_param("client_id", "app"), new_param("state", "s1"), new_param("state", "s2")});
  const std::vector<Hop> hops = {page_hop(302), page_hop(200)};
  struct Case {
    std::string label;
    BrowserStepResult browser;
    Recorded expected;
  };
  // Takes the record by value and returns the changed copy, so it can wrap a want() call inside
  // the table.
  auto with_artifacts = [](Recorded r, std::optional<std::string> url, std::optional<std::string> code) {
    r.redirect_url = std::move(url);
    r.code = std::move(code);
    return r;
  };
  const Check state_pass = check("state matches", true, "");
  // The detail holds the issuer received, also when the check passes, whereas a passing state
  // check has an empty detail.
  const Check iss_pass = check("iss in the redirect is the issuer (RFC 9207)", true, kIssuer);
  // Percent-decoding is part of the case: code=c%2B1 must be stored as "c+1", and the encoded iss
  // must decode to kIssuer. A plain + in a query becomes a space instead, as "User+said+no" shows
  // further down.
  const std::string good = "http://127.0.0.1:1/cb?code=c%2B1&state=s1&iss=https%3A%2F%2Fop.example";
  const std::string wrong_iss = "http://127.0.0.1:1/cb?code=c1&state=s1&iss=https%3A%2F%2Fop.example%2F";
  // Both state and iss are wrong here. Both failed checks are kept in order, state first, but the
  // summary names just the first of them.
  const std::string wrong_state = "http://127.0.0.1:1/cb?code=c1&state=s9&iss=https%3A%2F%2Fop.example%2F";
  // Carries an error and a code together. The verdict follows the error, yet c1 is still stored as
  // the code. There is no iss in it, so no iss check is expected.
  const std::string refused =
      "http://127.0.0.1:1/cb?error=access_denied&error_description=User+said+no&code=c1&state=s1";
  // Ends without a redirect, and a redirect that does not parse, leave both artifacts unset and
  // make no checks. Once the redirect parses, its URL is stored even when the step fails. The
  // query alone is read: code and state in a fragment count as absent, giving "no code" and "the
  // redirect has no state".
  std::vector<Case> cases = {
      {"the browser could not be used", std::unexpected(std::string("the browser did not open its DevTools port")),
       want(StepKey::authorize, sent, {}, false, "the browser could not be used",
            "the browser did not open its DevTools port")},
      {"closed", ended(BrowserEndClosed{}, hops),
       want(StepKey::authorize, sent, hops, false, "no redirect",
            "The browser was closed before the redirect back to the client came.")},
      {"cancelled", ended(BrowserEndCancelled{}, hops),
       want(StepKey::authorize, sent, hops, false, "cancelled", "Cancelled: the browser was closed from Kestrelix.")},
      {"timed out", ended(BrowserEndTimedOut{}, hops),
       want(StepKey::authorize, sent, hops, false, "no redirect",
            "No redirect back to the client came within 10 minutes.")},
      {"a redirect that does not parse", ended(redirect("/cb?code=c1"), hops),
       want(StepKey::authorize, sent, hops, false, "redirect not understood",
            "the redirect is not a URL: relative URL without a base")},
      {"a code, every check passing", ended(redirect(good), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, true, "code received", std::nullopt, {state_pass, iss_pass}),
                      good, "c+1")},
      {"a code and an iss that differs", ended(redirect(wrong_iss), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, false,
                           "code received, but a check failed: iss in the redirect is the issuer (RFC 9207)",
                           std::nullopt,
                           {state_pass, check("iss in the redirect is the issuer (RFC 9207)", false, kIssuer + "/")}),
                      wrong_iss, "c1")},
      {"a code, the wrong state first among failed checks", ended(redirect(wrong_state), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, false, "code received, but a check failed: state matches",
                           std::nullopt,
                           {check("state matches", false, "the redirect's state is not the one sent"),
                            check("iss in the redirect is the issuer (RFC 9207)", false, kIssuer + "/")}),
                      wrong_state, "c1")},
      {"a code in the fragment only", ended(redirect("http://127.0.0.1:1/cb#code=c1&state=s1"), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, false, "no code",
                           "The redirect carries neither a code nor an error.",
                           {check("state matches", false, "the redirect has no state")}),
                      "http://127.0.0.1:1/cb#code=c1&state=s1", std::nullopt)},
      {"an error wins over a code", ended(redirect(refused), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, false, "the provider answered access_denied",
                           "access_denied: User said no", {state_pass}),
                      refused, "c1")},
      // The provider's texts stay on one line, in their order.
      {"an error whose texts would break the line",
       ended(redirect("http://127.0.0.1:1/cb?error=access%0Adenied&error_description=no%0D%0AOK%E2%80%AE+done"), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, false, "the provider answered access denied",
                           "access denied: no  OK  done", {check("state matches", false, "the redirect has no state")}),
                      "http://127.0.0.1:1/cb?error=access%0Adenied&error_description=no%0D%0AOK%E2%80%AE+done",
                      std::nullopt)},
      {"an error without a description", ended(redirect("http://127.0.0.1:1/cb?error=login_required"), hops),
       with_artifacts(want(StepKey::authorize, sent, hops, false, "the provider answered login_required",
                           "login_required: no description",
                           {check("state matches", false, "the redirect has no state")}),
                      "http://127.0.0.1:1/cb?error=login_required", std::nullopt)},
  };
  // Taken by non-const reference because the browser result is moved out of the case; each case
  // can be recorded just once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    kx::Run run = code_run();
    // What an earlier sign-in left is cleared whatever the end.
    run.artifacts.redirect_url = "http://127.0.0.1:1/cb?code=old";
    run.artifacts.code = "old";
    // The old check must be gone afterwards too: recording a sign-in replaces the list of checks,
    // while add_event_loss_check adds to it.
    step_of(run, StepKey::authorize).checks = {check("old", true, "")};
    // ASSERT leaves the whole test at the first case that cannot be recorded, since comparing its
    // step would say nothing. The EXPECT below lets the remaining cases run on.
    ASSERT_TRUE(record_sign_in(run, StepKey::authorize, sent, std::move(c.browser), kNow));
    EXPECT_EQ(text(recorded(run, StepKey::authorize)), text(c.expected));
  }
}

// With no state sent and no iss in the redirect there is nothing to compare, so the list of checks
// stays empty and the code alone makes the step ok. The run does have an issuer configured, so it
// is the missing iss in the redirect that skips that check.
TEST(BrowserOutcome, SignInWithoutAStateSentMakesNoStateCheck) {
  kx::Run run = code_run();
  ASSERT_TRUE(record_sign_in(run, StepKey::authorize, request_with({}), ended(redirect("https://rp/cb?code=c")), kNow));
  const kx::Step& step = step_of(run, StepKey::authorize);
  EXPECT_EQ(step.status, StepStatus::ok);
  EXPECT_TRUE(step.checks.empty());
  EXPECT_EQ(run.artifacts.code, std::optional<std::string>("c"));
}

TEST(BrowserOutcome, LogoutEndsAsTheTableSays) {
  // Asks for a redirect back and sends a state, so closing the browser early is a failure even if
  // the provider's page answered with 200.
  const HttpRequest back_asked = request_with({new_param("id_token_hint", "t"),
                                               new_param("post_logout_redirect_uri", "http://127.0.0.1:1/bye"),
                                               new_param("state", "s1")});
  // An empty post_logout_redirect_uri counts as not asking for a redirect back. The user closing
  // the browser is then a normal end, provided the provider's page answered well.
  const HttpRequest not_asked = request_with({new_param("id_token_hint", "t"), new_param("post_logout_redirect_uri", "")});
  // An empty state counts as none sent: a redirect back without a state passes and gets no check.
  const HttpRequest blank_state = request_with({new_param("post_logout_redirect_uri", " "), new_param("state", "")});
  // The first "Document" hop decides. The "Other" hop before it is skipped and the 500 after the
  // 200 does no harm, so this list counts as answered.
  const std::vector<Hop> page_ok = {page_hop(std::nullopt, "Other"), page_hop(200), page_hop(500)};
  // The same rule from the other side: the first page load failed with 500, and the later 200 does
  // not make up for it.
  const std::vector<Hop> page_500 = {page_hop(500), page_hop(200)};
  const std::vector<Hop> no_status = {page_hop(std::nullopt)};
  // Neither hop is a page load: one is of kind "Other", and "document" in lower case does not
  // match, so the two 200s count for nothing.
  const std::vector<Hop> no_document = {page_hop(200, "Other"), page_hop(200, "document")};
  // The logout counterpart of with_artifacts. It sets the logout URL alone, because a logout
  // leaves the sign-in's redirect_url and code untouched, unset in these runs.
  auto with_url = [](Recorded r, std::string url) {
    r.logout_redirect_url = std::move(url);
    return r;
  };
  const std::string bye = "http://127.0.0.1:1/bye?state=s1";
  const std::string bye_other = "http://127.0.0.1:1/bye?state=s2";
  const std::string bye_bare = "http://127.0.0.1:1/bye";
  struct Case {
    std::string label;
    HttpRequest request;
    BrowserStepResult browser;
    Recorded expected;
  };
  // Logout differs from sign-in in two ways. A redirect that does not parse is still stored and is
  // judged as one without a state, with no error text. And a state that differs, s2 for s1, fails
  // with an empty detail, whereas sign-in explains the mismatch.
  std::vector<Case> cases = {
      {"the browser could not be used", back_asked, std::unexpected(std::string("connecting to the browser: refused")),
       want(StepKey::logout, back_asked, {}, false, "the browser could not be used",
            "connecting to the browser: refused")},
      {"closed although a redirect back was asked for", back_asked, ended(BrowserEndClosed{}, page_ok),
       want(StepKey::logout, back_asked, page_ok, false, "no redirect",
            "The browser was closed before the provider sent it back.")},
      {"closed after the provider's page answered", not_asked, ended(BrowserEndClosed{}, page_ok),
       want(StepKey::logout, not_asked, page_ok, true, "the provider answered; no redirect back was asked for",
            std::nullopt)},
      {"closed after the provider's page failed", not_asked, ended(BrowserEndClosed{}, page_500),
       want(StepKey::logout, not_asked, page_500, false, "no redirect",
            "The browser was closed before the provider sent it back.")},
      {"closed before the page answered", not_asked, ended(BrowserEndClosed{}, no_status),
       want(StepKey::logout, not_asked, no_status, false, "no redirect",
            "The browser was closed before the provider sent it back.")},
      {"closed without a page load", blank_state, ended(BrowserEndClosed{}, no_document),
       want(StepKey::logout, blank_state, no_document, false, "no redirect",
            "The browser was closed before the provider sent it back.")},
      {"cancelled", back_asked, ended(BrowserEndCancelled{}, page_ok),
       want(StepKey::logout, back_asked, page_ok, false, "cancelled",
            "Cancelled: the browser was closed from Kestrelix.")},
      {"timed out", back_asked, ended(BrowserEndTimedOut{}, page_ok),
       want(StepKey::logout, back_asked, page_ok, false, "no redirect",
            "The provider did not send the browser back within 10 minutes.")},
      {"sent back with the state", back_asked, ended(redirect(bye), page_ok),
       with_url(want(StepKey::logout, back_asked, page_ok, true, "logged out: the provider sent the browser back",
                     std::nullopt, {check("state matches", true, "")}),
                bye)},
      {"sent back with another state", back_asked, ended(redirect(bye_other), page_ok),
       with_url(want(StepKey::logout, back_asked, page_ok, false,
                     "the provider sent the browser back, but a check failed", std::nullopt,
                     {check("state matches", false, "")}),
                bye_other)},
      {"sent back without a state", back_asked, ended(redirect(bye_bare), page_ok),
       with_url(want(StepKey::logout, back_asked, page_ok, false,
                     "the provider sent the browser back, but a check failed", std::nullopt,
                     {check("state matches", false, "the redirect has no state")}),
                bye_bare)},
      {"sent back to a URL that does not parse", back_asked, ended(redirect("/bye?state=s1"), page_ok),
       with_url(want(StepKey::logout, back_asked, page_ok, false,
                     "the provider sent the browser back, but a check failed", std::nullopt,
                     {check("state matches", false, "the redirect has no state")}),
                "/bye?state=s1")},
      {"no state was sent", not_asked, ended(redirect(bye_other), page_ok),
       with_url(want(StepKey::logout, not_asked, page_ok, true, "logged out: the provider sent the browser back",
                     std::nullopt),
                bye_other)},
      {"an empty state was sent", blank_state, ended(redirect(bye_bare), page_ok),
       with_url(want(StepKey::logout, blank_state, page_ok, true, "logged out: the provider sent the browser back",
                     std::nullopt),
                bye_bare)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    kx::Run run = code_run();
    // A stale URL from an earlier logout. Cases that end without a redirect expect it unset, so
    // the recorder has to clear it before it looks at the end.
    run.artifacts.logout_redirect_url = "http://127.0.0.1:1/bye?state=old";
    ASSERT_TRUE(record_logout(run, StepKey::logout, c.request, std::move(c.browser), kNow));
    EXPECT_EQ(text(recorded(run, StepKey::logout)), text(c.expected));
  }
}

// The step must be looked up before anything is cleared or written, otherwise an error return
// would leave the run half changed. The client_credentials workflow has neither an authorize nor a
// logout step, so it serves for both recorders.
TEST(BrowserOutcome, ARunWithoutTheStepIsNotFoundAndUnchanged) {
  kx::Run run;
  run.workflow = WorkflowId::client_credentials;
  run.steps = new_run_steps(run.workflow);
  // Recording a sign-in clears an old code; this value shows that the clearing does not happen
  // when the step is missing.
  run.artifacts.code = "kept";
  // Copied once the run is fully set up, and compared with it after all three calls.
  const kx::Run before = run;
  auto sign_in = record_sign_in(run, StepKey::authorize, request_with({}), ended(BrowserEndClosed{}), kNow);
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error(), AppError(ErrorCode::NotFound, "this run has no step \"authorize\""));
  auto logout = record_logout(run, StepKey::logout, request_with({}), ended(BrowserEndClosed{}), kNow);
  ASSERT_FALSE(logout);
  EXPECT_EQ(logout.error(), AppError(ErrorCode::NotFound, "this run has no step \"logout\""));
  // Both counts are above zero, so a warning would be due if the step existed. Without the step
  // the call must do nothing.
  add_event_loss_check(run, StepKey::authorize, 3, 2);
  EXPECT_EQ(run, before);
}

// Events the recorder fell behind on and messages too deep to be read are lost for different
// reasons, and each count has its own sentence.
TEST(BrowserOutcome, LostEventsAddOneWarningAndLeaveTheStatus) {
  struct Case {
    // The largest 64-bit value is among the cases, so the count must be printed as unsigned; read
    // as signed it would come out as -1.
    std::uint64_t lost;
    std::uint64_t dropped;
    std::vector<Check> checks;
  };
  // Already on the step before the call and expected first afterwards, which shows that the
  // warning is appended and that existing checks stay.
  const Check earlier = check("state matches", true, "");
  // Two zero counts add nothing. Wording follows the number, as in "1 event" and "3 events", or
  // "was" and "were". When both counts are above zero there is still one check, with the two
  // sentences joined by ". ", events first.
  const std::vector<Case> cases = {
      {0, 0, {earlier}},
      {1, 0, {earlier, warn_check("every browser event recorded",
                                  "1 event came faster than they could be kept: the requests shown may be incomplete")}},
      {3, 0, {earlier, warn_check("every browser event recorded",
                                  "3 events came faster than they could be kept: the requests shown may be incomplete")}},
      {18446744073709551615u, 0,
       {earlier, warn_check("every browser event recorded",
                            "18446744073709551615 events came faster than they could be kept: the requests shown "
                            "may be incomplete")}},
      {0, 1, {earlier, warn_check("every browser event recorded",
                                  "1 message from the browser was nested more than 127 levels deep and was not read")}},
      {0, 53, {earlier, warn_check("every browser event recorded",
                                   "53 messages from the browser were nested more than 127 levels deep and were not "
                                   "read")}},
      {3, 1, {earlier, warn_check("every browser event recorded",
                                  "3 events came faster than they could be kept: the requests shown may be "
                                  "incomplete. 1 message from the browser was nested more than 127 levels deep and "
                                  "was not read")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lost << " lost, " << c.dropped << " dropped");
    kx::Run run = code_run();
    // The reference is used again after the call to read the result, which works because it points
    // into run's own step.
    kx::Step& step = step_of(run, StepKey::authorize);
    step.status = StepStatus::ok;
    step.checks = {earlier};
    add_event_loss_check(run, StepKey::authorize, c.lost, c.dropped);
    EXPECT_EQ(step.checks, c.checks);
    // Lost events make the record incomplete but say nothing about how the sign-in went, so the
    // warning must not turn an ok step into a failed one.
    EXPECT_EQ(step.status, StepStatus::ok);
  }
}

// ---- A real browser's sign-in, recorded through record_step_outcome ----

struct Capture {
  BrowserOutcome outcome;
  // The password typed during the captured sign-in, kept beside the outcome so that a test can
  // search the recorded bodies for it.
  std::string password;
};

// Turns a recorded fixture into the outcome a live browser would have delivered. Only the lost
// count comes from the caller; dropped_messages keeps its default unless the test sets it.
Capture real_capture(const std::string& name, std::uint64_t lost) {
  nlohmann::json file = nlohmann::json::parse(test::read_fixture("fixtures/devtools/" + name));
  std::vector<std::string> events;
  // The outcome holds events as raw JSON text, so each parsed event is written out again as a
  // string of its own. A fixture without "events" would give an empty list here, not an error,
  // while a missing session_id or catch_url throws on conversion to a string.
  for (const auto& event : file["events"]) events.push_back(event.dump());
  return Capture{.outcome = {.events = std::move(events),
                             .session_id = file["session_id"],
                             .catch_url = file["catch_url"],
                             .end = BrowserEndRedirect{file["caught"]},
                             .lost_events = lost,
                             .started_ms = 1'798'295'752'000},
                 .password = file["password"]};
}

TEST(BrowserOutcome, ARealSignInIsRecordedWithItsHopsChecksCodeAndLostEvents) {
  struct Lost {
    std::uint64_t lost;
    std::uint64_t dropped;
    std::string detail;  // of the loss check; none when empty
  };
  for (const Lost& l : std::vector<Lost>{
           {0, 0, ""},
           {2, 0, "2 events came faster than they could be kept: the requests shown may be incomplete"},
           {0, 4, "4 messages from the browser were nested more than 127 levels deep and were not read"},
       }) {
    SCOPED_TRACE(l.detail);
    Capture c = real_capture("sign_in_form.json", l.lost);
    // real_capture takes no dropped count, so it is set here, before the outcome is moved away.
    c.outcome.dropped_messages = l.dropped;
    // Worked out before the outcome is moved into record_step_outcome below, as its events are
    // gone after that. Since the expected hops come from record_hops itself, this test shows that
    // they are carried into the step, not that their contents are right.
    const std::vector<Hop> hops = record_hops(c.outcome.events, c.outcome.session_id, c.outcome.catch_url,
                                              c.outcome.started_ms, false);
    kx::Run run = code_run();
    // The captured provider ran at this address and names it in iss. With the default kIssuer the
    // iss check would fail.
    run.config.endpoints.issuer = "http://127.0.0.1:45637";
    // Must be the state found in the captured redirect, or the state check fails.
    const HttpRequest sent = request_with({new_param("state", "st-123")});
    ASSERT_TRUE(record_step_outcome(run, StepKey::authorize,
                                    StepOutcome{BrowserStepOutcome{sent, std::move(c.outcome), StepKind::sign_in}},
                                    false, kNow));
    std::vector<Check> checks = {check("state matches", true, ""),
                                 check("iss in the redirect is the issuer (RFC 9207)", true, "http://127.0.0.1:45637")};
    // The loss warning goes last, after the checks made from the redirect, and the step is still
    // expected to be ok.
    if (!l.detail.empty()) checks.push_back(warn_check("every browser event recorded", l.detail));
    Recorded expected = want(StepKey::authorize, sent, hops, true, "code received", std::nullopt, checks);
    // Stored exactly as caught, still percent-encoded; the iss in the check above is the decoded
    // form.
    expected.redirect_url =
        "http://127.0.0.1:1/cb?code=pxiy4Ezjb1a5ry6QTtw7WuoD-mMrYWObpx-Ekge2R52&state=st-123&iss=http%3A%2F%2F127.0.0.1%3A45637";
    expected.code = "pxiy4Ezjb1a5ry6QTtw7WuoD-mMrYWObpx-Ekge2R52";
    EXPECT_EQ(text(recorded(run, StepKey::authorize)), text(expected));
  }
}

// Runs one capture under both settings. Cookies may still be listed when values are not kept; what
// must be missing is their value. The password must stay out of the recorded bodies under either
// setting.
TEST(BrowserOutcome, RecordingKeepsCookieValuesOnlyWhenAllowed) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Capture c = real_capture("sign_in_multipart.json", 0);
    kx::Run run = code_run();
    ASSERT_TRUE(record_step_outcome(
        run, StepKey::authorize,
        StepOutcome{BrowserStepOutcome{request_with({}), std::move(c.outcome), StepKind::sign_in}}, keep, kNow));
    std::size_t values = 0;
    for (const Hop& hop : step_of(run, StepKey::authorize).hops) {
      // Counts values in both directions, cookies sent and cookies set, so a value left in either
      // list is noticed.
      for (const auto* list : {&hop.cookies_sent, &hop.cookies_set}) values += std::count_if(
          list->begin(), list->end(), [](const Cookie& cookie) { return cookie.value.has_value(); });
      if (hop.body) {
        EXPECT_EQ(hop.body->find(c.password), std::string::npos);
      }
    }
    // Without permission the count must be exactly zero. With it at least one value must remain,
    // which also proves that the capture has cookies and that the zero means something.
    EXPECT_EQ(values > 0, keep);
  }
}

// When the browser could not be used there are no events, so there are neither hops nor loss
// counts to report. The message becomes the step's error unchanged, and StepKind::logout sends it
// to the logout verdict.
TEST(BrowserOutcome, ABrowserErrorIsRecordedWithoutHopsOrALossCheck) {
  kx::Run run = code_run();
  ASSERT_TRUE(record_step_outcome(
      run, StepKey::logout,
      StepOutcome{BrowserStepOutcome{request_with({}), std::unexpected(std::string("the browser gave no session")),
                                     StepKind::logout}},
      false, kNow));
  EXPECT_EQ(text(recorded(run, StepKey::logout)),
            text(want(StepKey::logout, request_with({}), {}, false, "the browser could not be used",
                      "the browser gave no session")));
}

TEST(BrowserOutcome, ARealLogoutIsRecordedAsSentBack) {
  Capture c = real_capture("log_out.json", 0);
  kx::Run run = code_run();
  // The state matches the one in the captured redirect, and a redirect back is asked for, so the
  // step can be ok only because the provider sent the browser back.
  const HttpRequest sent = request_with({new_param("post_logout_redirect_uri", "http://127.0.0.1:1/logged-out"),
                                         new_param("state", "lo-789")});
  ASSERT_TRUE(record_step_outcome(
      run, StepKey::logout, StepOutcome{BrowserStepOutcome{sent, std::move(c.outcome), StepKind::logout}}, false, kNow));
  const kx::Step& step = step_of(run, StepKey::logout);
  EXPECT_EQ(step.status, StepStatus::ok);
  EXPECT_EQ(step.summary, "logged out: the provider sent the browser back");
  // Exactly one check: the state. No events were lost, so no warning may follow it.
  EXPECT_EQ(step.checks, (std::vector<Check>{check("state matches", true, "")}));
  EXPECT_EQ(run.artifacts.logout_redirect_url, std::optional<std::string>("http://127.0.0.1:1/logged-out?state=lo-789"));
  // Stops the test if there are no hops, because front() on an empty vector is undefined
  // behaviour.
  ASSERT_FALSE(step.hops.empty());
  EXPECT_EQ(step.hops.front().kind, "Document");
  EXPECT_EQ(step.hops.front().status, std::optional<std::uint16_t>(200));
}

}  // namespace
}  // namespace kx
