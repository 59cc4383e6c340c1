// The page in the real window: the program under Xvfb, driven through WebKitWebDriver as a user
// drives it (clicks, keys), against the real core and the test provider on 127.0.0.1. Each test
// has its own X server, HOME, XDG folders and data directory; one provider serves the suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "big_workspace.hpp"
#include "window_page.hpp"

namespace kx::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PageWindowTest : public WindowSuite {
 protected:
  // A project made from the empty state, with the provider's discovery document fetched.
  void make_discovered_project(Page& page) {
    page.click(".empty-state button", "New project");
    page.wait("document.querySelector('.page-header h2')?.textContent === 'New project'");
    page.type("input[aria-label='Issuer or well-known URL']", provider()->issuer + kEnter);
    page.wait("document.querySelectorAll('.page > .fields .origin .tag').length === 6");
  }

  const json& project_in_core(Page& page, std::size_t index = 0) {
    last_projects_ = page.core("list_projects");
    return last_projects_["ok"][index];
  }

  json last_projects_;
};

TEST_F(PageWindowTest, TheFirstStartShowsTheHeaderAndTheEmptyState) {
  std::optional<Page> page = open();
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->session().title().value(), "Kestrelix");
  EXPECT_EQ(page->text(".app-header h1"), "Kestrelix");
  EXPECT_EQ(page->texts(".app-header .badge"), (std::vector<std::string>{"v0.1.0", "GTK · WebKitGTK"}));
  EXPECT_EQ(page->wait("document.querySelector('.app-header .meta')?.textContent"),
            "dev.grumwhistle.kestrelix · data in " + (dir_ / "data").string());
  EXPECT_EQ(page->text(".empty-state h2"), "Start with a project");
  EXPECT_EQ(page->texts(".empty-state button"), (std::vector<std::string>{"New project", "Import…"}));
  EXPECT_EQ(page->text(".tree-empty"), "No projects yet.");
  EXPECT_EQ(page->run("return document.querySelector('.app-header button') === null"), true);
  page->expect_clean_console();
}

