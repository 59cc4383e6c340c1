// Browser steps end to end through send_step: real headless Chromium, the real provider on
// 127.0.0.1, a temporary data directory and a temporary TMPDIR for the profiles. Every end of a
// step, the failures of the launch and the connect, the catch URL as typed, a page of thousands
// of requests, and what reaches the disk. After every test no process of the temporary folder,
// no profile folder and no zombie is left.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "browser/browser_step.hpp"
#include "browser/cdp_connection.hpp"
#include "browser/process.hpp"
#include "browser_env.hpp"
#include "commands/driver.hpp"
#include "leaks.hpp"
#include "model/json_io.hpp"
#include "node_process.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"
#include "util/base64.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kEventLossCheck = "every browser event recorded";

// The pages of tests/support/browser_pages.mjs, started once for the whole program.
const test::NodeProcess& pages() {
  static test::NodeProcess process = [] {
    auto p = test::NodeProcess::start(test::source_dir() + "/tests/support/browser_pages.mjs");
    if (!p) throw std::runtime_error(p.error());
    return std::move(*p);
  }();
  return process;
}
std::string page(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(pages().ready().at("port").get<int>()) + path;
}
// How many requests for /hang, /stay or /tiny the pages have had.
int seen(const std::string& what) { return std::stoi(test::http_request("GET", page("/seen?what=" + what)).value().body); }

std::string describe(const std::vector<Check>& checks) {
  std::string out;
  for (const auto& c : checks) out += c.name + " [" + std::string(wire_name(c.status)) + "] " + c.detail + "; ";
  return out;
}

// The parts a browser step test is made of; the fixture of a suite adds the provider.
class BrowserSteps {
 public:
  BrowserSteps() {
    BrowserStepSeams seams;
    seams.linger = 0ms;  // no need to look at the capture page
    state.set_browser_step_seams(seams);
  }

  // A code-flow project for the client, endpoints typed in from the provider, one setup.
  std::pair<std::string, std::string> project_for(const test::ProviderInfo& op, const test::ProviderClient& client,
                                                  std::string scope, std::vector<SharedParam> extra = {}) {
    Project p = state.with_store([](ProjectStore& s) { return s.create_project("Provider"); }).value();
    Endpoints e{op.issuer, op.authorization_endpoint, op.token_endpoint, op.userinfo_endpoint, op.jwks_uri,
                op.end_session_endpoint};
    EXPECT_TRUE(state.with_store([&](ProjectStore& s) { return s.update_project_config(p.id, op.discovery_url, e); }));
    ClientSettings settings = p.settings;
    settings.client_id = client.client_id;
    settings.redirect_uri = client.redirect_uri;
    settings.post_logout_redirect_uri = client.post_logout_redirect_uri;
    settings.client_auth = ClientAuth::client_secret_basic;
    settings.scope = std::move(scope);
    settings.extra_authorize = std::move(extra);
    EXPECT_TRUE(state.with_store([&](ProjectStore& s) { return s.update_project_settings(p.id, settings); }));
    EXPECT_TRUE(state.with_secrets([&](SecretStore& s) {
      s.set_client_secret({HolderKind::project, p.id}, client.client_secret);
    }));
    return {p.id, p.setups.front().id};
  }

  kx::Run new_run(const std::string& setup) {
    return state.with_store([&](ProjectStore& s) { return s.create_run(setup); }).value();
  }
  // The run with its configuration changed as given.
  kx::Run new_run(const std::string& setup, const std::function<void(RunConfig&)>& change) {
    kx::Run run = new_run(setup);
    change(run.config);
    EXPECT_TRUE(state.with_store([&](ProjectStore& s) { return s.save_run(run); }));
    return state.with_store([&](ProjectStore& s) { return s.get_live_run(run.id); }).value();
  }

