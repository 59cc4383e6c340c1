// The run commands, the cookie-value switch and the application commands through the router, on
// a real data directory, with runs made since start and runs read back after a restart.
#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "fixed_seams.hpp"
#include "golden.hpp"
#include "model/json_io.hpp"
#include "scoped_variable.hpp"
#include "steps/workflow.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::app_error_json;

// The one refusal that commands needing a live run give for a run read back from its file,
// whichever command it was.
const std::string kNotLive = app_error_json(
    ErrorCode::NotLive,
    "this run was read back from disk, where its tokens are not kept: it can be read, not continued. Start a new run.");

using test::ScopedVariable;

// Each test starts with one project and its first setup, made through the router on a fresh data
// directory. Tests then go through h, as a client of the commands would, and call restart() to see
// what outlives the process state: the files do, while live runs and entered secrets do not.
class RunCommands : public ::testing::Test {
 protected:
  // create_project already answers with one setup, an authorization-code one, so the tests need no
  // create_setup to make a run.
  void SetUp() override {
    Json p = h->ok("create_project", {{"name", "Acme"}});
    project_id = p["id"];
    setup_id = p["setups"][0]["id"];
  }

  // A new harness on the same data directory: runs are read back from their files.
  void restart() {
    // The old harness is destroyed before the new one opens the directory, so nothing held in
    // memory can reach the new one. The seams and the directory stay, since they belong to the
    // fixture.
    h.reset();
    h.emplace(dir.path());
  }
  // Puts the run's id among a command's other arguments. It is set last, so a runId already in
  // more would be overwritten.
  Json run_args(const std::string& run_id, Json more = Json::object()) {
    more["runId"] = run_id;
    return more;
  }
  Json new_run(const std::string& setup) { return h->ok("create_run", {{"setupId", setup}}); }

  // The order of these members matters: the seams must be in place before the harness draws its
  // first id, and the directory must exist before the harness opens it. Destruction runs the other
  // way round, so the harness goes first.
  test::FixedSeams seams;
  test::TempDir dir{"kx-runs-"};
  // Optional only so that restart() can destroy the harness and build another in its place.
  std::optional<test::CommandHarness> h{std::in_place, dir.path()};
  std::string project_id, setup_id;
};