TEST_F(PageWindowTest, AProjectIsDiscoveredFromTheProviderAndGetsASetupOfEveryWorkflow) {
  std::optional<Page> page = open();
  ASSERT_TRUE(page.has_value());
  make_discovered_project(*page);
  const ProviderInfo& op = provider().info();
  json endpoints = page->run("return [...document.querySelectorAll('.page > .fields input')].map((i) => i.value)");
  EXPECT_EQ(endpoints, json::array({op.issuer, op.authorization_endpoint, op.token_endpoint, op.userinfo_endpoint,
                                    op.jwks_uri, op.end_session_endpoint}));
  EXPECT_EQ(page->texts(".page > .fields .origin .tag"), std::vector<std::string>(6, "discovered"));
  EXPECT_NE(page->text("input[aria-label='Issuer or well-known URL'] ~ button"), "Fetching…");
  EXPECT_EQ(page->run("return document.querySelector('input[aria-label=\"Issuer or well-known URL\"] + button').classList.contains('primary')"), false);
  EXPECT_NE(page->text(".page > p.dim.small:nth-of-type(2)").find("6 were discovered last time."), std::string::npos);

  // An endpoint edited away from the discovered value, then put back.
  page->type(".page > .fields input[id$='-jwks_uri']", "/x" + std::string(kEnter));
  page->wait("document.querySelector('.page > .fields button.tag.warn')?.textContent === 'edited ↩'");
  EXPECT_EQ(project_in_core(*page)["config"]["jwks_uri"], op.jwks_uri + "/x");
  page->click(".page > .fields button.tag.warn");
  page->wait("document.querySelectorAll('.page > .fields .origin span.tag').length === 6");
  EXPECT_EQ(project_in_core(*page)["config"]["jwks_uri"], op.jwks_uri);

  for (const char* label : {"S2S (JWT bearer)", "M2M (client credentials)"}) {
    page->click(".breadcrumb .crumb", "New project");
    page->click(".page .row button", std::string("New setup: ") + label);
    page->wait("document.querySelector('.page-header h2')?.textContent === " + json(label).dump());
  }
  EXPECT_EQ(page->texts(".tree-row.depth-1 .tree-label"),
            (std::vector<std::string>{"Authorization code", "S2S (JWT bearer)", "M2M (client credentials)"}));
  EXPECT_EQ(page->texts(".tree-row.depth-1 .tree-note"), (std::vector<std::string>{"code · PKCE", "S2S", "M2M"}));
  EXPECT_EQ(page->texts(".breadcrumb > *"), (std::vector<std::string>{"New project", "›", "M2M (client credentials)"}));

  // The M2M setup: what it lacks, its scope overridden and then taken from the project again.
  EXPECT_EQ(page->texts(".page ul.warn-text li"), (std::vector<std::string>{"client_id is empty"}));
  page->type(".fields input[id$='-scope']", " api" + std::string(kEnter));
  page->wait("document.querySelector(\".fields input[id$='-scope'] + .origin\").textContent.trim() === '↺ overridden'");
  EXPECT_EQ(project_in_core(*page)["setups"][2]["overrides"]["scope"], "openid profile email api");
  page->click(".fields input[id$='-scope'] + .origin button");
  page->wait("document.querySelector(\".fields input[id$='-scope'] + .origin\").textContent.trim() === 'inherited'");
  EXPECT_EQ(project_in_core(*page)["setups"][2]["overrides"]["scope"], nullptr);
  EXPECT_EQ(page->run("return document.querySelector(\".fields input[id$='-scope']\").value"), "openid profile email");

  // Ignoring validation lets the problem through.
  page->click("label.check input");
  page->wait("document.querySelector('.page ul.dim li')?.textContent === 'client_id is empty: let through'");
  EXPECT_EQ(project_in_core(*page)["setups"][2]["ignore_validation"], true);
  page->expect_clean_console();
}