  Result<kx::Run> send(const std::string& run_id, StepKey step) {
    return runtime.run_blocking_task(send_step(state, run_id, step, std::nullopt));
  }
  std::future<Result<kx::Run>> start(const std::string& run_id, StepKey step) {
    return asio::co_spawn(runtime.blocking_executor(), send_step(state, run_id, step, std::nullopt), asio::use_future);
  }
  bool slot_taken() {
    return state.with_browser_slot([](BrowserSlot& slot) { return slot.sender.has_value(); }).value_or(false);
  }
  void wait_for(const std::function<bool()>& ready) {
    for (int i = 0; i < 400 && !ready(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ready());
  }
  // The step as the run has it, after a send that must have been answered with the run.
  static kx::Step step_of(const Result<kx::Run>& sent, StepKey key) {
    EXPECT_TRUE(sent.has_value()) << sent.error().message;
    for (const auto& s : sent->steps)
      if (s.key == key) return s;
    ADD_FAILURE() << "no step " << wire_name(key);
    return {};
  }
  static std::string verdict(const kx::Step& s) { return s.summary + " / " + s.error.value_or("-"); }

  fs::path events_file(const kx::Run& run, StepKey step) const {
    return dir / "runs" / run.project_id / (run.id + "." + std::string(wire_name(step)) + ".events.json");
  }

  test::BrowserWorld world;  // first: the folders below lie in its TMPDIR
  test::TempDir dir{"kx-browser-e2e-"};
  AppState state{ProjectStore::open(dir.path()).value()};
  Runtime runtime{4, 4};
};

class BrowserE2E : public test::ProviderSuite, public BrowserSteps {
 protected:
  void TearDown() override { EXPECT_EQ(world.leftovers(), ""); }
  const test::ProviderInfo& op() { return provider().info(); }
};

// The cookie values worth looking for in files: those not also in a URL of the step (the
// provider names its interaction in a cookie and in its URLs alike).
std::set<std::string> secret_cookie_values(const kx::Step& step);

// The value of the first param of that name in the step's request.
std::optional<std::string> sent_param(const kx::Step& step, std::string_view name) {
  if (!step.request) return std::nullopt;
  for (const auto& p : step.request->params)
    if (p.name == name) return p.value;
  return std::nullopt;
}

std::vector<const Hop*> caught_hops(const kx::Step& step) {
  std::vector<const Hop*> out;
  for (const auto& h : step.hops)
    if (h.caught) out.push_back(&h);
  return out;
}

// Every cookie value of a step's hops: the lists that may carry one, and the two that never do.
std::vector<std::optional<std::string>> cookie_values(const kx::Step& step, bool only_kept_lists = false) {
  std::vector<std::optional<std::string>> out;
  for (const auto& h : step.hops) {
    for (const auto* list : {&h.cookies_sent, &h.cookies_set})
      for (const auto& c : *list) out.push_back(c.value);
    if (only_kept_lists) continue;
    for (const auto* list : {&h.cookies_not_sent, &h.cookies_refused})
      for (const auto& c : *list) out.push_back(c.value);
  }
  return out;
}

std::set<std::string> secret_cookie_values(const kx::Step& step) {
  std::set<std::string> out;
  for (const auto& v : cookie_values(step, true)) {
    if (!v || v->size() < 8) continue;
    bool in_url = false;
    for (const auto& h : step.hops)
      in_url |= h.url.find(*v) != std::string::npos || (h.location && h.location->find(*v) != std::string::npos);
    if (!in_url) out.insert(*v);
  }
  return out;
}

TEST_F(BrowserE2E, TheAuthorizationCodeFlowFromSignInToLogout) {
  auto [project, setup] = project_for(op(), op().basic, "openid offline_access");
  kx::Run run = new_run(setup);

  kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
  ASSERT_EQ(authorize.status, StepStatus::ok) << verdict(authorize);
  EXPECT_EQ(authorize.summary, "code received");
  EXPECT_EQ(authorize.checks,
            (std::vector<Check>{{"state matches", CheckStatus::pass, ""},
                                {"iss in the redirect is the issuer (RFC 9207)", CheckStatus::pass, op().issuer}}))
      << describe(authorize.checks);
  // Every front-channel request of the sign-in, in order; the last is the redirect, caught.
  ASSERT_GE(authorize.hops.size(), 3u);
  EXPECT_TRUE(authorize.hops.front().url.starts_with(op().authorization_endpoint)) << authorize.hops.front().url;
  auto caught = caught_hops(authorize);
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_TRUE(caught[0]->url.starts_with(op().basic.redirect_uri + "?code=")) << caught[0]->url;
  for (const auto& h : authorize.hops) EXPECT_EQ(h.lane, Lane::front);
  // The provider's cookies are there, without their values.
  std::size_t set = 0;
  for (const auto& h : authorize.hops) set += h.cookies_set.size();
  EXPECT_GT(set, 0u);
  for (const auto& v : cookie_values(authorize)) EXPECT_EQ(v, std::nullopt);
  kx::Run live = state.with_store([&](ProjectStore& s) { return s.get_live_run(run.id); }).value();
  EXPECT_EQ(live.artifacts.redirect_url, caught[0]->url);
  EXPECT_TRUE(live.artifacts.code.has_value());
  EXPECT_TRUE(Json::parse(test::slurp(events_file(run, StepKey::authorize))).is_array());
  EXPECT_FALSE(slot_taken());
  // With PKCE: the challenge went with the sign-in; the provider takes the code only with its verifier.
  EXPECT_EQ(sent_param(authorize, "code_challenge_method"), std::optional<std::string>("S256"));
  EXPECT_FALSE(sent_param(authorize, "code_challenge").value_or("").empty());

  for (StepKey key : {StepKey::token, StepKey::userinfo, StepKey::refresh}) {
    kx::Step s = step_of(send(run.id, key), key);
    EXPECT_EQ(s.status, StepStatus::ok) << wire_name(key) << ": " << verdict(s);
    for (const auto& c : s.checks) EXPECT_EQ(c.status, CheckStatus::pass) << wire_name(key) << ": " << c.name;
    if (key == StepKey::token) {
      EXPECT_FALSE(sent_param(s, "code_verifier").value_or("").empty());
    }
  }

  kx::Step logout = step_of(send(run.id, StepKey::logout), StepKey::logout);
  EXPECT_EQ(logout.status, StepStatus::ok) << verdict(logout);
  EXPECT_EQ(logout.summary, "logged out: the provider sent the browser back");
  EXPECT_EQ(logout.checks, (std::vector<Check>{{"state matches", CheckStatus::pass, ""}})) << describe(logout.checks);
  ASSERT_EQ(caught_hops(logout).size(), 1u);
  EXPECT_TRUE(caught_hops(logout)[0]->url.starts_with(op().basic.post_logout_redirect_uri));
  EXPECT_FALSE(slot_taken());
}

TEST_F(BrowserE2E, CookieValuesKeptWhenAllowedStayOutOfTheFiles) {
  ASSERT_TRUE(state.set_keep_cookie_values(true));
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Run run = new_run(setup);
  kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
  ASSERT_EQ(authorize.status, StepStatus::ok) << verdict(authorize);
  std::set<std::string> values = secret_cookie_values(authorize);
  ASSERT_FALSE(values.empty()) << "the provider set no cookie with a value";
  // The refused and not-sent lists never carry one.
  for (const auto& h : authorize.hops)
    for (const auto* list : {&h.cookies_not_sent, &h.cookies_refused})
      for (const auto& c : *list) EXPECT_EQ(c.value, std::nullopt);

  std::string run_file = test::slurp(dir / "runs" / run.project_id / (run.id + ".json"));
  std::string events = test::slurp(events_file(run, StepKey::authorize));
  for (const auto& v : values) {
    EXPECT_FALSE(test::holds_secret(run_file, v)) << v;
    EXPECT_FALSE(test::holds_secret(events, v)) << v;
  }
}

TEST_F(BrowserE2E, TheBrowserClosedFromOutsideEndsTheStep) {
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Run run = new_run(setup, [&](RunConfig& c) { c.endpoints.authorization_endpoint = page("/stay"); });
  int before = seen("stay");
  auto pending = start(run.id, StepKey::authorize);
  auto port_file = world.wait_for_port_file();
  ASSERT_TRUE(port_file.has_value());
  auto url = ws_url_from_port_file(*port_file);
  ASSERT_TRUE(url.has_value());
  // Over the browser's own DevTools port, as another client of it would.
  auto outside = test::run_on_workers(runtime, CdpConnection::connect(*url));
  ASSERT_TRUE(outside.has_value()) << outside.error();
  // Once the page has loaded, the step waits: the browser answers a navigation before the page it
  // leads to is shown. The page's own document tells, asked as another client of the browser.
  auto targets = test::run_on_workers(runtime, outside->call("Target.getTargets", Json::object()));
  ASSERT_TRUE(targets.has_value()) << targets.error();
  Json target;
  for (const auto& info : (*targets)["targetInfos"])
    if (info["type"] == "page") target = info["targetId"];
  auto attached = test::run_on_workers(runtime, outside->call("Target.attachToTarget",
                                                              Json{{"targetId", target}, {"flatten", true}}));
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const std::string session = (*attached)["sessionId"];
  const Json where = {{"expression", "location.origin + location.pathname + ' ' + document.readyState"},
                      {"returnByValue", true}};
  wait_for([&] {
    auto shown = test::run_on_workers(runtime, outside->call("Runtime.evaluate", where, session));
    return shown && (*shown)["result"]["value"] == page("/stay") + " complete";
  });
  EXPECT_GT(seen("stay"), before);
  (void)test::run_on_workers(runtime, outside->call("Browser.close", Json::object()));

  kx::Step authorize = step_of(pending.get(), StepKey::authorize);
  EXPECT_EQ(authorize.status, StepStatus::failed);
  EXPECT_EQ(authorize.summary, "no redirect");
  EXPECT_EQ(authorize.error, "The browser was closed before the redirect back to the client came.");
  EXPECT_FALSE(slot_taken());
}

TEST_F(BrowserE2E, CancelWhileThePageLoadsKeepsWhatWasRecordedAndASecondStepIsRefusedMeanwhile) {
  auto [project, setup] = project_for(op(), op().basic, "openid");
  std::string hang = page("/hang");
  kx::Run run = new_run(setup, [&](RunConfig& c) { c.endpoints.authorization_endpoint = hang; });
  int before = seen("hang");
  auto pending = start(run.id, StepKey::authorize);
  wait_for([&] { return seen("hang") > before; });

  kx::Run other = new_run(setup);
  auto refused = send(other.id, StepKey::authorize);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            AppError(ErrorCode::BrowserUnavailable, "a browser is already open for a step: finish or cancel it first"));

