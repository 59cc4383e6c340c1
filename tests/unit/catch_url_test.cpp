// The catch rule, the catch URL of a redirect URI as typed, and the catch URL a browser step is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "golden.hpp"
#include "protocol/catch_url.hpp"
#include "protocol/requests.hpp"
#include "steps/step_plan.hpp"
#include "steps/workflow.hpp"

namespace kx {
namespace {

TEST(CatchUrl, MatchesThePrefixFollowedByNothingAFragmentOrTheQuerySeparator) {
  struct Case {
    std::string url;
    std::string catch_url;
    bool caught;
  };
  const std::vector<Case> cases = {
      {"https://rp/cb", "https://rp/cb", true},
      {"https://rp/cb?code=abc&state=s", "https://rp/cb", true},
      {"https://rp/cb#code=abc", "https://rp/cb", true},
      {"https://rp/cb?", "https://rp/cb", true},
      // A longer path or host, or a query separator that does not fit, is another URL.
      {"https://rp/cbx", "https://rp/cb", false},
      {"https://rp/cb2", "https://rp/cb", false},
      {"https://rp/cb/x", "https://rp/cb", false},
      {"https://rp/cb&code=abc", "https://rp/cb", false},
      {"https://rp.example/cb", "https://rp", false},
      {"https://rp/c", "https://rp/cb", false},
      // A catch URL with a query of its own continues with "&".
      {"https://rp/cb?x=1", "https://rp/cb?x=1", true},
      {"https://rp/cb?x=1&code=abc", "https://rp/cb?x=1", true},
      {"https://rp/cb?x=1#f", "https://rp/cb?x=1", true},
      {"https://rp/cb?x=10", "https://rp/cb?x=1", false},
      {"https://rp/cb?x=1?code=abc", "https://rp/cb?x=1", false},
      // Byte for byte: case matters, and nothing matches an empty catch URL.
      {"HTTPS://RP/cb?code=abc", "https://rp/cb", false},
      {"https://rp/CB", "https://rp/cb", false},
      {"", "", false},
      {"https://rp/cb", "", false},
      {"", "https://rp/cb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " against " + c.catch_url);
    EXPECT_EQ(matches_catch_url(c.url, c.catch_url), c.caught);
  }
}

TEST(CatchUrl, IsTheRedirectUriAsTheBrowserWritesIt) {
  struct Case {
    std::string typed;
    std::string catch_url;
  };
  // The typed text is parsed and written out again: scheme and host in lower case, a port that is
  // the scheme's default (80 for http, 443 for https) left out, an empty path turned into "/",
  // ".." resolved and surrounding blanks removed. Port 8080 stays. Three blanks do not parse, so
  // they come back untrimmed.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"HTTP://LOCALHOST:1/cb", "http://localhost:1/cb"},
      {"http://127.0.0.1:80/cb", "http://127.0.0.1/cb"},
      {"https://RP.example:443/cb?x=1", "https://rp.example/cb?x=1"},
      {"  https://rp/cb\t", "https://rp/cb"},
      {"https://rp/a/../cb", "https://rp/cb"},
      {"https://rp/cb", "https://rp/cb"},
      {"com.example.app:/oauth2redirect", "com.example.app:/oauth2redirect"},
      // What does not parse is used as typed.
      {"", ""},
      {"   ", "   "},
      {"/cb", "/cb"},
      {"http://exa mple/cb", "http://exa mple/cb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(catch_url_for(c.typed), c.catch_url);
  }
}

TEST(CatchUrl, OfARedirectUriWithoutAPathCatchesWhatARealBrowserRequested) {
  nlohmann::json capture = nlohmann::json::parse(test::read_fixture("fixtures/devtools/sign_in_no_path.json"));
  // The conversion to a string throws when the fixture has no text under this key, so a damaged
  // fixture fails the test here.
  const std::string caught = capture["caught"];
  ASSERT_EQ(caught.rfind("http://127.0.0.1:1/?code=", 0), 0u);
  // The fault: the URI as typed is no prefix of what the browser reports.
  EXPECT_FALSE(matches_catch_url(caught, "http://127.0.0.1:1"));
  EXPECT_TRUE(matches_catch_url(caught, catch_url_for("http://127.0.0.1:1")));
}

HttpRequest browser_request(std::vector<Param> params) {
  return HttpRequest{"GET", "https://idp/authorize", {}, std::move(params)};
}

TEST(CatchUrl, ABrowserStepIsGivenTheSerialisedCatchUrlAndSendsTheUriAsTyped) {
  struct Case {
    std::string label;
    StepKey step;
    std::vector<Param> params;
    std::string configured;
    std::string catch_url;
  };
  // For the sign-in the request's redirect_uri wins over the configured one, unless it is blank.
  // The log out reads post_logout_redirect_uri instead and has no fallback: the last case
  // configures a redirect URI and still expects an empty catch URL.
  const std::vector<Case> cases = {
      {"sign-in, from the request", StepKey::authorize, {new_param("redirect_uri", "HTTP://LOCALHOST:1/cb")}, "",
       "http://localhost:1/cb"},
      {"sign-in, from the configuration", StepKey::authorize, {}, "http://127.0.0.1:1", "http://127.0.0.1:1/"},
      {"sign-in, a blank param falls back", StepKey::authorize, {new_param("redirect_uri", " ")},
       "http://127.0.0.1:80/cb", "http://127.0.0.1/cb"},
      {"sign-in, not a URL", StepKey::authorize, {new_param("redirect_uri", "not a uri")}, "", "not a uri"},
      {"log out", StepKey::logout, {new_param("post_logout_redirect_uri", "http://127.0.0.1:1")}, "",
       "http://127.0.0.1:1/"},
      {"log out without a redirect", StepKey::logout, {}, "http://127.0.0.1:1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kx::Run run;
    run.workflow = WorkflowId::authorization_code;
    run.steps = new_run_steps(run.workflow);
    run.config.client.redirect_uri = c.configured;
    auto prepared = prepare_step(run, c.step, browser_request(c.params));
    ASSERT_TRUE(prepared) << prepared.error().message;
    // get_if yields null when the step was prepared as something other than a browser step, so the
    // assertion has to come before the pointer is used.
    const auto* browser = std::get_if<PreparedBrowser>(&prepared->value);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->catch_url, c.catch_url);
    EXPECT_EQ(browser->request.params, c.params);
  }
}

}  // namespace
}  // namespace kx