TEST_F(PageWindowTest, ASecretAndAKeyAreEnteredAndForgottenAndNeverStored) {
  const ProviderInfo& op = provider().info();
  const std::string secret = op.basic.client_secret + " kx-secret-probe";
  // The core holds a key as text and reads it only when it signs, so a short one will do: typing
  // a whole key into the window key by key takes a minute.
  const std::string pem_line = "MIIEvQIBADANkxKeyProbe" + std::to_string(::getpid());
  const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + pem_line + "\n-----END PRIVATE KEY-----\n";
  {
    std::optional<Page> page = open();
    ASSERT_TRUE(page.has_value());
    make_discovered_project(*page);
    // The project's first group: client authentication with a secret.
    page->click(".settings-group > summary");
    page->click(".settings-group select option[value='client_secret_basic']");
    page->wait("document.querySelector('.settings-group input[type=password]') !== null");
    EXPECT_EQ(page->run("return document.querySelector('.settings-group input[type=password]').placeholder"), "not entered");
    page->type(".settings-group input[type=password]", secret);
    page->click(".settings-group input[type=password] ~ button", "Use");
    page->wait("document.querySelector('.settings-group .origin .tag.ok')?.textContent === 'entered'");
    EXPECT_EQ(project_in_core(*page)["has_client_secret"], true);
    EXPECT_EQ(page->run("return document.querySelector('.settings-group input[type=password]').value"), "");
    page->click(".settings-group input[type=password] ~ button", "Forget");
    page->wait("document.querySelector('.settings-group .origin .tag.warn')?.textContent === 'not entered'");
    EXPECT_EQ(project_in_core(*page)["has_client_secret"], false);

    // The S2S group holds the private key while the method is not private_key_jwt.
    page->click(".settings-group:nth-of-type(3) > summary");
    page->type(".settings-group:nth-of-type(3) textarea[id$='-key']", pem);
    page->click(".settings-group:nth-of-type(3) textarea[id$='-key'] ~ button", "Use");
    page->wait("document.querySelector('.settings-group:nth-of-type(3) .origin .tag')?.textContent === 'entered'");
    EXPECT_EQ(project_in_core(*page)["has_private_key"], true);
    page->click(".settings-group:nth-of-type(3) textarea[id$='-key'] ~ button", "Forget");
    page->wait("document.querySelector('.settings-group:nth-of-type(3) .origin .tag')?.textContent === 'not entered'");
    EXPECT_EQ(project_in_core(*page)["has_private_key"], false);

    // Entered again, on the project and on its setup, and held when the window closes.
    page->type(".settings-group input[type=password]", secret + kEnter);
    page->wait("document.querySelector('.settings-group .origin .tag.ok')?.textContent === 'entered'");
    page->type(".settings-group:nth-of-type(3) textarea[id$='-key']", pem);
    page->click(".settings-group:nth-of-type(3) textarea[id$='-key'] ~ button", "Use");
    page->wait("document.querySelector('.settings-group:nth-of-type(3) .origin .tag')?.textContent === 'entered'");
    page->click(".tree-row.depth-1");
    page->wait("document.querySelector('.page-header h2')?.textContent === 'Authorization code'");
    page->click(".settings-group select option[value='client_secret_post']");
    page->wait("document.querySelector('.settings-group .origin .tag.ok')?.textContent === \"the project's\"");
    EXPECT_EQ(page->run("return document.querySelector('.settings-group input[type=password]').placeholder"),
              "the project's is used; type to enter one of this setup's own");
    page->type(".settings-group input[type=password]", secret + "-setup" + kEnter);
    page->wait("document.querySelector('.settings-group .origin .tag.ok')?.textContent === 'entered'");
    EXPECT_EQ(project_in_core(*page)["setups"][0]["has_client_secret"], true);

    json stored = page->run("return Object.keys(localStorage).sort()");
    for (const auto& key : stored)
      EXPECT_TRUE(key == "kestrelix:selection" || key == "kestrelix:tree-expanded" || key == "kestrelix:sidebar-width") << key;
    std::string storage = page->run("return JSON.stringify(Object.entries(localStorage))").get<std::string>();
    EXPECT_EQ(storage.find(op.basic.client_secret), std::string::npos);
    EXPECT_EQ(storage.find(pem_line), std::string::npos);
    page->expect_clean_console();
    ASSERT_TRUE(page->session().quit());
  }
  // Nothing of them on disk: the data directory, the web view's folders, the page's files.
  std::vector<fs::path> folders = {dir_.path(), build_dir() / "page"};
  for (const fs::path& folder : folders) {
    for (const std::string& name : files_under(folder)) {
      std::string bytes = slurp(folder / name);
      EXPECT_EQ(bytes.find(op.basic.client_secret), std::string::npos) << folder / name;
      EXPECT_EQ(bytes.find("kx-secret-probe"), std::string::npos) << folder / name;
      EXPECT_EQ(bytes.find(pem_line), std::string::npos) << folder / name;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "home/.local/share/dev.grumwhistle.kestrelix/webview"));
}