  ASSERT_TRUE(state.cancel_step());
  kx::Step authorize = step_of(pending.get(), StepKey::authorize);
  EXPECT_EQ(authorize.status, StepStatus::failed);
  EXPECT_EQ(authorize.summary, "cancelled");
  EXPECT_EQ(authorize.error, "Cancelled: the browser was closed from Kestrelix.");
  bool saw_the_page = false;
  for (const auto& h : authorize.hops) saw_the_page |= h.url.starts_with(hang);
  EXPECT_TRUE(saw_the_page);
  EXPECT_FALSE(slot_taken());
}

TEST_F(BrowserE2E, CancelWhileTheBrowserStartsNavigatesNowhere) {
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Run run = new_run(setup, [&](RunConfig& c) { c.endpoints.authorization_endpoint = page("/hang"); });
  int before = seen("hang");
  auto pending = start(run.id, StepKey::authorize);
  wait_for([&] { return slot_taken(); });
  ASSERT_TRUE(state.cancel_step());
  kx::Step authorize = step_of(pending.get(), StepKey::authorize);
  EXPECT_EQ(authorize.summary, "cancelled") << verdict(authorize);
  EXPECT_EQ(authorize.error, "Cancelled: the browser was closed from Kestrelix.");
  EXPECT_TRUE(authorize.hops.empty());
  EXPECT_EQ(seen("hang"), before);
  // The events file is written all the same.
  EXPECT_EQ(Json::parse(test::slurp(events_file(run, StepKey::authorize))), Json::array());
}

