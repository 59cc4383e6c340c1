// The authorization-code flow driven only through the router, with a real headless Chromium and
// the real provider on 127.0.0.1; and a browser step that waits while other commands are served,
// until cancel_step ends it, or the program's end does. Skipped, saying why, where no Chromium is
// installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "browser_env.hpp"
#include "command_harness.hpp"
#include "commands/startup.hpp"
#include "node_process.hpp"
#include "scoped_variable.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::app_error_json;

class CommandsBrowser : public test::ProviderSuite {
 protected:
  void SetUp() override {
    ProviderSuite::SetUp();
    fs::path wrapper = fs::path(test::source_dir()) / "tests/support/chromium-headless";
    // Both halves are needed, the wrapper in the source tree and a chromium on the PATH; the shell
    // command ends with a non-zero code where there is none. A skip in SetUp also keeps the test
    // body from running.
    if (!fs::exists(wrapper) || std::system("command -v chromium >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs Debian's chromium and the wrapper tests/support/chromium-headless";
    chrome.emplace("KESTRELIX_CHROME", wrapper.string());
  }
  const test::ProviderInfo& op() { return provider().info(); }

  // A code-flow project for the client, found by discovery. Gives the setup's id.
  std::string code_flow_setup(const test::ProviderClient& client, const std::string& scope) {
    Json p = h->ok("create_project", {{"name", client.client_id}});
    std::string id = p["id"];
    p = h->ok("discover_project", {{"id", id}, {"url", op().issuer}});
    Json settings = p["settings"];
    settings["client_id"] = client.client_id;
    settings["client_auth"] = "client_secret_basic";
    settings["scope"] = scope;
    settings["redirect_uri"] = client.redirect_uri;
    settings["post_logout_redirect_uri"] = client.post_logout_redirect_uri;
    h->ok("update_project_settings", {{"id", id}, {"settings", settings}});
    h->ok("set_client_secret", {{"holder", {"project", id}}, {"secret", client.client_secret}});
    return p["setups"][0]["id"];
  }
  // Sends a browser step and waits for its answer.
  test::CommandHarness::Answer send_browser_step(const std::string& run_id, const char* step) {
    return h->call("send_step", Json{{"runId", run_id}, {"step", step}, {"request", nullptr}}.dump());
  }
  // Sends the sign-in of a new run of the setup to an authorization endpoint that never sends
  // the browser back, so that the step waits; id is the run's.
  std::future<test::CommandHarness::Answer> send_sign_in_that_waits(const std::string& setup, std::string& id) {
    Json run = h->ok("create_run", {{"setupId", setup}});
    id = run["id"];
    Json config = run["config"];
    config["authorization_endpoint"] = op().issuer + "/nothing-here";
    h->ok("update_run_config", {{"runId", id}, {"config", config}});
    return h->start("send_step", Json{{"runId", id}, {"step", "authorize"}, {"request", nullptr}}.dump());
  }
  bool slot_taken() {
    return h->state().with_browser_slot([](BrowserSlot& slot) { return slot.sender.has_value(); }).value_or(false);
  }
  // The browser is up once its throw-away profile holds the DevTools port; waits at most 30 s.
  bool wait_for_launch() {
    auto launched = [&] {
      for (const auto& entry : fs::directory_iterator(tmp.path()))
        if (entry.path().filename().string().starts_with("kestrelix-browser-") &&
            fs::exists(entry.path() / "DevToolsActivePort"))
          return true;
      return false;
    };
    for (int i = 0; i < 600 && !launched(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return launched();
  }

  test::TempDir dir{"kx-commands-browser-"};
  test::TempDir tmp{"kx-commands-browser-tmp-"};
  // Members are built in the order they are declared, so tmp must stand above this line, which
  // uses its path, and the harness below it.
  test::ScopedVariable tmpdir{"TMPDIR", tmp.path().string()};
  std::optional<test::ScopedVariable> chrome;
  std::optional<test::CommandHarness> h{std::in_place, dir.path()};
};

TEST_F(CommandsBrowser, TheWholeAuthorizationCodeFlowThroughCommandsThenARestart) {
  std::string setup = code_flow_setup(op().basic, "openid offline_access");
  Json run = h->ok("create_run", {{"setupId", setup}});
  std::string id = run["id"];
  EXPECT_EQ(h->ok("step_request", {{"runId", id}, {"step", "authorize"}})["state"], "ready");

  auto signed_in = send_browser_step(id, "authorize");
  ASSERT_TRUE(signed_in.ok) << signed_in.json;
  run = Json::parse(signed_in.json);
  // This refers into run and is good only until the loop below assigns run anew.
  const Json& authorize = run["steps"][1];
  ASSERT_EQ(authorize["status"], "ok") << authorize["summary"] << " / " << authorize["error"];
  EXPECT_EQ(authorize["summary"], "code received");
  EXPECT_TRUE(run["artifacts"]["code"].is_string());
  EXPECT_FALSE(authorize["hops"].empty());
  // The slot must be free again once the step has answered, or the logout step further down would
  // be refused.
  EXPECT_FALSE(slot_taken());

  for (const char* step : {"token", "userinfo", "refresh"}) {
    SCOPED_TRACE(step);
    run = h->ok("send_step", {{"runId", id}, {"step", step}, {"request", nullptr}});
    // The steps of this workflow lie at fixed places: configure 0, authorize 1, token 2, userinfo
    // 3, refresh 4, logout 5.
    std::size_t at = std::string(step) == "token" ? 2 : std::string(step) == "userinfo" ? 3 : 4;
    EXPECT_EQ(run["steps"][at]["status"], "ok") << run["steps"][at]["summary"] << " / " << run["steps"][at]["error"];
  }
  EXPECT_TRUE(run["artifacts"]["id_token_claims"].is_object());

  auto logged_out = send_browser_step(id, "logout");
  ASSERT_TRUE(logged_out.ok) << logged_out.json;
  run = Json::parse(logged_out.json);
  EXPECT_EQ(run["steps"][5]["summary"], "logged out: the provider sent the browser back") << run["steps"][5]["error"];
  EXPECT_TRUE(fs::exists(dir / "runs" / run["project_id"].get<std::string>() / (id + ".authorize.events.json")));

  h.reset();
  h.emplace(dir.path());
  Json back = h->ok("get_run", {{"runId", id}});
  EXPECT_FALSE(back["live"]);
  // Counts from 1 because the test sent steps 1 to 5 and never ran discovery on this run.
  for (std::size_t i = 1; i < back["steps"].size(); ++i) EXPECT_EQ(back["steps"][i]["status"], "ok") << i;
  EXPECT_EQ(h->rejected("send_step", {{"runId", id}, {"step", "authorize"}}),
            app_error_json(ErrorCode::NotLive,
                           "this run was read back from disk, where its tokens are not kept: it can be read, not "
                           "continued. Start a new run."));
}

TEST_F(CommandsBrowser, ABrowserStepThatWaitsBlocksNoOtherCommandAndCancelStepEndsIt) {
  std::string setup = code_flow_setup(op().basic, "openid");
  std::string id;
  auto pending = send_sign_in_that_waits(setup, id);
  for (int i = 0; i < 300 && !slot_taken(); ++i) {
    if (pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
    FAIL() << "the browser step ended by itself: " << pending.get().json;
  }
  ASSERT_TRUE(slot_taken());
  ASSERT_TRUE(wait_for_launch());

  // Meanwhile every other command is answered, a second browser step refused.
  EXPECT_EQ(h->ok("list_projects").size(), 1u);
  EXPECT_EQ(h->ok("get_run", {{"runId", id}})["id"], id);
  EXPECT_EQ(h->ok("discover_run", {{"runId", id}, {"url", op().issuer}})["steps"][0]["summary"], "well-known fetched");
  Json other = h->ok("create_run", {{"setupId", setup}});
  EXPECT_EQ(h->rejected("send_step", {{"runId", other["id"]}, {"step", "authorize"}}),
            app_error_json(ErrorCode::BrowserUnavailable, "a browser is already open for a step: finish or cancel it first"));

  EXPECT_EQ(h->call("cancel_step").json, "null");
  EXPECT_FALSE(slot_taken());
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto cancelled = pending.get();
  ASSERT_TRUE(cancelled.ok) << cancelled.json;
  Json step = Json::parse(cancelled.json)["steps"][1];
  EXPECT_EQ(step["status"], "failed");
  EXPECT_EQ(step["summary"], "cancelled");
  EXPECT_EQ(step["error"], "Cancelled: the browser was closed from Kestrelix.");
  // The edit made by the discovery meanwhile survived the step's recording.
  EXPECT_EQ(Json::parse(cancelled.json)["steps"][0]["summary"], "well-known fetched");
}

// The program's end while the step waits (its window closed, or a signal to end): the browser goes
// at once with its profile, and the step is saved as cancelled, within the program's limit.
TEST_F(CommandsBrowser, ShuttingDownEndsAWaitingBrowserStepAtOnceAndSavesItCancelled) {
  std::string setup = code_flow_setup(op().basic, "openid");
  std::string id;
  auto pending = send_sign_in_that_waits(setup, id);
  ASSERT_TRUE(wait_for_launch());
  ASSERT_NE(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << pending.get().json;

  auto started = std::chrono::steady_clock::now();
  shut_down(h->state());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, kShutDownLimit);
  std::vector<pid_t> browsers;
  while (!(browsers = test::processes_mentioning(tmp.path().string())).empty() &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(browsers.empty());
  EXPECT_TRUE(fs::is_empty(tmp.path())) << [&] { std::string o; for (auto& e : fs::recursive_directory_iterator(tmp.path())) o += e.path().string() + "\n"; return o; }();
  RecordProperty("shut_down_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = pending.get();
  ASSERT_TRUE(answer.ok) << answer.json;
  // Saved: a later start reads the step back as ended by the cancel.
  h.reset();
  h.emplace(dir.path());
  Json step = h->ok("get_run", {{"runId", id}})["steps"][1];
  EXPECT_EQ(step["status"], "failed");
  EXPECT_EQ(step["summary"], "cancelled");
  EXPECT_EQ(step["error"], "Cancelled: the browser was closed from Kestrelix.");
}

}  // namespace
}  // namespace kx