TEST_F(PageWindowTest, SetupsAreDuplicatedAndRunsProjectsAndSetupsDeletedAfterAsking) {
  std::optional<Page> page = open();
  ASSERT_TRUE(page.has_value());
  page->click(".empty-state button", "New project");
  page->wait("document.querySelectorAll('.tree-row.depth-1').length === 1");
  page->click(".tree-row.depth-1 .tree-label");
  page->wait("document.querySelector('.page-header h2')?.textContent === 'Authorization code'");
  page->click(".tree-row.depth-1.selected .menu-button");
  // A project's only setup offers no delete.
  EXPECT_EQ(page->texts(".menu .menu-item"), (std::vector<std::string>{"New run", "Rename", "Duplicate"}));
  page->click(".menu .menu-item", "Duplicate");
  page->wait("document.querySelector('.page-header h2')?.textContent === 'Authorization code (2)'");
  EXPECT_EQ(page->texts(".tree-row.depth-1 .tree-label"), (std::vector<std::string>{"Authorization code", "Authorization code (2)"}));

  // A run: its breadcrumb, and its page with a card per step.
  page->click(".page-header button", "New run");
  page->wait("document.querySelector('.crumb.here')?.textContent === 'Run 1'");
  EXPECT_EQ(page->texts(".breadcrumb > *"),
            (std::vector<std::string>{"New project", "›", "Authorization code (2)", "›", "Run 1"}));
  EXPECT_EQ(page->wait("document.querySelectorAll('.run-view .step-title').length === 6 && "
                       "document.querySelector('.run-view .step-title').textContent"),
            "1. Configure");
  EXPECT_EQ(page->text(".tree-row.depth-2.selected .tree-label"), "Run 1");
  EXPECT_EQ(page->text(".tree-row.depth-2.selected .run-mark"), "•");

  page->click(".tree-row.depth-2.selected .menu-button");
  page->click(".menu .menu-item", "Delete…");
  page->wait("document.querySelector('.modal h2')?.textContent === 'Delete run 1?'");
  EXPECT_EQ(page->run("return document.activeElement.textContent"), "Cancel");
  page->click(".modal button", "Delete");
  page->wait("document.querySelector('.page-header h2')?.textContent === 'Authorization code (2)' && !document.querySelector('.modal')");
  EXPECT_EQ(page->wait("document.querySelector('span.tree-more')?.textContent"), "no runs yet");
  EXPECT_EQ(page->core("list_runs", {{"setupId", project_in_core(*page)["setups"][1]["id"]}})["ok"], json::array());

  // The setup: Escape answers no, then Delete deletes it and its project is shown.
  page->click(".tree-row.depth-1.selected .menu-button");
  page->click(".menu .menu-item", "Delete…");
  page->wait("document.querySelector('.modal h2')?.textContent === 'Delete \"Authorization code (2)\"?'");
  EXPECT_EQ(page->text(".modal p"), "This can't be undone.");
  page->type(".modal button", kEscape);
  page->wait("!document.querySelector('.modal')");
  EXPECT_EQ(project_in_core(*page)["setups"].size(), 2u);
  page->click(".tree-row.depth-1.selected .menu-button");
  page->click(".menu .menu-item", "Delete…");
  page->click(".modal button", "Delete");
  page->wait("document.querySelector('.page-header h2')?.textContent === 'New project'");
  EXPECT_EQ(project_in_core(*page)["setups"].size(), 1u);

  // The project, from its menu.
  page->click(".tree-row.depth-0.selected .menu-button");
  page->click(".menu .menu-item", "Delete…");
  page->wait("document.querySelector('.modal h2')?.textContent === 'Delete \"New project\"?'");
  EXPECT_EQ(page->text(".modal p"), "Its setup and all their runs are deleted too. This can't be undone.");
  page->click(".modal button", "Delete");
  page->wait("document.querySelector('.empty-state') !== null");
  EXPECT_EQ(page->core("list_projects")["ok"], json::array());
  page->expect_clean_console();
}