TEST_F(BrowserE2E, NoRedirectWithinTheWaitEndsTheStepTimedOut) {
  BrowserStepSeams seams;
  seams.linger = 0ms;
  seams.wait = 2s;
  state.set_browser_step_seams(seams);
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Run run = new_run(setup, [&](RunConfig& c) { c.endpoints.authorization_endpoint = page("/stay"); });
  kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
  EXPECT_EQ(authorize.status, StepStatus::failed);
  EXPECT_EQ(authorize.summary, "no redirect") << verdict(authorize);
  EXPECT_EQ(authorize.error, "No redirect back to the client came within 10 minutes.");
  EXPECT_FALSE(slot_taken());
}

TEST_F(BrowserE2E, ABrowserThatCannotBeUsedFailsTheStepAndLeavesNothing) {
  struct Case {
    const char* scenario;
    std::string error;
  } cases[] = {
      {"exit", "the browser exited as soon as it started (exit code: 1)"},
      {"no-handshake", "connecting to the browser: the DevTools handshake did not finish within 1 second"},
      {"no-session", "the browser gave no session"},
      {"error-reply", R"(Network.enable: {"code":-32000,"message":"not today"})"},
  };
  BrowserStepSeams seams;
  seams.connect_limit = 1s;
  state.set_browser_step_seams(seams);
  world.env().set("KESTRELIX_CHROME", test::fake_browser().string());
  auto [project, setup] = project_for(op(), op().basic, "openid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    world.env().set("KX_FAKE_SCENARIO", c.scenario);
    kx::Run run = new_run(setup);
    kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
    EXPECT_EQ(authorize.status, StepStatus::failed);
    EXPECT_EQ(authorize.summary, "the browser could not be used");
    EXPECT_EQ(authorize.error, c.error);
    EXPECT_TRUE(authorize.hops.empty());
    EXPECT_FALSE(fs::exists(events_file(run, StepKey::authorize)));
    EXPECT_FALSE(slot_taken());
    EXPECT_EQ(world.leftovers(), "");
  }
}

