// The project and setup commands through the router, on a real data directory: their answers as
// JSON text, their error codes and texts, the secrets they hold and forget, and the flags.
#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "fixed_seams.hpp"
#include "golden.hpp"
#include "store/secret_store.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::app_error_json;

const std::string kPoisoned = app_error_json(ErrorCode::Failed, "a lock was poisoned by an earlier panic: restart Kestrelix");

class ProjectCommands : public ::testing::Test {
 protected:
  test::FixedSeams seams;
  test::TempDir dir{"kx-projects-"};
  test::CommandHarness h{dir.path()};

  Json create(const std::string& name) { return h.ok("create_project", {{"name", name}}); }
  std::optional<std::string> client_secret_of(const std::string& project_id, const std::string& setup_id) {
    auto held = h.state().with_secrets([&](SecretStore& s) { return s.client_secret_for(project_id, setup_id); });
    if (!held.value()) return std::nullopt;
    return std::string(held.value()->view());
  }
  std::optional<std::string> private_key_of(const std::string& project_id, const std::string& setup_id) {
    auto held = h.state().with_secrets([&](SecretStore& s) { return s.private_key_for(project_id, setup_id); });
    if (!held.value()) return std::nullopt;
    return std::string(held.value()->view());
  }
};

const std::string kPem = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n-----END PRIVATE KEY-----";