TEST_F(PageWindowTest, AProjectIsExportedAndImportedThroughTheDialogs) {
  const fs::path file = dir_ / "exports/New project.kestrelix.json";
  fs::create_directories(file.parent_path());
  spit(dir_ / "dialogs/answers", json(file.string()).dump() + "\n" + json(file.string()).dump() + "\n");
  std::optional<Page> page = open({{"KESTRELIX_TEST_DIALOGS", (dir_ / "dialogs").string()}});
  ASSERT_TRUE(page.has_value());
  make_discovered_project(*page);
  page->click(".page-header button", "Export…");
  EXPECT_EQ(page->wait("document.querySelector('.toast.info .wrap')?.textContent"),
            "Exported \"New project\" to " + file.filename().string() +
                ". It holds the endpoints and setups; no secret, key, token or run.");
  json exported = json::parse(slurp(file));
  EXPECT_EQ(exported["kestrelix"], "project");
  EXPECT_EQ(exported["project"]["config"]["token_endpoint"], provider()->token_endpoint);

  page->click(".tree-header button", "Import…");
  page->wait("document.querySelector('.page-header h2')?.textContent === 'New project (2)'");
  EXPECT_EQ(page->wait("[...document.querySelectorAll('.toast.info .wrap')].at(-1)?.textContent"),
            "Imported \"New project (2)\". Secrets and private keys are not in an export: enter them on each setup's page.");
  EXPECT_EQ(page->texts(".tree-row.depth-0 .tree-label"), (std::vector<std::string>{"New project", "New project (2)"}));
  EXPECT_EQ(page->text(".tree-row.depth-0.selected .tree-label"), "New project (2)");
  EXPECT_EQ(project_in_core(*page, 1)["config"]["token_endpoint"], provider()->token_endpoint);
  page->expect_clean_console();
}

TEST_F(PageWindowTest, TheTreesSelectionFoldingAndWidthSurviveARestart) {
  {
    std::optional<Page> page = open();
    ASSERT_TRUE(page.has_value());
    page->click(".empty-state button", "New project");
    page->wait("document.querySelectorAll('.tree-row.depth-1').length === 1");
    page->click(".page .row button", "New setup: M2M (client credentials)");
    page->wait("document.querySelector('.page-header h2')?.textContent === 'M2M (client credentials)'");
    page->click(".tree-row.depth-1.selected .chevron");
    page->wait("document.querySelector('span.tree-more')?.textContent === 'no runs yet'");
    for (int i = 0; i < 3; ++i) page->type(".splitter", kArrowRight);
    EXPECT_EQ(page->run("return document.querySelector('.sidebar').getBoundingClientRect().width"), 338);
    EXPECT_EQ(page->run("return localStorage.getItem('kestrelix:sidebar-width')"), "338");
    // Closed as a user closes it: the web view writes what local storage holds before it ends.
    ASSERT_TRUE(page->session().close_window());
    auto ended = page->session().wait_for_application_exit();
    ASSERT_TRUE(ended) << ended.error();
  }
  std::optional<Page> again = open();
  ASSERT_TRUE(again.has_value());
  again->wait("document.querySelector('.page-header h2')?.textContent === 'M2M (client credentials)'");
  EXPECT_EQ(again->texts(".breadcrumb > *"), (std::vector<std::string>{"New project", "›", "M2M (client credentials)"}));
  EXPECT_EQ(again->run("return [...document.querySelectorAll('.tree-row .chevron')].map((c) => c.getAttribute('aria-expanded'))"),
            json::array({"true", "false", "true"}));
  EXPECT_EQ(again->text(".tree-row.depth-1.selected .tree-label"), "M2M (client credentials)");
  EXPECT_EQ(again->text("span.tree-more"), "no runs yet");
  EXPECT_EQ(again->run("return document.querySelector('.sidebar').getBoundingClientRect().width"), 338);
  again->expect_clean_console();
}