// A browser that ignores the capture page's empty icon and its referrer policy, and asks the
// client's origin for an icon after the catch: the step ends as it would otherwise, with the same
// texts; the request is recorded as what it was, not as the caught one.
TEST_F(BrowserE2E, ABrowserThatIgnoresTheEmptyIconEndsTheStepWithTheSameTexts) {
  state.set_browser_step_seams(BrowserStepSeams{});  // the capture page's pause lets the recorder keep up
  world.env().set("KESTRELIX_CHROME", test::fake_browser().string());
  world.env().set("KX_FAKE_SCENARIO", "icon");
  world.env().set("KX_FAKE_CATCH", op().basic.redirect_uri);
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Step plain = step_of(send(new_run(setup).id, StepKey::authorize), StepKey::authorize);
  world.env().set("KX_FAKE_ICON", "1");
  kx::Step icon = step_of(send(new_run(setup).id, StepKey::authorize), StepKey::authorize);
  EXPECT_EQ(icon.status, plain.status);
  EXPECT_EQ(icon.summary, plain.summary);
  EXPECT_EQ(icon.error, plain.error);
  EXPECT_EQ(icon.checks, plain.checks) << describe(icon.checks);
  ASSERT_EQ(plain.hops.size(), 1u);
  ASSERT_EQ(icon.hops.size(), 2u);
  EXPECT_TRUE(icon.hops[0].caught);
  EXPECT_EQ(icon.hops[1].url, "http://127.0.0.1:1/favicon.ico");
  EXPECT_FALSE(icon.hops[1].caught);
  EXPECT_EQ(icon.hops[1].status, std::optional<std::uint16_t>(404));
}

TEST_F(BrowserE2E, ARedirectUriTypedAsBrowsersDoNotWriteItIsCaughtAllTheSame) {
  for (const auto& [name, typed] : op().redirect_uri_variants) {
    SCOPED_TRACE(name);
    test::ProviderClient client = op().basic;
    client.redirect_uri = typed;
    auto [project, setup] = project_for(op(), client, "openid");
    kx::Run run = new_run(setup);
    kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
    EXPECT_EQ(authorize.status, StepStatus::ok) << verdict(authorize);
    EXPECT_EQ(caught_hops(authorize).size(), 1u);
    // The request keeps the URI as typed.
    bool typed_in_request = false;
    for (const auto& p : authorize.request->params) typed_in_request |= p.name == "redirect_uri" && p.value == typed;
    EXPECT_TRUE(typed_in_request);
  }
}

TEST_F(BrowserE2E, APageOfFiveThousandRequestsIsRecordedWhole) {
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Run run = new_run(setup, [&](RunConfig& c) { c.endpoints.authorization_endpoint = page("/many?n=5000"); });
  kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
  std::size_t tiny = 0;
  for (const auto& h : authorize.hops) tiny += h.url.find("/tiny?i=") != std::string::npos;
  EXPECT_EQ(tiny, 5000u);
  ASSERT_EQ(caught_hops(authorize).size(), 1u) << verdict(authorize);
  for (const auto& c : authorize.checks) EXPECT_NE(c.name, kEventLossCheck) << c.detail;
}