TEST_F(ProjectCommands, CreateProjectAnswersTheWholeProjectAsCompactJson) {
  auto a = h.call("create_project", R"({"name":"  Acme "})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, test::read_fixture("golden/command.project.json"));
  // The same name again is made unique; a blank one becomes the default.
  EXPECT_EQ(create("Acme")["name"], "Acme (2)");
  EXPECT_EQ(create(" \t")["name"], "New project");
}

TEST_F(ProjectCommands, ListProjectsAnswersTheStoresOrderWithFlagsFromTheHeldSecrets) {
  EXPECT_EQ(h.call("list_projects").json, "[]");
  Json a = create("A");
  Json b = create("B");
  std::string setup = b["setups"][0]["id"];
  h.ok("set_client_secret", {{"holder", {{"kind", "setup"}, {"id", setup}}}, {"secret", "s"}});
  h.ok("set_private_key", {{"holder", {{"kind", "project"}, {"id", a["id"]}}}, {"pem", kPem}});

  Json listed = h.ok("list_projects");
  ASSERT_EQ(listed.size(), 2u);
  Json want_a = a, want_b = b;
  want_a["has_private_key"] = true;
  want_b["setups"][0]["has_client_secret"] = true;
  EXPECT_EQ(listed[0], want_a);
  EXPECT_EQ(listed[1], want_b);
  // The page cannot set the flags: the store never keeps them.
  EXPECT_EQ(test::slurp(dir / "projects.json").find("\"has_client_secret\": true"), std::string::npos);
}

TEST_F(ProjectCommands, RenameAndChangeAProject) {
  Json p = create("A");
  std::string id = p["id"];

  Json renamed = h.ok("rename_project", {{"id", id}, {"name", " B "}});
  p["name"] = "B";
  EXPECT_EQ(renamed, p);
  EXPECT_EQ(h.rejected("rename_project", {{"id", id}, {"name", "  "}}),
            app_error_json(ErrorCode::InvalidInput, "a project needs a name"));
  EXPECT_EQ(h.rejected("rename_project", {{"id", "nope"}, {"name", "C"}}),
            app_error_json(ErrorCode::NotFound, "no project with id nope"));

  Json endpoints = {{"issuer", "https://op"}, {"token_endpoint", "https://op/token"}};
  Json configured = h.ok("update_project_config", {{"id", id}, {"discoveryUrl", " https://op "}, {"config", endpoints}});
  p["discovery_url"] = "https://op";
  p["config"]["issuer"] = "https://op";
  p["config"]["token_endpoint"] = "https://op/token";
  EXPECT_EQ(configured, p);
  EXPECT_EQ(h.rejected("update_project_config", {{"id", "nope"}, {"discoveryUrl", ""}, {"config", Json::object()}}),
            app_error_json(ErrorCode::NotFound, "no project with id nope"));

  Json settings = p["settings"];
  settings["client_id"] = "app";
  settings["extra_token"] = Json::array({{{"id", ""}, {"name", "resource"}, {"value", "r"}}});
  Json changed = h.ok("update_project_settings", {{"id", id}, {"settings", settings}});
  EXPECT_EQ(changed["settings"]["client_id"], "app");
  // A shared parameter without an id is given one.
  EXPECT_EQ(changed["settings"]["extra_token"][0]["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(h.rejected("update_project_settings", {{"id", "nope"}, {"settings", settings}}),
            app_error_json(ErrorCode::NotFound, "no project with id nope"));
  EXPECT_EQ(h.ok("list_projects")[0], changed);
}

TEST_F(ProjectCommands, DeleteProjectForgetsTheSecretsOfTheProjectAndOfEachSetup) {
  Json p = create("A");
  std::string id = p["id"], first = p["setups"][0]["id"];
  p = h.ok("duplicate_setup", {{"setupId", first}});
  std::string second = p["setups"][1]["id"];
  h.ok("set_client_secret", {{"holder", {"project", id}}, {"secret", "p"}});
  h.ok("set_client_secret", {{"holder", {"setup", second}}, {"secret", "s"}});
  h.ok("set_private_key", {{"holder", {"setup", first}}, {"pem", kPem}});
  Json run = h.ok("create_run", {{"setupId", first}});
  ASSERT_TRUE(std::filesystem::exists(dir / "runs" / id));
  Json other = create("B");
  h.ok("set_client_secret", {{"holder", {"project", other["id"]}}, {"secret", "kept"}});

  EXPECT_EQ(h.call("delete_project", fmt::format(R"({{"id":"{}"}})", id)).json, "null");
  EXPECT_EQ(client_secret_of(id, first), std::nullopt);
  EXPECT_EQ(client_secret_of(id, second), std::nullopt);
  EXPECT_EQ(private_key_of(id, first), std::nullopt);
  EXPECT_EQ(client_secret_of(other["id"], ""), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir / "runs" / id));
  EXPECT_EQ(h.rejected("get_run", {{"runId", run["id"]}}),
            app_error_json(ErrorCode::NotFound, fmt::format("no run with id {}", run["id"].get<std::string>())));
  EXPECT_EQ(h.ok("list_projects").size(), 1u);
  EXPECT_EQ(h.rejected("delete_project", {{"id", id}}),
            app_error_json(ErrorCode::NotFound, fmt::format("no project with id {}", id)));
}

TEST_F(ProjectCommands, ExportHasNoSecretAndImportAddsAFreshCopy) {
  Json p = create("Acme");
  std::string id = p["id"];
  h.ok("set_client_secret", {{"holder", {"project", id}}, {"secret", "hunter2-secret"}});
  std::string before = test::slurp(dir / "projects.json");
  Json text = h.ok("export_project", {{"id", id}});
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.get<std::string>().find("hunter2"), std::string::npos);
  EXPECT_EQ(Json::parse(text.get<std::string>())["project"]["name"], "Acme");
  EXPECT_EQ(test::slurp(dir / "projects.json"), before);
  EXPECT_EQ(h.rejected("export_project", {{"id", "nope"}}), app_error_json(ErrorCode::NotFound, "no project with id nope"));

  Json imported = h.ok("import_project", {{"text", text}});
  EXPECT_EQ(imported["name"], "Acme (2)");
  EXPECT_NE(imported["id"], p["id"]);
  EXPECT_NE(imported["setups"][0]["id"], p["setups"][0]["id"]);
  EXPECT_FALSE(imported["has_client_secret"]);
  EXPECT_EQ(imported["settings"], p["settings"]);
  EXPECT_EQ(h.rejected("import_project", {{"text", "{}"}}),
            app_error_json(ErrorCode::InvalidInput, "this file is not a Kestrelix project export"));
  EXPECT_EQ(h.ok("list_projects").size(), 2u);
}