TEST_F(PageWindowTest, BothThemesRenderAndAreKeptAsScreenshots) {
  struct Theme {
    std::string scheme, background, accent;
  };
  fs::path artefacts = build_dir() / "artefacts";
  fs::create_directories(artefacts);
  for (const Theme& theme : {Theme{"light", "rgb(246, 247, 249)", "rgb(47, 107, 255)"},
                             Theme{"dark", "rgb(22, 24, 29)", "rgb(91, 140, 255)"}}) {
    std::optional<Page> page = open({{"KESTRELIX_COLOR_SCHEME", theme.scheme}, {"KESTRELIX_DATA_DIR", (dir_ / ("data-" + theme.scheme)).string()}});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->run("return getComputedStyle(document.body).backgroundColor"), theme.background) << theme.scheme;
    EXPECT_EQ(page->run("const b = document.querySelector('.empty-state .primary'); const s = getComputedStyle(b);"
                       "return [s.backgroundColor, s.color]"),
              json::array({theme.accent, "rgb(255, 255, 255)"}))
        << theme.scheme;
    // Native controls and scroll bars follow the theme through the root's colour scheme; the
    // empty state keeps its own width in the wide main area.
    EXPECT_EQ(page->run("return getComputedStyle(document.documentElement).colorScheme"), theme.scheme);
    EXPECT_EQ(page->run("const e = document.querySelector('.empty-state');"
                       "return e.getBoundingClientRect().width <= 32 * parseFloat(getComputedStyle(document.documentElement).fontSize)"),
              true)
        << page->run("return document.querySelector('.empty-state').getBoundingClientRect().width");
    make_discovered_project(*page);
    page->click(".page .row button", "New setup: M2M (client credentials)");
    page->wait("document.querySelector('.page-header h2')?.textContent === 'M2M (client credentials)'");
    // The shot shows a select and a check box of the settings form.
    page->run("document.querySelector('.settings-group').open = true");
    page->wait("document.querySelector('.settings-group select')?.checkVisibility()");
    EXPECT_EQ(page->run("return getComputedStyle(document.querySelector('.settings-group select')).colorScheme"), theme.scheme);
    fs::path shot = artefacts / ("page-" + theme.scheme + ".png");
    ASSERT_TRUE(page->session().screenshot(shot.string()));
    EXPECT_GT(fs::file_size(shot), 10000u);
    page->expect_clean_console();
  }
}

TEST_F(PageWindowTest, TheKeyboardReachesTheMenuOfARowThatIsNeitherHoveredNorSelected) {
  std::optional<Page> page = open();
  ASSERT_TRUE(page.has_value());
  page->run(kCountPresses);
  page->type(".empty-state button.primary", kEnter);
  page->wait("document.querySelectorAll('.tree-row.depth-1').length === 1");
  // The project's row is selected and holds the tree's one tab stop; its setup's "⋯" is hidden.
  EXPECT_EQ(page->run("return getComputedStyle(document.querySelector('.tree-row.depth-1 .menu-button')).opacity"), "0");
  page->type(".tree-header button[title^='Add a project']", kTab);
  page->expect_focus("row ▾|New project|OIDC|⋯");
  page->press(kArrowDown);
  page->expect_focus("row ▸|Authorization code|code · PKCE|⋯");
  // Tab goes on to the row's own chevron and "⋯", then out of the tree.
  page->press(kTab);
  page->expect_focus("Unfold");
  page->press(kTab);
  page->expect_focus("Actions for Authorization code");
  EXPECT_EQ(page->run("return getComputedStyle(document.activeElement).opacity"), "1");
  page->press(kTab);
  page->expect_focus("Resize the project tree");
  page->press(kShiftTab);
  page->expect_focus("Actions for Authorization code");
  page->press(kEnter);
  EXPECT_EQ(page->wait("[...document.querySelectorAll('.menu .menu-item')].map((b) => b.textContent.trim())"),
            json::array({"New run", "Rename", "Duplicate"}));
  page->expect_focus("New run");
  EXPECT_EQ(page->run("return window.kxPresses"), 0);
  page->expect_clean_console();
}

