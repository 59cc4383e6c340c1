// Whole sign-ins driven only through the router, as the page drives them, against the real
// provider on 127.0.0.1; a restart on the same data directory; and many asynchronous commands in
// flight at once beside synchronous ones.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::app_error_json;

// Takes client-credentials and JWT-bearer runs from an empty data directory to recorded tokens,
// then checks what a new harness on the same directory still knows. project_for prepares a project
// with its secret and a setup, create_run makes a run of that setup, and send moves the run on by
// one step and gives the whole run back. The last test puts two commands on each of 25 runs at
// once, to show that their writes to the shared store do not undo each other. This constant is the
// refusal expected for any command that would continue a run from before the restart.
const std::string kNotLive = app_error_json(
    ErrorCode::NotLive,
    "this run was read back from disk, where its tokens are not kept: it can be read, not continued. Start a new run.");

class CommandsE2E : public test::ProviderSuite {
 protected:
  const test::ProviderInfo& op() { return provider().info(); }

  // A project found by discovery, with the client's settings, and one setup of the workflow.
  // Gives the project's and the setup's ids.
  std::pair<std::string, std::string> project_for(const test::ProviderClient& client, const char* workflow,
                                                  const char* auth) {
    Json p = h->ok("create_project", {{"name", client.client_id}});
    std::string id = p["id"];
    p = h->ok("discover_project", {{"id", id}, {"url", op().issuer}});
    Json settings = p["settings"];
    settings["client_id"] = client.client_id;
    settings["client_auth"] = auth;
    settings["scope"] = "";
    settings["redirect_uri"] = client.redirect_uri;
    h->ok("update_project_settings", {{"id", id}, {"settings", settings}});
    p = h->ok("create_setup", {{"projectId", id}, {"name", ""}, {"workflow", workflow}});
    // The project already has a setup of its own, and the new one is added after it, so it is the
    // last in the list.
    std::string setup = p["setups"].back()["id"];
    // The setup takes the project's method, also where its workflow would pick another.
    h->ok("update_setup_overrides", {{"setupId", setup}, {"overrides", Json::object()}});
    if (!client.client_secret.empty())
      h->ok("set_client_secret", {{"holder", {"project", id}}, {"secret", client.client_secret}});
    return {id, setup};
  }
  // With a null request the step sends what the workflow builds; a request given here goes out in
  // its place. The command must succeed, but the step inside the returned run may still have
  // failed.
  Json send(const std::string& run_id, const char* step, Json request = nullptr) {
    return h->ok("send_step", {{"runId", run_id}, {"step", step}, {"request", request}});
  }
  // Reads the run as it lies on disk, so that a test can search the text for tokens and secrets
  // that must not be there.
  std::string run_file(const Json& run) {
    return test::slurp(dir / "runs" / run["project_id"].get<std::string>() / (run["id"].get<std::string>() + ".json"));
  }

  test::TempDir dir{"kx-commands-e2e-"};
  std::optional<test::CommandHarness> h{std::in_place, dir.path()};
};