TEST_F(ProjectCommands, SetupsAreCreatedRenamedDuplicatedAndDeleted) {
  Json p = create("A");
  std::string id = p["id"], first = p["setups"][0]["id"];

  p = h.ok("create_setup", {{"projectId", id}, {"name", ""}, {"workflow", "client_credentials"}});
  ASSERT_EQ(p["setups"].size(), 2u);
  EXPECT_EQ(p["setups"][1]["name"], "M2M (client credentials)");
  EXPECT_EQ(p["setups"][1]["workflow"], "client_credentials");
  // M2M's methods do not include the project's none, so it overrides it with its first.
  EXPECT_EQ(p["setups"][1]["overrides"]["client_auth"], "client_secret_post");
  EXPECT_EQ(h.rejected("create_setup", {{"projectId", "nope"}, {"name", "x"}, {"workflow", "jwt_bearer"}}),
            app_error_json(ErrorCode::NotFound, "no project with id nope"));

  std::string second = p["setups"][1]["id"];
  p = h.ok("rename_setup", {{"setupId", second}, {"name", "Authorization code"}});
  EXPECT_EQ(p["setups"][1]["name"], "Authorization code");
  EXPECT_EQ(h.rejected("rename_setup", {{"setupId", second}, {"name", ""}}),
            app_error_json(ErrorCode::InvalidInput, "a setup needs a name"));
  EXPECT_EQ(h.rejected("rename_setup", {{"setupId", "nope"}, {"name", "x"}}),
            app_error_json(ErrorCode::NotFound, "no setup with id nope"));

  p = h.ok("duplicate_setup", {{"setupId", first}});
  ASSERT_EQ(p["setups"].size(), 3u);
  EXPECT_EQ(p["setups"][1]["name"], "Authorization code (2)");  // right after the one it copies
  EXPECT_EQ(h.rejected("duplicate_setup", {{"setupId", "nope"}}), app_error_json(ErrorCode::NotFound, "no setup with id nope"));

  p = h.ok("set_ignore_validation", {{"setupId", second}, {"ignore", true}});
  EXPECT_TRUE(p["setups"][2]["ignore_validation"]);
  EXPECT_EQ(h.rejected("set_ignore_validation", {{"setupId", "nope"}, {"ignore", true}}),
            app_error_json(ErrorCode::NotFound, "no setup with id nope"));

  // Deleting a setup deletes its runs and forgets its secrets, and only its own.
  Json run = h.ok("create_run", {{"setupId", second}});
  h.ok("set_client_secret", {{"holder", {"setup", second}}, {"secret", "gone"}});
  h.ok("set_client_secret", {{"holder", {"project", id}}, {"secret", "stays"}});
  p = h.ok("delete_setup", {{"setupId", second}});
  EXPECT_EQ(p["setups"].size(), 2u);
  EXPECT_TRUE(p["has_client_secret"]);
  EXPECT_EQ(client_secret_of("", second), std::nullopt);
  EXPECT_EQ(client_secret_of(id, ""), "stays");
  EXPECT_EQ(h.rejected("get_run", {{"runId", run["id"]}}),
            app_error_json(ErrorCode::NotFound, fmt::format("no run with id {}", run["id"].get<std::string>())));
  EXPECT_EQ(h.rejected("delete_setup", {{"setupId", "nope"}}), app_error_json(ErrorCode::NotFound, "no setup with id nope"));

  // The last setup stays, with its runs and secrets.
  std::string copy = p["setups"][1]["id"];
  h.ok("delete_setup", {{"setupId", copy}});
  Json kept_run = h.ok("create_run", {{"setupId", first}});
  h.ok("set_client_secret", {{"holder", {"setup", first}}, {"secret", "last"}});
  EXPECT_EQ(h.rejected("delete_setup", {{"setupId", first}}),
            app_error_json(ErrorCode::InvalidInput, "a project keeps at least one setup: delete the project instead"));
  EXPECT_TRUE(h.call("get_run", fmt::format(R"({{"runId":"{}"}})", kept_run["id"].get<std::string>())).ok);
  EXPECT_EQ(client_secret_of(id, first), "last");
}

TEST_F(ProjectCommands, UpdateSetupOverridesDropsDisabledIdsTheProjectDoesNotShare) {
  Json p = create("A");
  std::string id = p["id"], setup = p["setups"][0]["id"];
  Json settings = p["settings"];
  settings["extra_authorize"] = Json::array({{{"id", "shared-a"}, {"name", "prompt"}, {"value", "login"}}});
  h.ok("update_project_settings", {{"id", id}, {"settings", settings}});

  Json overrides = {{"scope", "openid"},
                    {"extra_authorize", {{"disabled", {"shared-a", "unknown"}}, {"added", Json::array()}}},
                    {"extra_token", {{"disabled", {"shared-a"}}, {"added", {{{"name", "x"}, {"value", "1"}}}}}}};
  p = h.ok("update_setup_overrides", {{"setupId", setup}, {"overrides", overrides}});
  Json got = p["setups"][0]["overrides"];
  EXPECT_EQ(got["scope"], "openid");
  EXPECT_EQ(got["extra_authorize"]["disabled"], Json::array({"shared-a"}));
  // extra_token shares nothing, so its disabled list keeps nothing.
  EXPECT_EQ(got["extra_token"]["disabled"], Json::array());
  EXPECT_EQ(got["extra_token"]["added"][0]["name"], "x");
  EXPECT_EQ(h.rejected("update_setup_overrides", {{"setupId", "nope"}, {"overrides", Json::object()}}),
            app_error_json(ErrorCode::NotFound, "no setup with id nope"));
}