TEST_F(PageWindowTest, TheKeyboardWalksTheTreeToAnOlderRunAndUsesItsMenuAndTheDialog) {
  std::optional<Page> page = open();
  ASSERT_TRUE(page.has_value());
  // A project with two setups, the first with seven runs, made in the core; then the page again.
  json project = page->core("create_project", {{"name", "Walk"}})["ok"];
  std::string setup_id = project["setups"][0]["id"];
  page->core("create_setup", {{"projectId", project["id"]}, {"name", ""}, {"workflow", "client_credentials"}});
  for (int i = 0; i < 7; ++i) page->core("create_run", {{"setupId", setup_id}, {"fromRun", nullptr}});
  ASSERT_TRUE(page->session().navigate("kestrelix://localhost/index.html"));
  page->wait("document.querySelector('#app')?.getAttribute('data-started') && document.querySelector('.tree-row.selected')");
  page->run(kCountPresses);

  page->type(".tree-header button[title^='Add a project']", kTab);
  page->expect_focus("row ▸|Walk|OIDC|⋯");
  page->press(kArrowRight);
  page->expect_focus("row ▾|Walk|OIDC|⋯");
  page->press(kArrowDown);
  page->expect_focus("row ▸|Authorization code|code · PKCE|⋯");
  page->press(kArrowRight);
  page->wait("document.querySelectorAll('.tree-row.depth-2').length === 5");
  for (const char* run : {"Run 7", "Run 6", "Run 5", "Run 4", "Run 3"}) {
    page->press(kArrowDown);
    page->expect_focus(std::string("row •|") + run + "|step 1 of 6|⋯");
  }
  page->press(kArrowDown);
  page->expect_focus("older… (2)");
  page->press(kEnter);
  page->expect_focus("row •|Run 2|step 1 of 6|⋯");
  page->press(kArrowDown);
  page->expect_focus("row •|Run 1|step 1 of 6|⋯");
  page->press(kEnter);
  page->wait("document.querySelector('.crumb.here')?.textContent === 'Run 1'");
  EXPECT_EQ(page->text(".tree-row.depth-2.selected .tree-label"), "Run 1");
  page->expect_focus("row •|Run 1|step 1 of 6|⋯");

  // The run's menu: opened on its first entry, walked, and left with Escape.
  page->press(kTab);
  page->expect_focus("Actions for run 1");
  page->press(kEnter);
  page->expect_focus("Run again");
  page->press(kArrowDown);
  page->expect_focus("Delete…");
  page->press(kArrowDown);
  page->expect_focus("Run again");
  page->press(kEnd);
  page->expect_focus("Delete…");
  page->press(kEscape);
  page->expect_focus("Actions for run 1");
  EXPECT_EQ(page->run("return document.querySelector('.menu')"), nullptr);

  // The dialog keeps the focus among its buttons, and gives it back to "⋯" when it closes.
  page->press(kArrowUp);
  page->expect_focus("Delete…");
  page->press(kEnter);
  page->wait("document.querySelector('.modal h2')?.textContent === 'Delete run 1?'");
  page->expect_focus("Cancel");
  page->press(kTab);
  page->expect_focus("Delete");
  page->press(kTab);
  page->expect_focus("Cancel");
  page->press(kShiftTab);
  page->expect_focus("Delete");
  page->press(kShiftTab);
  page->expect_focus("Cancel");
  page->press(kEnter);
  page->wait("!document.querySelector('.modal')");
  page->expect_focus("Actions for run 1");

  // Deleted: its row goes, and the focus stays in the tree.
  page->press(kEnter);
  page->expect_focus("Run again");
  page->press(kArrowUp);
  page->press(kEnter);
  page->wait("document.querySelector('.modal h2')?.textContent === 'Delete run 1?'");
  page->press(kTab);
  page->expect_focus("Delete");
  page->press(kEnter);
  page->wait("document.querySelectorAll('.tree-row.depth-2').length === 6 && document.querySelector('.page-header h2')?.textContent === 'Authorization code'");
  EXPECT_EQ(page->wait("document.activeElement.closest('.tree-row') !== null"), true) << page->run(std::string("return ") + kFocused);
  EXPECT_EQ(page->run("return window.kxPresses"), 0);
  page->expect_clean_console();
}