TEST_F(CommandsE2E, ClientCredentialsAndJwtBearerRunsThenARestart) {
  // Client credentials.
  auto [cc_project, cc_setup] = project_for(op().post, "client_credentials", "client_secret_post");
  Json cc = h->ok("create_run", {{"setupId", cc_setup}});
  EXPECT_EQ(cc["steps"][0]["status"], "ok");
  // Only shows the request, without sending it. The copy is kept because the edited request below
  // is made from it.
  Json shown = h->ok("step_request", {{"runId", cc["id"]}, {"step", "token"}});
  ASSERT_EQ(shown["state"], "ready");
  EXPECT_EQ(shown["request"]["url"], op().token_endpoint);
  cc = send(cc["id"], "token");
  const Json& token = cc["steps"][1];
  EXPECT_EQ(token["status"], "ok") << token["summary"] << " / " << token["error"];
  ASSERT_TRUE(cc["artifacts"]["tokens"]["access_token"].is_string());
  std::string access_token = cc["artifacts"]["tokens"]["access_token"];
  EXPECT_EQ(run_file(cc).find(access_token), std::string::npos);
  EXPECT_EQ(run_file(cc).find(op().post.client_secret), std::string::npos);

  // The edited request is sent as given.
  Json edited = shown["request"];
  ASSERT_EQ(edited["params"][0]["name"], "grant_type");
  edited["params"][0]["value"] = "password";
  // The same step is sent a second time in the same run and replaces the first outcome. The
  // provider's 400 does not fail the command, it is recorded as the step's failure.
  Json refused = send(cc["id"], "token", edited);
  EXPECT_EQ(refused["steps"][1]["status"], "failed");
  EXPECT_TRUE(refused["steps"][1]["summary"].get<std::string>().starts_with("400")) << refused["steps"][1]["summary"];
  EXPECT_EQ(refused["steps"][1]["request"]["params"][0]["value"], "password");

  // JWT bearer: sign, then exchange.
  auto [jb_project, jb_setup] = project_for(op().jwt_bearer, "jwt_bearer", "client_secret_basic");
  // The key is held by the setup, while project_for has put the client secret on the project.
  h->ok("set_private_key", {{"holder", {"setup", jb_setup}}, {"pem", op().jwt_bearer_keys.at("RS256").private_key_pem}});
  Json jb = h->ok("create_run", {{"setupId", jb_setup}});
  // Messages count the steps from 1, so "step 2" is steps[1], the signing step that has not been
  // sent yet.
  EXPECT_EQ(h->rejected("send_step", {{"runId", jb["id"]}, {"step", "token"}}),
            app_error_json(ErrorCode::InvalidInput, "waits for the assertion from step 2"));
  jb = send(jb["id"], "assertion");
  EXPECT_EQ(jb["steps"][1]["summary"], "signed with RS256");
  jb = send(jb["id"], "token");
  EXPECT_EQ(jb["steps"][2]["status"], "ok") << jb["steps"][2]["summary"] << " / " << jb["steps"][2]["error"];
  EXPECT_TRUE(jb["artifacts"]["tokens"]["access_token"].is_string());
  EXPECT_EQ(run_file(jb).find(jb["artifacts"]["assertion"].get<std::string>()), std::string::npos);
  // The two refusals differ in kind: configure is a step of this run but is not run by send_step,
  // while userinfo is no step of the JWT-bearer workflow at all.
  EXPECT_EQ(h->rejected("send_step", {{"runId", jb["id"]}, {"step", "configure"}}),
            app_error_json(ErrorCode::InvalidInput, "Configure fetches the well-known document with discover_run"));
  EXPECT_EQ(h->rejected("send_step", {{"runId", jb["id"]}, {"step", "userinfo"}}),
            app_error_json(ErrorCode::NotFound, "this run has no step \"userinfo\""));

  // A restart: the runs read back, not live, without their tokens; secrets are gone too.
  h.reset();
  h.emplace(dir.path());
  // Uses refused and not cc, because both show the same run and cc is the older picture: there the
  // token step is still ok, while the stored one has failed.
  for (const Json* live : {&refused, &jb}) {
    Json back = h->ok("get_run", {{"runId", (*live)["id"]}});
    EXPECT_FALSE(back["live"]);
    ASSERT_EQ(back["steps"].size(), (*live)["steps"].size());
    for (std::size_t i = 0; i < back["steps"].size(); ++i) {
      EXPECT_EQ(back["steps"][i]["status"], (*live)["steps"][i]["status"]) << i;
      EXPECT_EQ(back["steps"][i]["summary"], (*live)["steps"][i]["summary"]) << i;
    }
    EXPECT_EQ(h->rejected("send_step", {{"runId", (*live)["id"]}, {"step", "token"}}), kNotLive);
    EXPECT_EQ(h->rejected("discover_run", {{"runId", (*live)["id"]}, {"url", op().issuer}}), kNotLive);
  }
  // Both token requests went into one run, so the setup lists one and not two.
  EXPECT_EQ(h->ok("list_runs", {{"setupId", cc_setup}}).size(), 1u);
  EXPECT_FALSE(h->ok("list_projects")[0]["has_client_secret"]);
  // A new run of the same setup goes on from where the counter was.
  EXPECT_EQ(h->ok("create_run", {{"setupId", jb_setup}})["number"], 2);
}

TEST_F(CommandsE2E, FiftyAsyncCommandsInFlightBesideSyncOnes) {
  auto [project, setup] = project_for(op().basic, "client_credentials", "client_secret_basic");
  std::vector<std::string> runs;
  for (int i = 0; i < 25; ++i) runs.push_back(h->ok("create_run", {{"setupId", setup}})["id"]);

  // Keeps each future with the run and the kind of command it belongs to, since the commands may
  // finish in another order than they were started.
  struct Pending {
    std::string run_id;
    bool discovery;
    std::future<test::CommandHarness::Answer> answer;
  };
  std::vector<Pending> pending;
  for (int i = 0; i < 50; ++i) {
    // Two commands in a row share a run: i of 0 and 1 use run 0, and 48 and 49 use run 24. The
    // even one sends the token step, the odd one runs discovery.
    const std::string& run = runs[static_cast<std::size_t>(i / 2)];
    bool discovery = i % 2 == 1;
    Json args = discovery ? Json{{"runId", run}, {"url", op().issuer}} : Json{{"runId", run}, {"step", "token"}};
    pending.push_back({run, discovery, h->start(discovery ? "discover_run" : "send_step", args.dump())});
    // Synchronous commands between them answer at once and correctly.
    Json listed = h->ok("list_projects");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], project);
    EXPECT_EQ(h->ok("get_run", {{"runId", run}})["id"], run);
    // Happens at 0, 10, 20, 30 and 40, so the name left at the end is "round 40".
    if (i % 10 == 0) h->ok("rename_project", {{"id", project}, {"name", fmt::format("round {}", i)}});
  }
  for (auto& p : pending) {
    SCOPED_TRACE(p.run_id);
    auto a = p.answer.get();
    ASSERT_TRUE(a.ok) << a.json;
    Json run = Json::parse(a.json);
    EXPECT_EQ(run["id"], p.run_id);
    // Looks only at the command's own outcome, because the other command on the same run may not
    // have finished when this answer was made.
    if (p.discovery) {
      EXPECT_EQ(run["steps"][0]["summary"], "well-known fetched");
    } else {
      EXPECT_EQ(run["steps"][1]["status"], "ok") << run["steps"][1]["summary"];
    }
  }
  // Every run holds both outcomes: neither write lost the other.
  for (const auto& run_id : runs) {
    Json run = h->ok("get_run", {{"runId", run_id}});
    EXPECT_EQ(run["steps"][0]["summary"], "well-known fetched") << run_id;
    EXPECT_EQ(run["steps"][1]["status"], "ok") << run_id;
  }
  EXPECT_EQ(h->ok("list_projects")[0]["name"], "round 40");
}

}  // namespace
}  // namespace kx