// Expects literal ids and a literal start time, so it depends on the fixed seams and on nothing
// more being drawn before the first run than SetUp draws.
TEST_F(RunCommands, CreateRunAnswersTheWholeLiveRunAndGetRunAndListRunsReadIt) {
  // Sent with call() to compare the answer's exact text with the fixture, including key order and
  // spacing, which a comparison of parsed JSON would let through.
  auto created = h->call("create_run", fmt::format(R"({{"setupId":"{}"}})", setup_id));
  ASSERT_TRUE(created.ok);
  EXPECT_EQ(created.json, test::read_fixture("golden/command.run.json"));
  std::string run_id = Json::parse(created.json)["id"];
  EXPECT_EQ(h->call("get_run", fmt::format(R"({{"runId":"{}"}})", run_id)).json, created.json);

  Json second = new_run(setup_id);
  Json listed = h->ok("list_runs", {{"setupId", setup_id}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second["id"]);  // highest number first
  // A list entry is a summary: it carries the steps' keys and statuses but no config, values or
  // live field. The first run has number 1 and stands second, after run 2.
  EXPECT_EQ(listed[1], Json::parse(R"({"id":"EhMUFRYXGBka","setup_id":"CQoLDA0ODxAR","number":1,
      "started_at":1766329200123,"workflow":"authorization_code","options":{"pkce":true},"steps":[
      {"key":"configure","status":"pending","optional":false},{"key":"authorize","status":"pending","optional":false},
      {"key":"token","status":"pending","optional":false},{"key":"userinfo","status":"pending","optional":false},
      {"key":"refresh","status":"pending","optional":true},{"key":"logout","status":"pending","optional":true}]})"));

  EXPECT_EQ(h->rejected("create_run", {{"setupId", "nope"}}), app_error_json(ErrorCode::NotFound, "no setup with id nope"));
  EXPECT_EQ(h->rejected("list_runs", {{"setupId", "nope"}}), app_error_json(ErrorCode::NotFound, "no setup with id nope"));
  // An id shaped like a path is answered just as an unknown one is, with the id repeated in the
  // message.
  for (const char* bad : {"nope", "../projects", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(h->rejected("get_run", {{"runId", bad}}), app_error_json(ErrorCode::NotFound, fmt::format("no run with id {}", bad)));
  }

  // After a restart the run is read back from its file, no longer live.
  restart();
  Json read_back = h->ok("get_run", {{"runId", run_id}});
  // The live flag is the only difference allowed, so the configuration, the made-up values and the
  // steps must all come back from the file unchanged.
  Json want = Json::parse(created.json);
  want["live"] = false;
  EXPECT_EQ(read_back, want);
}

// Copying takes the configuration and the discovery data from the source run. The workflow, the
// number, the steps and the made-up values come from the setup the new run is made in.
TEST_F(RunCommands, CreateRunFromAnotherRunCopiesItsProviderPartWhateverItBelongsTo) {
  // The source: a client-credentials run of another project, with its own configuration.
  Json other = h->ok("create_project", {{"name", "Other"}});
  Json other_p = h->ok("create_setup", {{"projectId", other["id"]}, {"name", ""}, {"workflow", "client_credentials"}});
  // Index 1, because the new project came with a setup of its own at index 0.
  std::string other_setup = other_p["setups"][1]["id"];
  Json source = new_run(other_setup);
  Json config = source["config"];
  config["issuer"] = "https://other";
  config["token_endpoint"] = "https://other/token";
  config["client_id"] = "other-app";
  source = h->ok("update_run_config", run_args(source["id"], {{"config", config}}));

  // Taken before the copy is made, to show below that the counter moved from 0 to 1 with that
  // single run.
  Json before = h->ok("list_projects")[0];
  Json copy = h->ok("create_run", {{"setupId", setup_id}, {"fromRun", source["id"]}});
  EXPECT_EQ(copy["config"], source["config"]);
  EXPECT_EQ(copy["discovery_url"], source["discovery_url"]);
  EXPECT_EQ(copy["discovered"], source["discovered"]);
  EXPECT_EQ(copy["workflow"], "authorization_code");
  EXPECT_EQ(copy["number"], 1);
  // State, nonce and verifier are made anew for each run; sharing them would tie two sign-ins
  // together.
  EXPECT_NE(copy["values"], source["values"]);
  EXPECT_EQ(copy["steps"].size(), 6u);
  // The Configure step is its own workflow's: the code flow still lacks its redirect URI.
  EXPECT_EQ(copy["steps"][0]["status"], "pending");
  EXPECT_EQ(h->ok("get_run", {{"runId", copy["id"]}}), copy);

  // A source that names no run creates nothing and leaves the counter as it was.
  EXPECT_EQ(h->rejected("create_run", {{"setupId", setup_id}, {"fromRun", "gone"}}),
            app_error_json(ErrorCode::NotFound, "no run with id gone"));
  // The counter holds the number given last: the copy became run 1 and left it at 1, and the
  // refused call has not moved it to 2.
  EXPECT_EQ(h->ok("list_projects")[0]["setups"][0]["next_run_number"], 1);
  EXPECT_EQ(before["setups"][0]["next_run_number"], 0);

  // A source read back from disk serves as well, its masked values as they are.
  h->ok("set_client_secret", {{"holder", {"project", project_id}}, {"secret", "s"}});
  Json with_secret = source["config"];
  // The entry is marked secret, so its value is masked in the run's file. The five letters of
  // "plain" come back as three bullets after the restart.
  with_secret["extra_token"] = Json::array({{{"name", "client_secret"}, {"value", "plain"}, {"secret", true}}});
  h->ok("update_run_config", run_args(source["id"], {{"config", with_secret}}));
  restart();
  Json from_disk = h->ok("create_run", {{"setupId", setup_id}, {"fromRun", source["id"]}});
  // Number 2 shows that the counter was read back from disk and that the refused call used up no
  // number.
  EXPECT_EQ(from_disk["number"], 2);
  // The mask itself is copied as the value, since the plain text is no longer there to copy.
  EXPECT_EQ(from_disk["config"]["extra_token"][0]["value"], "\u2022\u2022\u2022");
  // The new run is live although its source is not: being live is not part of what is copied.
  EXPECT_TRUE(from_disk["live"]);
}

// Goes through each editing command on a live run first, then sends the same commands after a
// restart, where they must be refused and leave the file alone.
TEST_F(RunCommands, EditsOfALiveRunAreSavedAndRunsReadBackAreNotLive) {
  Json run = new_run(setup_id);
  std::string id = run["id"];

  // A configuration that lacks a required field is taken all the same; Configure follows it.
  Json config = run["config"];
  // With these five fields filled in, the Configure step turns ok. Emptying client_id alone turns
  // it back to pending, while the command itself still succeeds.
  config["issuer"] = "https://op";
  config["authorization_endpoint"] = "https://op/auth";
  config["token_endpoint"] = "https://op/token";
  config["client_id"] = "app";
  config["redirect_uri"] = "https://app/cb";
  Json changed = h->ok("update_run_config", run_args(id, {{"config", config}}));
  EXPECT_EQ(changed["config"], config);
  EXPECT_EQ(changed["steps"][0]["status"], "ok");
  config["client_id"] = "";
  changed = h->ok("update_run_config", run_args(id, {{"config", config}}));
  EXPECT_EQ(changed["steps"][0]["status"], "pending");
  EXPECT_EQ(h->ok("get_run", {{"runId", id}}), changed);
  // Put back so that the step requests below start from a complete configuration.
  config["client_id"] = "app";
  h->ok("update_run_config", run_args(id, {{"config", config}}));

  // Values are stored just as given: an empty state and a nonce of one blank are neither refused,
  // trimmed nor replaced.
  Json values = h->ok("update_run_values", run_args(id, {{"values", {{"state", ""}, {"nonce", " "}, {"code_verifier", "v"}}}}));
  EXPECT_EQ(values["values"], Json::parse(R"({"state":"","nonce":" ","code_verifier":"v"})"));

  Json regenerated = h->ok("regenerate_value", run_args(id, {{"name", "code_verifier"}}));
  EXPECT_EQ(regenerated["values"]["state"], "");
  EXPECT_EQ(regenerated["values"]["nonce"], " ");
  // 32 random bytes are 256 bits, which take 43 base64url characters without padding. The 16 bytes
  // of a state take 22.
  EXPECT_EQ(regenerated["values"]["code_verifier"].get<std::string>().size(), 43u);
  EXPECT_EQ(h->ok("regenerate_value", run_args(id, {{"name", "state"}}))["values"]["state"].get<std::string>().size(), 22u);
  // Names are matched exactly: another case, a hyphen for the underscore or a trailing blank is
  // refused.
  for (const char* bad : {"State", "code-verifier", "nonce "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(h->rejected("regenerate_value", run_args(id, {{"name", bad}})),
              app_error_json(ErrorCode::InvalidInput, fmt::format("\"{}\" is not a value a run makes up", bad)));
  }

  // Configure is complete at this point, so blocked does not mean that a setting is missing. It is
  // an answer and not an error: the command succeeds.
  Json blocked = h->ok("step_request", run_args(id, {{"step", "configure"}}));
  EXPECT_EQ(blocked["state"], "blocked");
  Json ready = h->ok("step_request", run_args(id, {{"step", "authorize"}}));
  EXPECT_EQ(ready["state"], "ready");
  Json waiting = h->ok("step_request", run_args(id, {{"step", "token"}}));
  // The step number counts from 1: the code comes from authorize, which is steps[1] in the run and
  // so step 2 here.
  EXPECT_EQ(waiting, Json::parse(R"({"state":"waiting","what":"the code","step":2})"));

  for (const char* command : {"update_run_config", "update_run_values", "regenerate_value", "step_request"}) {
    // One argument object serves all four commands: each finds the fields it needs in it and
    // ignores the others.
    EXPECT_EQ(h->rejected(command, {{"runId", "nope"}, {"config", config}, {"values", Json::array()},
                                    {"name", "state"}, {"step", "token"}}),
              app_error_json(ErrorCode::NotFound, "no run with id nope"));
  }

  std::string file_before;
  restart();
  // Read after the restart, so the comparison at the end covers just the four refused commands and
  // not anything written before them.
  file_before = test::slurp(dir / "runs" / project_id / (id + ".json"));
  EXPECT_EQ(h->rejected("update_run_config", run_args(id, {{"config", config}})), kNotLive);
  // These braces make a JSON array, not an object: the three values are given by position. The
  // refusal must come from the run not being live, so the arguments have to be readable.
  EXPECT_EQ(h->rejected("update_run_values", run_args(id, {{"values", {"a", "b", "c"}}})), kNotLive);
  EXPECT_EQ(h->rejected("regenerate_value", run_args(id, {{"name", "nonce"}})), kNotLive);
  // The same step was answered with blocked while the run was live. Here the check for a live run
  // comes first.
  EXPECT_EQ(h->rejected("step_request", run_args(id, {{"step", "configure"}})), kNotLive);
  EXPECT_EQ(test::slurp(dir / "runs" / project_id / (id + ".json")), file_before);
}

// Deletes one run while it is live and the other after a restart, when it is known only from its
// file.
TEST_F(RunCommands, DeleteRunRemovesTheRunAndItsFilesLiveOrReadBack) {
  Json first = new_run(setup_id);
  Json second = new_run(setup_id);
  std::string folder = (dir / "runs" / project_id).string();
  // Stands in for the events file of a step, which lies beside the run's own file under the same
  // id. Deleting the run must take it along, yet leave the files of the second run.
  test::spit(dir / "runs" / project_id / (first["id"].get<std::string>() + ".authorize.events.json"), "[]");
  EXPECT_EQ(h->call("delete_run", fmt::format(R"({{"runId":"{}"}})", first["id"].get<std::string>())).json, "null");
  EXPECT_EQ(test::files_under(folder), std::vector<std::string>{second["id"].get<std::string>() + ".json"});
  restart();
  EXPECT_EQ(h->call("delete_run", fmt::format(R"({{"runId":"{}"}})", second["id"].get<std::string>())).json, "null");
  EXPECT_TRUE(test::files_under(folder).empty());
  // A second deletion is refused as for any unknown id, while listing the setup's runs still works
  // and gives an empty array.
  EXPECT_EQ(h->rejected("delete_run", {{"runId", second["id"]}}),
            app_error_json(ErrorCode::NotFound, fmt::format("no run with id {}", second["id"].get<std::string>())));
  EXPECT_EQ(h->ok("list_runs", {{"setupId", setup_id}}), Json::array());
}

// The provider part of the configuration goes to the project for either target. The target decides
// only where the client settings go: into the setup's overrides or into the project's settings.
TEST_F(RunCommands, SaveRunConfigStoresTheRunsProviderAndClientInTheProjectOrTheSetup) {
  Json run = new_run(setup_id);
  Json config = run["config"];
  // The authorization endpoint and the redirect URI are left as they were: a run need not be
  // completely configured to be saved.
  config["issuer"] = "https://op";
  config["token_endpoint"] = "https://op/token";
  config["client_id"] = "run-app";
  config["scope"] = "openid";
  config["ignore_validation"] = true;
  h->ok("update_run_config", run_args(run["id"], {{"config", config}}));
  // The inner braces make the JSON array ["setup", id], so the holder is given by position here.
  h->ok("set_client_secret", {{"holder", {"setup", setup_id}}, {"secret", "s"}});

  // Target setup: the project's provider part changes, its client settings do not, the setup
  // overrides what differs.
  Json p = h->ok("save_run_config", run_args(run["id"], {{"target", "setup"}}));
  EXPECT_EQ(p["config"]["issuer"], "https://op");
  EXPECT_EQ(p["config"]["token_endpoint"], "https://op/token");
  // The project keeps its defaults, so other setups that rely on them see no change in client or
  // scope.
  EXPECT_EQ(p["settings"]["client_id"], "");
  EXPECT_EQ(p["settings"]["scope"], "openid profile email");
  Json overrides = p["setups"][0]["overrides"];
  EXPECT_EQ(overrides["client_id"], "run-app");
  EXPECT_EQ(overrides["scope"], "openid");
  // Null means that the setup overrides nothing here: the run's redirect URI does not differ from
  // the project's.
  EXPECT_EQ(overrides["redirect_uri"], nullptr);
  // Ignoring validation is kept on the setup itself, beside the overrides and not among them.
  EXPECT_TRUE(p["setups"][0]["ignore_validation"]);
  EXPECT_TRUE(p["setups"][0]["has_client_secret"]);

  // Target project, from a run read back from disk: the project takes the client settings and
  // the setup keeps no override.
  restart();
  // Unlike the commands that edit a run, this one accepts a run that is not live, as it only reads
  // the run.
  p = h->ok("save_run_config", run_args(run["id"], {{"target", "project"}}));
  EXPECT_EQ(p["settings"]["client_id"], "run-app");
  EXPECT_EQ(p["settings"]["scope"], "openid");
  // The overrides of the first save must be cleared, or they would go on hiding the project's
  // settings from this setup.
  EXPECT_EQ(p["setups"][0]["overrides"]["client_id"], nullptr);
  EXPECT_EQ(p["setups"][0]["overrides"]["scope"], nullptr);
  EXPECT_FALSE(p["setups"][0]["has_client_secret"]);  // secrets do not survive a restart
  // The answer is the project as stored, not a separate view of it.
  EXPECT_EQ(h->ok("list_projects")[0], p);

  EXPECT_EQ(h->rejected("save_run_config", run_args("nope", {{"target", "project"}})),
            app_error_json(ErrorCode::NotFound, "no run with id nope"));
}

// A save touches the project and its setup together. When the write fails, neither the state in
// memory nor the file may show any part of it.
TEST_F(RunCommands, SaveRunConfigChangesNothingWhenItsWriteFails) {
  Json run = new_run(setup_id);
  Json config = run["config"];
  config["issuer"] = "https://op";
  config["client_id"] = "run-app";
  // This flag lands on the setup while the issuer lands on the project, so a save that was undone
  // only in part would show.
  config["ignore_validation"] = true;
  h->ok("update_run_config", run_args(run["id"], {{"config", config}}));
  const Json before = h->ok("list_projects");
  const std::string file_before = test::slurp(dir / "projects.json");

  // The projects file's temporary name is taken by a folder: the one write fails.
  const auto blocker = dir / ".projects.json.tmp";
  // The inner folder keeps the blocker from being empty, so removing it as a single file or an
  // empty folder fails too.
  std::filesystem::create_directories(blocker / "x");
  // Both targets are tried because each changes different parts of the project and its setup.
  for (const char* target : {"setup", "project"}) {
    SCOPED_TRACE(target);
    Json refused = Json::parse(h->rejected("save_run_config", run_args(run["id"], {{"target", target}})));
    EXPECT_EQ(refused["code"], "failed");
    // The list shows what is held in memory and the next check shows the disk; a failed save could
    // leave either one changed.
    EXPECT_EQ(h->ok("list_projects"), before);
    EXPECT_EQ(test::slurp(dir / "projects.json"), file_before);
  }
  // Nothing of the failed saves is left to ride along with the next one.
  std::filesystem::remove_all(blocker);
  // Renaming writes the projects file again from memory, so a change left over from a failed save
  // would reach the disk here and show after the restart. Only config and setups are compared,
  // since the name has changed.
  h->ok("rename_project", {{"id", project_id}, {"name", "Acme 2"}});
  restart();
  EXPECT_EQ(h->ok("list_projects")[0]["config"], before[0]["config"]);
  EXPECT_EQ(h->ok("list_projects")[0]["setups"], before[0]["setups"]);

  // Once the file can be written, the save goes through whole.
  Json saved = h->ok("save_run_config", run_args(run["id"], {{"target", "project"}}));
  EXPECT_EQ(saved["config"]["issuer"], "https://op");
  EXPECT_EQ(saved["settings"]["client_id"], "run-app");
  EXPECT_TRUE(saved["setups"][0]["ignore_validation"]);
  restart();
  // Reads the project back from disk and expects the whole of the answer given before the restart.
  EXPECT_EQ(h->ok("list_projects")[0], saved);
}

TEST_F(RunCommands, TurningCookieValuesOffForgetsTheOnesLiveRunsHold) {
  Json run = new_run(setup_id);
  std::string id = run["id"];
  // A browser step's hop that kept cookie values while they were allowed.
  EXPECT_EQ(h->call("set_keep_cookie_values", R"({"keep":true})").json, "null");
  // Puts a hop into the run through the store, so no browser is needed. The run is changed as a
  // local object and takes effect only through save_run; KX_TRY leaves the lambda early with the
  // error if the run is not live.
  ASSERT_TRUE(h->state().with_store([&](ProjectStore& s) -> Status {
    kx::Run live = KX_TRY(s.get_live_run(id));
    Hop hop;
    hop.cookies_sent.push_back(Cookie{"sid", {}, {}, "v1"});
    hop.cookies_set.push_back(Cookie{"new", {"HttpOnly"}, {}, "v2"});
    live.steps[1].hops.push_back(hop);
    return s.save_run(live);
  }));
  // The switch is held by the secret store, not by the project store that holds the runs, so
  // turning it off has to reach into both.
  EXPECT_TRUE(h->state().with_secrets([](SecretStore& s) { return s.keep_cookie_values(); }).value());
  EXPECT_EQ(h->ok("get_run", {{"runId", id}})["steps"][1]["hops"][0]["cookies_sent"][0]["value"], "v1");

  EXPECT_EQ(h->call("set_keep_cookie_values", R"({"keep":false})").json, "null");
  Json hop = h->ok("get_run", {{"runId", id}})["steps"][1]["hops"][0];
  // Both lists are cleared, the cookies the browser sent and the ones the provider set.
  EXPECT_EQ(hop["cookies_sent"][0]["value"], nullptr);
  EXPECT_EQ(hop["cookies_set"][0]["value"], nullptr);
  EXPECT_FALSE(h->state().with_secrets([](SecretStore& s) { return s.keep_cookie_values(); }).value());
  // Allowing them again does not bring them back.
  h->call("set_keep_cookie_values", R"({"keep":true})");
  // The values were dropped and not merely hidden, so turning the switch on affects only what is
  // recorded from then on.
  EXPECT_EQ(h->ok("get_run", {{"runId", id}})["steps"][1]["hops"][0]["cookies_sent"][0]["value"], nullptr);
}

// One browser step can hold the slot at a time. Cancelling signals its holder and frees the slot
// without waiting for the holder to finish.
TEST_F(RunCommands, CancelStepEmptiesTheBrowserSlotAtOnce) {
  // With nothing to cancel, the command still answers null and not an error.
  EXPECT_EQ(h->call("cancel_step").json, "null");
  auto claim = h->state().claim_browser_slot();
  ASSERT_TRUE(claim);
  EXPECT_EQ(h->call("cancel_step").json, "null");
  EXPECT_TRUE(claim->receiver.cancelled());
  // Claimed before the cancelled step has released anything, as happens when a user cancels and
  // opens the browser again at once.
  auto next = h->state().claim_browser_slot();
  EXPECT_TRUE(next);
  // The cancelled step's release does not take the newer claim.
  h->state().release_browser_slot(claim->id);
  // A release names the claim it ends. The old claim's id no longer matches, so the late release
  // leaves the new holder undisturbed.
  EXPECT_FALSE(next->receiver.cancelled());
}

// Each case sits in a block of its own, so that its variables end before the next case sets
// others.
TEST_F(RunCommands, FindBrowserAnswersThePathOrTheFindersMessage) {
  test::TempDir bin{"kx-bin-"};
  // An empty file will do: the command answers with the path and does not start the browser.
  test::spit(bin / "my-chrome", "");
  {
    ScopedVariable chrome("KESTRELIX_CHROME", (bin / "my-chrome").string());
    EXPECT_EQ(h->call("find_browser").json, test::json_string((bin / "my-chrome").string()));
  }
  {
    // A variable that points nowhere is an error of its own. The search does not go on to an
    // installed browser, which would hide the wrong setting.
    ScopedVariable chrome("KESTRELIX_CHROME", "/nowhere/chrome");
    EXPECT_EQ(h->call("find_browser").json,
              app_error_json(ErrorCode::BrowserUnavailable, "KESTRELIX_CHROME points at /nowhere/chrome, which does not exist"));
  }
  {
    ScopedVariable chrome("KESTRELIX_CHROME", std::nullopt);
    // The folder used for PATH and HOME holds only my-chrome, a name the search does not look for.
    // Together with the Playwright folder that does not exist, this keeps the user's own browsers
    // from being found.
    ScopedVariable path("PATH", bin.path().string());
    ScopedVariable home("HOME", bin.path().string());
    ScopedVariable playwright("PLAYWRIGHT_BROWSERS_PATH", (bin / "none").string());
    EXPECT_EQ(h->call("find_browser").json,
              app_error_json(ErrorCode::BrowserUnavailable,
                             "no Chrome, Chromium or Edge was found on this computer. Install Chrome, or set "
                             "KESTRELIX_CHROME to a Chromium's path"));
  }
}

// Covers the commands that are about the application and not about a project or run.
TEST_F(RunCommands, TheApplicationCommands) {
  Json workflows = h->ok("list_workflows");
  ASSERT_EQ(workflows.size(), 3u);
  // The order is part of the answer and is checked entry by entry.
  EXPECT_EQ(workflows[0]["id"], "authorization_code");
  EXPECT_EQ(workflows[1]["id"], "jwt_bearer");
  EXPECT_EQ(workflows[2]["id"], "client_credentials");
  EXPECT_EQ(h->call("list_workflows").json, workflows_to_json());

  {
    ScopedVariable data("KESTRELIX_DATA_DIR", dir.path().string());
    EXPECT_EQ(h->call("app_info").json,
              fmt::format(R"({{"name":"Kestrelix","version":"0.1.0","identifier":"dev.grumwhistle.kestrelix",)"
                          R"("data_dir":{},"debug_build":false}})",
                          test::json_string(dir.path().string())));
  }
  {
    // A data directory that is not UTF-8 is shown with a replacement character.
    ScopedVariable data("KESTRELIX_DATA_DIR", std::nullopt);
    // With KESTRELIX_DATA_DIR unset, the directory is the application's identifier under
    // XDG_DATA_HOME. The byte E9 followed by "m" is no valid UTF-8, so it becomes U+FFFD, the
    // bytes EF BF BD, which JSON can carry.
    ScopedVariable xdg("XDG_DATA_HOME", "/data/h\xE9me");
    EXPECT_EQ(Json::parse(h->call("app_info").json)["data_dir"], "/data/h\xEF\xBF\xBDme/dev.grumwhistle.kestrelix");
  }

  // This build offers no debug-only command, whatever the arguments.
  for (const char* args : {"{}", R"({"open":true})"}) {
    EXPECT_EQ(h->call("toggle_devtools", args).json,
              app_error_json(ErrorCode::Refused, "DevTools are only available in debug builds"));
    EXPECT_EQ(h->call("reset_app_state", args).json,
              app_error_json(ErrorCode::Refused, "reset_app_state is only available in debug builds"));
  }
  // The project from SetUp is still there, so the refused resets erased nothing.
  EXPECT_EQ(h->ok("list_projects").size(), 1u);
}

// The workflow list needs no stored data, so it must not depend on the store's lock.
TEST_F(RunCommands, TheCatalogueIsAnsweredEvenWhenTheStoreIsUnusable) {
  // An exception that leaves the callback passes through to the caller and marks the store as
  // unusable, since a change may have been left half made. Later commands that need the store fail
  // until a restart.
  EXPECT_THROW(h->state().with_store([](ProjectStore&) -> int { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_EQ(h->ok("list_workflows").size(), 3u);
  EXPECT_EQ(h->rejected("create_run", {{"setupId", setup_id}}),
            app_error_json(ErrorCode::Failed, "a lock was poisoned by an earlier panic: restart Kestrelix"));
}

}  // namespace
}  // namespace kx