TEST_F(PageWindowTest, TheLargeTreeIsScrolledToItsLastRunWhichIsSelectedAndShownAgainAfterARestart) {
  BigWorkspace workspace(200, 10, 5);
  ASSERT_EQ(workspace.error, "");
  const std::string last = BigWorkspace::run_id(199, 9, 0);
  const std::string last_row = "document.querySelector('.tree-row[data-key=\"" + last + "\"]')";
  // Is the last run's row drawn, selected and inside the tree's column as it is scrolled?
  const std::string shown_selected = "(() => { const row = " + last_row + ", column = document.querySelector('.sidebar');"
                                     " if (!row?.classList.contains('selected')) return false;"
                                     " const r = row.getBoundingClientRect(), c = column.getBoundingClientRect();"
                                     " return r.top >= c.top && r.bottom <= c.bottom; })()";
  const std::vector<std::string> crumbs = {"Project 199", "›", "Setup 9", "›", "Run 1"};
  EnvChanges data = {{"KESTRELIX_DATA_DIR", workspace.dir.path().string()}};
  {
    std::optional<Page> page = open(data);
    ASSERT_TRUE(page.has_value());
    page->run("localStorage.setItem('kestrelix:tree-expanded', arguments[0])", json::array({workspace.expanded.dump()}));
    ASSERT_TRUE(page->session().navigate("kestrelix://localhost/index.html"));
    page->wait("document.querySelector('#app')?.getAttribute('data-started') && document.querySelector('.tree-row.depth-2')", 60000);
    // The document holds the rows near the view, not the tree's 12,200.
    EXPECT_LT(page->run("return document.querySelectorAll('.tree-row').length").get<int>(), 400);
    page->run("const c = document.querySelector('.sidebar'); c.scrollTop = c.scrollHeight");
    page->wait(last_row);
    json before = page->run("return document.querySelector('.sidebar').scrollTop");
    page->click(".tree-row[data-key='" + last + "'] .tree-label");
    page->wait("document.querySelector('.crumb.here')?.textContent === 'Run 1'");
    EXPECT_EQ(page->texts(".breadcrumb > *"), crumbs);
    EXPECT_EQ(page->wait(shown_selected), true);
    // A click in the tree does not scroll it.
    EXPECT_EQ(page->run("return document.querySelector('.sidebar').scrollTop"), before);
    EXPECT_LT(page->run("return document.querySelectorAll('.tree-row').length").get<int>(), 400);
    page->expect_clean_console();
    ASSERT_TRUE(page->session().close_window());
    auto ended = page->session().wait_for_application_exit();
    ASSERT_TRUE(ended) << ended.error();
  }
  // The selection restored at start is far down the tree: its row is scrolled into view and drawn
  // as selected.
  std::optional<Page> again = open(data);
  ASSERT_TRUE(again.has_value());
  again->wait("document.querySelector('.crumb.here')?.textContent === 'Run 1'", 60000);
  EXPECT_EQ(again->texts(".breadcrumb > *"), crumbs);
  EXPECT_EQ(again->wait(shown_selected), true);
  EXPECT_GT(again->run("return document.querySelector('.sidebar').scrollTop").get<double>(), 300000);
  again->expect_clean_console();
}

TEST_F(PageWindowTest, ACheckBoxInARowKeepsItsOwnWidthWithItsTextBesideIt) {
  std::optional<Page> page = open();
  ASSERT_TRUE(page.has_value());
  page->click(".empty-state button", "New project");
  page->wait("document.querySelectorAll('.tree-row.depth-1').length === 1");
  page->click(".settings-group:nth-of-type(2) > summary");
  json boxes = page->run(
      "const box = document.querySelector('.settings-group input[id$=\"-pkce\"]').getBoundingClientRect();"
      "const text = document.querySelector('.settings-group input[id$=\"-pkce\"] + span').getBoundingClientRect();"
      "return { narrow: box.width < 32, beside: text.left >= box.right && text.top < box.bottom }");
  EXPECT_EQ(boxes, json({{"narrow", true}, {"beside", true}}));
}

}  // namespace
}  // namespace kx::test