TEST_F(BrowserE2E, ARecorderThatFallsBehindSaysHowManyEventsItLost) {
  // The recorder takes nothing until the page has made 4,000 of its requests, some 24,000
  // events: more than the feed keeps. However slow the machine, the page gets there; only a page
  // that has stopped making requests lets the recorder go sooner.
  int before = seen("tiny");
  BrowserStepSeams seams;
  seams.linger = 0ms;
  seams.record_gate = [before]() -> Task<void> {
    int last = before;
    auto moved = std::chrono::steady_clock::now();
    for (int now = seen("tiny"); now < before + 4000; now = seen("tiny")) {
      if (now != last) {
        last = now;
        moved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - moved > 30s) {
        co_return;
      }
      co_await sleep_for(50ms);
    }
  };
  state.set_browser_step_seams(seams);
  auto [project, setup] = project_for(op(), op().basic, "openid");
  kx::Run run = new_run(setup, [&](RunConfig& c) { c.endpoints.authorization_endpoint = page("/many?n=5000"); });
  kx::Step authorize = step_of(send(run.id, StepKey::authorize), StepKey::authorize);
  // The redirect is caught, though the events that show it may be among the lost.
  EXPECT_EQ(authorize.summary, "code received") << verdict(authorize);
  std::vector<Check> loss;
  for (const auto& c : authorize.checks)
    if (c.name == kEventLossCheck) loss.push_back(c);
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0].status, CheckStatus::warn);
  EXPECT_TRUE(std::regex_match(loss[0].detail, std::regex("[0-9]+ events? came faster than they could be kept: the "
                                                          "requests shown may be incomplete")))
      << loss[0].detail;
}

// The whole flow with the provider's login page typing a real password, in both form encodings and
// posted as JSON, with cookie values kept and not: no file anywhere holds a secret.
class BrowserSecrets : public test::ProviderSuite, public BrowserSteps {
 public:
  static void SetUpTestSuite() { start_suite(test::ProviderLogin::form); }

 protected:
  void TearDown() override { EXPECT_EQ(world.leftovers(), ""); }
  const test::ProviderInfo& op() { return provider().info(); }
};

struct SecretsCase {
  const char* name;
  const char* login;
  bool keep_cookie_values;
};

TEST_F(BrowserSecrets, NoPasswordCookieSecretOrTokenReachesAnyFile) {
  const SecretsCase cases[] = {
      {"form", "form", false}, {"form, values kept", "form", true},
      {"multipart", "multipart", false}, {"multipart, values kept", "multipart", true},
      {"JSON", "json", false}, {"JSON, values kept", "json", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.set_keep_cookie_values(c.keep_cookie_values));
    auto [project, setup] =
        project_for(op(), op().basic, "openid offline_access", {SharedParam{"login", "kx_login", c.login}});
    kx::Run run = new_run(setup);
    for (StepKey key : {StepKey::authorize, StepKey::token, StepKey::userinfo, StepKey::refresh, StepKey::logout}) {
      kx::Step s = step_of(send(run.id, key), key);
      ASSERT_EQ(s.status, StepStatus::ok) << wire_name(key) << ": " << verdict(s);
    }
    kx::Run live = state.with_store([&](ProjectStore& s) { return s.get_live_run(run.id); }).value();
    if (std::string(c.login) == "json") {
      // The hop of the JSON login shows what was posted, its password masked.
      std::vector<std::string> posted;
      for (const auto& h : live.steps[1].hops)
        if (h.body && h.body->find("credentials") != std::string::npos) posted.push_back(*h.body);
      EXPECT_EQ(posted,
                std::vector<std::string>{R"({"username":"kx-test-user","credentials":{"currentPassword":"•••"}})"});
    }

    std::map<std::string, std::string> secrets = {{"password", op().account_password},
                                                  {"client secret", op().basic.client_secret}};
    for (const char* token : {"access_token", "id_token", "refresh_token"}) {
      ASSERT_TRUE((*live.artifacts.tokens)[token].is_string()) << token;
      secrets[token] = (*live.artifacts.tokens)[token];
    }
    int n = 0;
    for (const auto& step : live.steps)
      for (const auto& v : secret_cookie_values(step)) secrets["cookie " + std::to_string(n++)] = v;
    if (c.keep_cookie_values) EXPECT_GT(n, 0) << "no cookie value was kept to look for";
    else EXPECT_EQ(n, 0);

    // Positive controls: the search finds each of them where they are, however hidden.
    for (const auto& [what, secret] : secrets) {
      EXPECT_TRUE(test::holds_secret("{\"b\":\"" + base64_encode("<" + secret + ">") + "\"}", secret)) << what;
      EXPECT_TRUE(test::holds_secret(form_urlencode(secret), secret)) << what;
    }
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(world.tmp())) {
      if (!e.is_regular_file()) continue;
      ++files;
      std::string text = test::slurp(e.path());
      for (const auto& [what, secret] : secrets)
        EXPECT_FALSE(test::holds_secret(text, secret)) << "the " << what << " is in " << e.path();
    }
    EXPECT_GE(files, 4u);  // the projects file, the run file and the two events files at least
  }
}

}  // namespace
}  // namespace kx