TEST_F(ProjectCommands, ClientSecretsAndPrivateKeysAreHeldRemovedAndNeverWritten) {
  Json p = create("A");
  std::string id = p["id"], setup = p["setups"][0]["id"];

  // A secret of blanks is held as given; an empty one removes it.
  p = h.ok("set_client_secret", {{"holder", {{"kind", "setup"}, {"id", setup}}}, {"secret", "  "}});
  EXPECT_TRUE(p["setups"][0]["has_client_secret"]);
  EXPECT_FALSE(p["has_client_secret"]);
  EXPECT_EQ(client_secret_of(id, setup), "  ");
  p = h.ok("set_client_secret", {{"holder", {{"kind", "setup"}, {"id", setup}}}, {"secret", ""}});
  EXPECT_FALSE(p["setups"][0]["has_client_secret"]);
  EXPECT_EQ(client_secret_of(id, setup), std::nullopt);

  p = h.ok("set_private_key", {{"holder", {"project", id}}, {"pem", "\n" + kPem + "\n"}});
  EXPECT_TRUE(p["has_private_key"]);
  EXPECT_EQ(private_key_of(id, ""), kPem);
  // A text that is no PEM key is refused and the held key stays.
  EXPECT_EQ(h.rejected("set_private_key", {{"holder", {"project", id}}, {"pem", "not a key"}}),
            app_error_json(ErrorCode::InvalidInput, std::string(kNotPemMessage)));
  EXPECT_EQ(private_key_of(id, ""), kPem);
  p = h.ok("set_private_key", {{"holder", {"project", id}}, {"pem", " \n "}});
  EXPECT_FALSE(p["has_private_key"]);
  EXPECT_EQ(private_key_of(id, ""), std::nullopt);

  // A holder that names nothing changes no held value.
  h.ok("set_client_secret", {{"holder", {"project", id}}, {"secret", "held"}});
  for (const char* command : {"set_client_secret", "set_private_key"}) {
    SCOPED_TRACE(command);
    std::string key = std::string(command) == "set_client_secret" ? "secret" : "pem";
    EXPECT_EQ(h.rejected(command, {{"holder", {"project", "nope"}}, {key, "x"}}),
              app_error_json(ErrorCode::NotFound, "no project with id nope"));
    EXPECT_EQ(h.rejected(command, {{"holder", {"setup", id}}, {key, kPem}}),
              app_error_json(ErrorCode::NotFound, fmt::format("no setup with id {}", id)));
  }
  EXPECT_EQ(client_secret_of(id, ""), "held");
  EXPECT_EQ(private_key_of("nope", ""), std::nullopt);

  for (const auto& file : test::files_under(dir.path())) {
    SCOPED_TRACE(file);
    EXPECT_EQ(test::slurp(dir / file).find("held"), std::string::npos);
    EXPECT_EQ(test::slurp(dir / file).find("PRIVATE KEY"), std::string::npos);
  }
}

TEST_F(ProjectCommands, APoisonedStoreLockFailsEveryStoreCommandAndOnlyThose) {
  Json p = create("A");
  EXPECT_THROW(h.state().with_store([](ProjectStore&) -> int { throw std::runtime_error("fault"); }),
               std::runtime_error);
  for (auto [name, args] : std::initializer_list<std::pair<const char*, Json>>{
           {"list_projects", Json::object()},
           {"create_project", {{"name", "B"}}},
           {"delete_project", {{"id", p["id"]}}},
           {"set_client_secret", {{"holder", {"project", p["id"]}}, {"secret", "s"}}},
           {"set_keep_cookie_values", {{"keep", false}}}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.rejected(name, args), kPoisoned);
  }
  EXPECT_EQ(client_secret_of(p["id"], ""), std::nullopt);
  EXPECT_EQ(h.call("set_keep_cookie_values", R"({"keep":true})").json, "null");
  EXPECT_EQ(h.call("cancel_step").json, "null");
  EXPECT_TRUE(h.call("list_workflows").ok);
}

TEST_F(ProjectCommands, APoisonedSecretsLockFailsTheAnswerAfterTheStoreChangeWasSaved) {
  Json p = create("A");
  EXPECT_THROW(h.state().with_secrets([](SecretStore&) { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_EQ(h.rejected("rename_project", {{"id", p["id"]}, {"name", "B"}}), kPoisoned);
  EXPECT_NE(test::slurp(dir / "projects.json").find("\"name\": \"B\""), std::string::npos);
  // The store's own steps of delete_project ran; its secrets step could not.
  EXPECT_EQ(h.rejected("delete_project", {{"id", p["id"]}}), kPoisoned);
  EXPECT_EQ(test::slurp(dir / "projects.json").find("\"name\": \"B\""), std::string::npos);
}

}  // namespace
}  // namespace kx
