// The run file's form of a run, written in one pass: every masked field, and everything else as held.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "mask/mask.hpp"
#include "model/json_io.hpp"
#include "sample_runs.hpp"

namespace kx {
namespace {

using nlohmann::json;

// Builds one run with a secret in each masked place, edits a copy into the expected result, and
// holds both masking routes to it: mask_run must equal the copy, and write_masked_run must give
// the text that the plain writers give for the copy. A second test repeats this for absent and
// empty values. These three bullets in UTF-8 stand in for a secret of whatever length, so "x" and
// "hunter2" end up the same.
constexpr const char* kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

std::string masked_text(const kx::Run& run, bool pretty) {
  JsonWriter w(pretty);
  write_masked_run(w, run);
  return w.take();
}

// A run with a secret in every field the file masks, and secrets in fields it keeps as they are.
kx::Run run_full_of_secrets() {
  // Three hops, of which only the first is overwritten below; the other two keep the helper's
  // values, so masking must reach past hop 0.
  kx::Run run = test::run_with_hops(3);
  run.live = true;
  // Only login_hint has its flag set, and only it is expected to be masked.
  run.config.client.extra_authorize = {Param{"prompt", "login", {}, false, {}},
                                       Param{"login_hint", "x", {}, true, {}}};
  // Neither flag is set here: client_secret must be caught by its name, and resource by the
  // access_token inside its URL value.
  run.config.client.extra_token = {Param{"client_secret", "s3cret", {}, false, {}},
                                   Param{"resource", "https://api/?access_token=AT", {}, false, {}}};
  run.config.client.assertion_claims = R"({"sub":"me"})";
  run.discovered = {{"issuer", "https://op"}};
  kx::Step& step = run.steps[0];
  // X-Empty is flagged but has nothing to hide, so it must stay empty. The code parameter is kept
  // while password is masked.
  step.request = HttpRequest{"POST",
                             "https://op/token?id_token_hint=IDT&x=1",
                             {Param{"Authorization", "Basic czNjcmV0", {}, true, Fill::basic_auth},
                              Param{"X-Empty", "", {}, true, {}},
                              Param{"cookie", "sid=abc; theme=dark", {}, false, {}}},
                             {Param{"code", "c0de", Source{"code", 2}, false, {}},
                              Param{"password", "hunter2", {}, false, {}}}};
  // refresh_token comes first here on purpose of order: the masked body is expected with its keys
  // sorted, expires_in first.
  step.response = HttpResponse{200, 7, "application/json", R"({"refresh_token":"RT","expires_in":300})"};
  step.checks = {check("state matches", true, "")};
  step.finished_at = 1766329200999;
  Hop& hop = step.hops[0];
  hop.url = "https://rp/cb?code=c0de&id_token=IDT";
  // The token sits in the fragment, not the query, and state beside it must survive.
  hop.location = "https://rp/next#access_token=AT&state=s";
  hop.body = "grant_type=authorization_code&client_secret=s3cret";
  hop.error = "net::ERR_ABORTED";
  hop.request_headers = {{"Authorization", "Bearer AT"}, {"Referer", "https://rp/?refresh_token=RT"},
                         {"Cookie", "sid=abc; theme=dark"}};
  hop.response_headers = {{"set-cookie", "sid=v"}, {"location", "https://rp/?id_token=IDT"}};
  // One cookie in each of the four lists, so a list that masking skips shows up as a mismatch.
  hop.cookies_sent = {Cookie{"sid", {}, {}, "sent"}};
  hop.cookies_not_sent = {Cookie{"a", {"Path=/"}, {"SameSite"}, "not sent"}};
  hop.cookies_set = {Cookie{"b", {"Secure"}, {}, "set"}};
  hop.cookies_refused = {Cookie{"c", {}, {"Secure"}, "refused"}};
  run.artifacts.redirect_url = "https://rp/cb?code=c0de&id_token=IDT";
  run.artifacts.code = "c0de";
  run.artifacts.tokens = json{{"access_token", "AT"}, {"expires_in", 300}, {"scope", "openid"}};
  run.artifacts.id_token_claims = json{{"sub", "me"}, {"nonce", "n"}};
  run.artifacts.userinfo = json{{"sub", "me"}};
  run.artifacts.assertion = "eyJ.x.y";
  run.artifacts.logout_redirect_url = "https://rp/out?state=s&id_token_hint=IDT";
  return run;
}

TEST(MaskedRun, EveryMaskedFieldIsMaskedAndEveryOtherFieldIsWrittenAsHeld) {
  const kx::Run run = run_full_of_secrets();
  // Starting from a full copy makes the test strict both ways: a field not edited below, such as
  // artifacts.code or the userinfo, fails the comparison if it gets masked.
  kx::Run want = run;
  want.config.client.extra_authorize[1].value = kBullets;
  want.config.client.extra_token[0].value = kBullets;
  want.config.client.extra_token[1].value = std::string("https://api/?access_token=") + kBullets;
  kx::Step& step = want.steps[0];
  step.request->url = std::string("https://op/token?id_token_hint=") + kBullets + "&x=1";
  step.request->headers[0].value = kBullets;
  // Cookie names stay readable and each value is replaced separately.
  step.request->headers[2].value = std::string("sid=") + kBullets + "; theme=" + kBullets;
  step.request->params[1].value = kBullets;
  step.response->body = std::string(R"({"expires_in":300,"refresh_token":")") + kBullets + "\"}";
  Hop& hop = step.hops[0];
  hop.url = std::string("https://rp/cb?code=c0de&id_token=") + kBullets;
  hop.location = std::string("https://rp/next#access_token=") + kBullets + "&state=s";
  hop.body = std::string("grant_type=authorization_code&client_secret=") + kBullets;
  hop.request_headers = {{"Authorization", kBullets},
                         {"Referer", std::string("https://rp/?refresh_token=") + kBullets},
                         {"Cookie", std::string("sid=") + kBullets + "; theme=" + kBullets}};
  hop.response_headers = {{"set-cookie", "sid=v"}, {"location", std::string("https://rp/?id_token=") + kBullets}};
  // Cookie values are removed, not replaced by bullets, on all hops. The list holds pointers so
  // that the reset changes want itself.
  for (std::size_t i = 0; i < step.hops.size(); ++i)
    for (auto* cookies : {&step.hops[i].cookies_sent, &step.hops[i].cookies_not_sent, &step.hops[i].cookies_set,
                          &step.hops[i].cookies_refused})
      for (Cookie& cookie : *cookies) cookie.value.reset();
  want.artifacts.redirect_url = std::string("https://rp/cb?code=c0de&id_token=") + kBullets;
  want.artifacts.tokens = json{{"access_token", kBullets}, {"expires_in", 300}, {"scope", "openid"}};
  want.artifacts.assertion = kBullets;
  want.artifacts.logout_redirect_url = std::string("https://rp/out?state=s&id_token_hint=") + kBullets;

  EXPECT_EQ(mask_run(run), want);
  // Written in one pass, the text is what the record writers give for the masked copy, in both forms.
  EXPECT_EQ(masked_text(run, true), kx::json::to_pretty(want));
  // The kx:: prefix is needed because plain json names nlohmann::json here.
  EXPECT_EQ(masked_text(run, false), kx::json::to_compact(want));
}

TEST(MaskedRun, AbsentAndEmptyValuesStayAsTheyAre) {
  kx::Run run = test::run_with_hops(1);
  // An absent optional must stay absent; bullets here would claim that a value had existed.
  run.steps[0].hops[0].location.reset();
  run.steps[0].hops[0].body.reset();
  // Authorization is masked by name in the test above, yet an empty value stays empty, as does the
  // empty assertion.
  run.steps[0].hops[0].request_headers = {{"Authorization", ""}};
  run.artifacts.assertion = "";
  kx::Run want = run;
  // Cookie values are still dropped, so want differs from run in these two places only. The
  // indexing relies on the helper giving its hop a sent and a set cookie.
  want.steps[0].hops[0].cookies_sent[0].value.reset();
  want.steps[0].hops[0].cookies_set[0].value.reset();
  EXPECT_EQ(mask_run(run), want);
  EXPECT_EQ(masked_text(run, true), kx::json::to_pretty(want));
}

}  // namespace
}  // namespace kx
