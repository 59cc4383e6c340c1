// The run's page in the real window: sign-ins carried out step by step from the step cards, as a
// user does it (clicks, keys), against the real core, the test provider on 127.0.0.1 (whose login
// page types the password and submits itself) and Debian's Chromium, headless, as the browser the
// core drives. Each test has its own X server, HOME, TMPDIR and data directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"
#include "window_page.hpp"

namespace kx::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Texts = std::vector<std::string>;

// The card of the run's n-th step (1-based).
std::string card(int n) { return ".run-view .steps > .step:nth-child(" + std::to_string(n) + ")"; }

// A JavaScript expression that is true once the card's step has that status.
std::string status_is(int n, const std::string& status) {
  return "document.querySelector(" + json(card(n)).dump() + ")?.classList.contains('status-" + status + "')";
}

// The text of a parameter list as a query or form body, by the form-urlencoded rules.
std::string encoded(const json& params) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const json& p : params) fields.emplace_back(p["name"], p["value"]);
  return form_encode(fields);
}

class RunWindowTest : public WindowSuite {
 public:
  static void SetUpTestSuite() { start_suite(ProviderLogin::form); }

 protected:
  const ProviderInfo& op() { return provider().info(); }

  // The program drives the headless Chromium, and its profiles lie in the test's folder.
  std::optional<Page> open_window(EnvChanges extra = {}) {
    fs::create_directories(dir_ / "tmp");
    EnvChanges e{{"KESTRELIX_CHROME", headless_chromium().string()}, {"TMPDIR", (dir_ / "tmp").string()}};
    for (auto& [k, v] : extra) e[k] = v;
    return open(e);
  }

  // A fresh load of the page, which starts its workspace again from what the core holds.
  void reload(Page& page) {
    ASSERT_TRUE(page.session().navigate("kestrelix://localhost/index.html"));
    page.wait("document.querySelector('#app')?.getAttribute('data-started')", 60000);
  }

  // A project discovered from the provider with the client's settings, made through the core,
  // with one setup of the workflow; the client's secret held for the project when it has one.
  // The page is loaded afresh, so it shows them. Gives the project.
  json make_project(Page& page, const std::string& name, const ProviderClient& client, const std::string& workflow,
                    const std::string& scope) {
    json project = page.core("create_project", {{"name", name}})["ok"];
    std::string id = project["id"];
    project = page.core("discover_project", {{"id", id}, {"url", op().issuer}})["ok"];
    json settings = project["settings"];
    settings["client_id"] = client.client_id;
    settings["redirect_uri"] = client.redirect_uri;
    settings["post_logout_redirect_uri"] = client.post_logout_redirect_uri;
    settings["scope"] = scope;
    settings["client_auth"] = client.token_endpoint_auth_method;
    page.core("update_project_settings", {{"id", id}, {"settings", settings}});
    if (workflow != "authorization_code") {
      std::string first = project["setups"][0]["id"];
      page.core("create_setup", {{"projectId", id}, {"name", ""}, {"workflow", workflow}});
      page.core("delete_setup", {{"setupId", first}});
    }
    if (!client.client_secret.empty())
      page.core("set_client_secret", {{"holder", {{"kind", "project"}, {"id", id}}}, {"secret", client.client_secret}});
    json projects = page.core("list_projects")["ok"];
    for (const json& p : projects)
      if (p["id"] == id) project = p;
    EXPECT_EQ(project["setups"].size(), 1u) << project.dump();
    reload(page);
    return project;
  }

  // From the project's row in the tree through its page and its one setup's page to a new run,
  // shown with a card per step.
  void start_run(Page& page, const json& project, std::size_t steps) {
    page.click(".tree-row.depth-0 .tree-label", project["name"]);
    page.click(".page .list-row span:first-child", project["setups"][0]["name"]);
    page.click(".page-header button", "New run");
    page.wait("document.querySelectorAll('.run-view .steps > .step').length === " + std::to_string(steps));
  }

  // A code-flow project of the basic client, and its setup's page reached from the tree by the
  // keyboard alone; the pointer's presses are counted from the start (window.kxPresses).
  void open_setup_page_by_keyboard(Page& page) {
    make_project(page, "Provider", op().basic, "authorization_code", "openid");
    page.run(kCountPresses);
    page.type(".tree-header button[title^='Add a project']", kTab);
    page.expect_focus("row ▸|Provider|OIDC|⋯");
    page.press(kArrowRight);
    page.press(kArrowDown);
    page.expect_focus("row ▸|Authorization code|code · PKCE|⋯");
    page.press(kEnter);
    page.wait("document.querySelector('.page-header h2')?.textContent === 'Authorization code'");
  }

  // The run on show, as the core holds it.
  json shown_run(Page& page) {
    json selection = json::parse(page.run("return localStorage.getItem('kestrelix:selection')").get<std::string>());
    return page.core("get_run", {{"runId", selection["id"]}})["ok"];
  }

  // What the display's clipboard holds, read by xclip as another program would.
  std::string clipboard() {
    fs::path out = dir_ / "clipboard.txt";
    fs::remove(out);
    auto x = ChildProcess::start({"xclip", "-selection", "clipboard", "-o"}, {{"DISPLAY", xvfb_->display()}}, out.string());
    if (!x) {
      ADD_FAILURE() << x.error();
      return {};
    }
    auto status = x->wait(20000);
    EXPECT_TRUE(status && *status == 0) << (status ? std::to_string(*status) : status.error()) << ": " << slurp(out);
    std::string text = slurp(out);
    fs::remove(out);
    return text;
  }

  // The sign-in's request edited to a page of the provider that sends the browser nowhere: sent,
  // its step waits until something ends it.
  void send_sign_in_nowhere(Page& page) {
    page.click(card(2) + " button", "Edit request");
    std::string backspaces;
    for (std::size_t i = 0; i < op().authorization_endpoint.size(); ++i) backspaces += "\xEE\x80\x83";  // U+E003
    page.type(card(2) + " textarea[aria-label=URL]", backspaces + op().discovery_url + kTab);
    page.wait("document.querySelector('" + card(2) + " textarea[aria-label=URL]')?.value === " + json(op().discovery_url).dump());
  }

  // Sends a back-channel step from its card and waits for the card to show the outcome.
  void send(Page& page, int n) {
    page.click(card(n) + " button", "Send");
    page.wait(status_is(n, "ok") + " || " + status_is(n, "failed"), 60000);
    EXPECT_TRUE(page.run("return " + status_is(n, "ok")).get<bool>())
        << page.text(card(n) + " .step-summary") << ": " << page.text(card(n) + " .error-banner");
  }

  // None of the texts in any file under the test's folder (data directory, the web view's local
  // storage and caches, the temporary folder) or among the page's files.
  void expect_on_no_disk(const std::vector<std::string>& secrets) {
    for (const fs::path& folder : {dir_.path(), build_dir() / "page"}) {
      for (const std::string& name : files_under(folder)) {
        std::string bytes = slurp(folder / name);
        for (const std::string& secret : secrets)
          EXPECT_EQ(bytes.find(secret), std::string::npos) << secret.substr(0, 12) << "… in " << (folder / name) << "\n" << bytes.substr(bytes.find(secret) > 300 ? bytes.find(secret) - 300 : 0, 600);
      }
    }
  }
};

// Every text value of the token keys in a JSON answer body.
void collect_tokens(const json& step, std::vector<std::string>& into) {
  if (!step["response"].is_object()) return;
  json answer = json::parse(step["response"]["body"].get<std::string>(), nullptr, false);
  for (const char* key : {"access_token", "id_token", "refresh_token"})
    if (answer.is_object() && answer.contains(key) && answer[key].is_string()) into.push_back(answer[key]);
}

TEST_F(RunWindowTest, AnAuthorizationCodeRunGoesFromNewRunToLogout) {
  std::optional<Page> page = open_window();
  ASSERT_TRUE(page.has_value());
  json project = make_project(*page, "Provider", op().basic, "authorization_code", "openid profile email");
  start_run(*page, project, 6);
  EXPECT_EQ(page->texts(".run-header .chip"), (Texts{"Authorization code", "PKCE", "secret entered"}));
  EXPECT_EQ(page->texts(".run-view .step-title"), (Texts{"1. Configure", "2. Request authorization", "3. Exchange code for tokens",
                                                          "4. Request userinfo", "5. Refresh tokens", "6. Log out"}));
  EXPECT_EQ(page->texts(".run-view [role=tab]"), (Texts{"Steps", "Graph"}));

  // Configure is done and folded; opened, it sums up the run's copy of the settings.
  EXPECT_EQ(page->text(card(1) + " .step-number"), "✓");
  EXPECT_EQ(page->run("return document.querySelector(" + json(card(1) + " .step-body").dump() + ")"), nullptr);
  page->click(card(1) + " .step-header");
  EXPECT_EQ(page->texts(card(1) + " .summary dd"),
            (Texts{op().issuer, op().token_endpoint, op().basic.client_id, op().basic.redirect_uri, "openid profile email", "client_secret_basic"}));

  // The sign-in is next. Its request as one URL, with a parameter added in the editor: the
  // clipboard holds exactly the URL with every parameter in the form-urlencoded form.
  EXPECT_EQ(page->run("return document.querySelector(" + json(card(2)).dump() + ").classList.contains('next')"), true);
  json prepared = page->core("step_request", {{"runId", shown_run(*page)["id"]}, {"step", "authorize"}})["ok"];
  ASSERT_EQ(prepared["state"], "ready") << prepared.dump();
  page->click(card(2) + " button", "Edit request");
  page->click(card(2) + " .add-row", "＋ Add parameter");
  std::string row = std::to_string(prepared["request"]["params"].size() + 1);
  page->type(card(2) + " input[aria-label='Name of parameter " + row + "']", std::string("kx_note") + kEnter);
  page->type(card(2) + " input[aria-label='Value of kx_note']", std::string("a b&c=é+%") + kEnter);
  page->wait("[...document.querySelectorAll('" + card(2) + " input')].some((i) => i.value === 'a b&c=é+%')");
  page->click(card(2) + " button", "Copy URL");
  page->wait("[...document.querySelectorAll('" + card(2) + " button')].some((b) => b.textContent === 'Copied')");
  json with_note = prepared["request"]["params"];
  with_note.push_back({{"name", "kx_note"}, {"value", "a b&c=é+%"}});
  EXPECT_EQ(clipboard(), prepared["request"]["url"].get<std::string>() + "?" + encoded(with_note));
  page->click(card(2) + " button", "Discard edits");
  page->wait("![...document.querySelectorAll('" + card(2) + " input')].some((i) => i.value === 'a b&c=é+%')");

  // Cookie values taken while the box is ticked, for the sign-in in the browser.
  page->click(".view-switch input[type=checkbox]");
  page->wait("document.querySelector('.view-switch input[type=checkbox]').checked");
  page->click(card(2) + " button", "Open browser");
  EXPECT_EQ(page->wait("document.querySelector('" + card(2) + " .row .dim.small')?.textContent"),
            "The browser is open: sign in there. Waiting for the redirect back to the client…");
  page->wait(status_is(2, "ok"), 60000);
  EXPECT_EQ(page->text(card(2) + " .step-summary"), "code received");
  EXPECT_EQ(page->texts(card(2) + " .checks li .mark"), (Texts{"✓", "✓"}));
  EXPECT_TRUE(page->text(card(2) + " pre.code").starts_with(op().basic.redirect_uri + "?code="));
  json run = shown_run(*page);
  std::string code = run["artifacts"]["code"];

  // The first hop in full: the cookies it set, with their values while the box is ticked.
  const std::string cookies_label =
      "[...document.querySelectorAll('" + card(2) + " .hop-full .pairs > :first-child')].map((e) => e.textContent).find((t) => t.startsWith('cookies'))";
  page->click(card(2) + " .hop-line");
  EXPECT_EQ(page->wait(cookies_label), "cookies");
  EXPECT_GT(page->run("return document.querySelectorAll('" + card(2) + " .hop-full .cookie-value').length").get<int>(), 0);
  // The provider names its interaction in both the cookie and the URL: such a value is no secret.
  std::string urls;
  for (const json& hop : run["steps"][1]["hops"]) urls += hop["url"].get<std::string>() + " " + hop["location"].dump() + " ";
  std::vector<std::string> cookie_values;
  for (const json& hop : run["steps"][1]["hops"])
    for (const char* list : {"cookies_sent", "cookies_set"})
      for (const json& cookie : hop[list])
        if (cookie["value"].is_string() && cookie["value"].get<std::string>().size() >= 8 &&
            urls.find(cookie["value"].get<std::string>()) == std::string::npos)
          cookie_values.push_back(cookie["value"]);
  EXPECT_FALSE(cookie_values.empty());
  // Unticked: the run is read again without them, and the note says how to get them.
  page->click(".view-switch input[type=checkbox]");
  page->wait("document.querySelectorAll('" + card(2) + " .hop-full .cookie-value').length === 0");
  EXPECT_EQ(page->wait(cookies_label),
            "cookies: names and attributes. Values are taken only while \"Allow showing cookie values\" is ticked: tick it, then do the browser step.");
  // Ticked again: this hop's values were not taken then.
  page->click(".view-switch input[type=checkbox]");
  page->wait("document.querySelector('.view-switch input[type=checkbox]').checked");
  EXPECT_EQ(page->wait(cookies_label + "?.includes('not taken') && " + cookies_label),
            "cookies: this request's values were not taken: the box was not ticked when the browser made it.");
  page->click(".view-switch input[type=checkbox]");
  page->wait("!document.querySelector('.view-switch input[type=checkbox]').checked");

  // The subresources the browser fetched, shown and hidden again.
  std::string button = "[...document.querySelectorAll('" + card(2) + " button.icon')].find((b) => b.textContent.endsWith('(scripts, styles, fonts, images)'))";
  json shown = page->wait(button + "?.textContent");
  ASSERT_TRUE(shown.is_string() && shown.get<std::string>().starts_with("Show ")) << shown;
  int main_hops = page->run("return document.querySelectorAll('" + card(2) + " .hop').length").get<int>();
  page->run("return " + button + ".click()");
  EXPECT_TRUE(page->wait(button + ".textContent.startsWith('Hide ') && " + button + ".textContent").is_string());
  EXPECT_GT(page->run("return document.querySelectorAll('" + card(2) + " .hop').length").get<int>(), main_hops);
  EXPECT_EQ(page->run("return document.querySelectorAll('" + card(2) + " .hop-full').length"), 0);

  // The token exchange, with the ID token decoded and its signature checked by the core.
  EXPECT_EQ(page->run("return document.querySelector(" + json(card(3)).dump() + ").classList.contains('next')"), true);
  send(*page, 3);
  EXPECT_TRUE(page->text(card(3) + " .step-body > .dim.small").starts_with("Request"));
  EXPECT_EQ(page->texts(card(3) + " .token .token-name"), (Texts{"id_token", "access_token", "refresh_token"}));
  json id_tags = page->run("return [...(document.querySelector('" + card(3) + " .token')?.querySelectorAll('.token-header .tag') ?? [])]"
                            ".map((t) => t.textContent.trim()) ?? []");
  ASSERT_TRUE(id_tags.is_array() && id_tags.size() >= 3u) << id_tags;
  EXPECT_EQ(id_tags[0], "JWT, RS256");
  EXPECT_EQ(id_tags[1], "signature valid");
  EXPECT_TRUE(id_tags[2].get<std::string>().starts_with("expires in ")) << id_tags[2];
  EXPECT_EQ(page->wait("document.querySelectorAll('" + card(3) + " .token .tag.ok').length >= 3"), true);
  // Kept as an artefact: the token step with its ID token decoded.
  page->run("document.querySelector('" + card(3) + "').scrollIntoView()");
  fs::create_directories(build_dir() / "artefacts");
  ASSERT_TRUE(page->session().screenshot((build_dir() / "artefacts/run-view.png").string()));
  // The run's page never scrolls sideways: long URLs, tokens and claims wrap.
  EXPECT_EQ(page->run("const m = document.querySelector('.main'); return m.scrollWidth <= m.clientWidth"), true);

  // Userinfo, the refresh and the logout, with the box unticked.
  send(*page, 4);
  EXPECT_NE(page->text(card(4) + " pre.code").find("\"sub\": \"" + op().account_sub + "\""), std::string::npos);
  send(*page, 5);
  page->click(card(6) + " button", "Open browser");
  page->wait(status_is(6, "ok") + " || " + status_is(6, "failed"), 60000);
  EXPECT_TRUE(page->run("return " + status_is(6, "ok")).get<bool>()) << page->text(card(6) + " .error-banner");
  EXPECT_TRUE(page->text(card(6) + " pre.code").starts_with(op().basic.post_logout_redirect_uri));
  EXPECT_EQ(page->text(".tree-row.depth-2.selected .run-mark"), "✓");
  page->expect_clean_console();

  // Nothing secret on disk, and the code in the run file as the masking keeps it.
  run = shown_run(*page);
  std::vector<std::string> secrets = {op().basic.client_secret, op().account_password};
  for (const json& step : run["steps"]) collect_tokens(step, secrets);
  EXPECT_GE(secrets.size(), 5u);
  for (const std::string& value : cookie_values) secrets.push_back(value);
  std::string stored = page->run("return JSON.stringify(Object.entries(localStorage))").get<std::string>();
  for (const std::string& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos);
  ASSERT_TRUE(page->session().quit());
  expect_on_no_disk(secrets);
  std::string run_file = slurp(dir_ / "data/runs" / run["project_id"].get<std::string>() / (run["id"].get<std::string>() + ".json"));
  EXPECT_NE(run_file.find(code), std::string::npos);
}

TEST_F(RunWindowTest, AClientCredentialsRunSendsItsEditedRequestAndAJwtBearerRunSignsWithTheKeyOfTheSetupPage) {
  std::optional<Page> page = open_window();
  ASSERT_TRUE(page.has_value());
  json m2m = make_project(*page, "M2M", op().post, "client_credentials", "");
  const ProviderKey& key = op().jwt_bearer_keys.at("RS256");
  json s2s = make_project(*page, "S2S", op().jwt_bearer, "jwt_bearer", "");

  // Client credentials: the token request edited, a parameter added, and sent as edited.
  start_run(*page, m2m, 2);
  EXPECT_EQ(page->texts(".run-header .chip"), (Texts{"M2M (client credentials)", "secret entered"}));
  EXPECT_EQ(page->run("return document.querySelector(" + json(card(2)).dump() + ").classList.contains('next')"), true);
  page->click(card(2) + " button", "Edit request");
  page->click(card(2) + " .add-row", "＋ Add parameter");
  json prepared = page->core("step_request", {{"runId", shown_run(*page)["id"]}, {"step", "token"}})["ok"];
  std::string row = std::to_string(prepared["request"]["params"].size() + 1);
  page->type(card(2) + " input[aria-label='Name of parameter " + row + "']", std::string("kx_probe") + kEnter);
  page->type(card(2) + " input[aria-label='Value of kx_probe']", std::string("edited & sent") + kEnter);
  page->wait("[...document.querySelectorAll('" + card(2) + " input')].some((i) => i.value === 'edited & sent')");
  send(*page, 2);
  EXPECT_EQ(page->wait("[...document.querySelectorAll('" + card(2) + " .row button')].map((b) => b.textContent).join('|')"), "Send again|Edit request");
  json run = shown_run(*page);
  const json& token = run["steps"][1];
  EXPECT_EQ(token["request"]["params"].back(), json({{"name", "kx_probe"}, {"value", "edited & sent"}, {"source", nullptr}, {"secret", false}, {"fill", nullptr}}));
  ASSERT_FALSE(token["hops"].empty());
  EXPECT_NE(token["hops"][0]["body"].get<std::string>().find("kx_probe=edited+%26+sent"), std::string::npos) << token["hops"][0]["body"];
  EXPECT_EQ(page->texts(card(2) + " .token .token-name"), (Texts{"access_token"}));
  std::vector<std::string> secrets = {op().post.client_secret, op().jwt_bearer.client_secret, key.private_key_pem.substr(40, 60)};
  collect_tokens(token, secrets);

  // JWT bearer: the private key entered on the setup's page, then the assertion signed with it.
  page->click(".tree-row.depth-0 .tree-label", s2s["name"]);
  page->click(".page .list-row span:first-child", s2s["setups"][0]["name"]);
  page->wait("document.querySelector('.page-header h2')?.textContent === " + json(s2s["setups"][0]["name"]).dump());
  // The key is pasted, as a user does: typed key by key it would take a minute.
  page->run("const area = document.querySelector(\".settings-group textarea[id$='-key']\"); area.value = arguments[0];"
            "area.dispatchEvent(new Event('input'))", json::array({key.private_key_pem}));
  page->click(".settings-group textarea[id$='-key'] ~ button", "Use");
  page->wait("document.querySelector(\".settings-group textarea[id$='-key']\")?.closest('.row').nextElementSibling?.textContent.trim() === 'entered'");
  page->click(".page-header button", "New run");
  page->wait("document.querySelectorAll('.run-view .steps > .step').length === 3");
  EXPECT_EQ(page->texts(".run-header .chip"), (Texts{"S2S (JWT bearer)", "secret entered", "key entered"}));
  EXPECT_EQ(page->run("return document.querySelector(" + json(card(2) + " textarea").dump() + ").value"),
            s2s["settings"]["assertion_header"]);
  page->click(card(2) + " button", "Sign");
  page->wait(status_is(2, "ok") + " || " + status_is(2, "failed"), 60000);
  EXPECT_EQ(page->text(card(2) + " .step-summary"), "signed with RS256");
  EXPECT_EQ(page->text(card(2) + " .token .tag"), "JWT, RS256");
  EXPECT_EQ(page->wait("[...document.querySelectorAll('" + card(2) + " button')].some((b) => b.textContent === 'Sign again')"), true);
  send(*page, 3);
  run = shown_run(*page);
  secrets.push_back(run["artifacts"]["assertion"]);
  collect_tokens(run["steps"][2], secrets);
  EXPECT_EQ(page->text(".tree-row.depth-2.selected .run-mark"), "✓");
  page->expect_clean_console();

  std::string stored = page->run("return JSON.stringify(Object.entries(localStorage))").get<std::string>();
  for (const std::string& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos);
  ASSERT_TRUE(page->session().quit());
  expect_on_no_disk(secrets);
}

// Waits until a profile of the browser that the program launched has its DevTools port file:
// the browser is open. False when none has one in time.
bool browser_open(const fs::path& tmp, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Page::bound(timeout_ms));
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp, ec))
      if (entry.path().filename().string().starts_with("kestrelix-browser-") && fs::exists(entry.path() / "DevToolsActivePort"))
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(RunWindowTest, CancelEndsAnOpenBrowserAndAMissingBrowserKeepsOpenBrowserDisabled) {
  {
    std::optional<Page> page = open_window();
    ASSERT_TRUE(page.has_value());
    json project = make_project(*page, "Provider", op().basic, "authorization_code", "openid");
    start_run(*page, project, 6);
    // The request sent to a page that sends the browser nowhere: the step waits until cancelled.
    send_sign_in_nowhere(*page);
    // The URL's one row grows with a long text, which it shows whole.
    EXPECT_EQ(page->run("const area = document.querySelector('" + card(2) + " textarea[aria-label=URL]'); const url = area.value;"
                        "const one = area.getBoundingClientRect().height; area.value = url + '?' + 'x'.repeat(600);"
                        "area.dispatchEvent(new Event('input')); const grown = area.getBoundingClientRect().height;"
                        "const whole = area.scrollHeight <= area.clientHeight; area.value = url; area.dispatchEvent(new Event('input'));"
                        "return [grown > 2 * one, whole, area.getBoundingClientRect().height === one]"),
              json::array({true, true, true}));
    page->click(card(2) + " button", "Open browser");
    EXPECT_EQ(page->wait("document.querySelector('" + card(2) + " .row .dim.small')?.textContent"),
              "The browser is open: sign in there. Waiting for the redirect back to the client…");
    EXPECT_EQ(page->text(card(2) + " .step-summary"), "working…");
    EXPECT_TRUE(browser_open(dir_ / "tmp", 60000));
    page->click(card(2) + " button", "Cancel");
    page->wait(status_is(2, "failed"), 60000);
    EXPECT_EQ(page->text(card(2) + " .step-summary"), "cancelled");
    EXPECT_EQ(page->text(card(2) + " .step-body > .error-banner"), "Cancelled: the browser was closed from Kestrelix.");
    EXPECT_EQ(page->wait("[...document.querySelectorAll('" + card(2) + " .row button')].map((b) => b.textContent).join('|')"),
              "Open browser again|Edit request|Copy URL");
    EXPECT_EQ(page->run("return document.querySelector('" + card(2) + " textarea[aria-label=URL]')"), nullptr);
    page->expect_clean_console();
    ASSERT_TRUE(page->session().close_window());
    ASSERT_TRUE(page->session().wait_for_application_exit());
  }

  // Started again with a browser that is not there: the run is read back, shown as it was sent.
  std::optional<Page> page = open_window({{"KESTRELIX_CHROME", (dir_ / "no-such-chrome").string()}});
  ASSERT_TRUE(page.has_value());
  page->wait("document.querySelectorAll('.run-view .steps > .step').length === 6");
  EXPECT_EQ(page->text(".run-view > p.dim.small"),
            "Read back from disk, where tokens are not kept: it can be read, not continued. \"Run again\" starts a new run with its settings.");
  EXPECT_EQ(page->text(card(2) + " .step-body > span.dim.small"), "Authorize request, as it was sent");
  EXPECT_EQ(page->text(card(2) + " .request-line .mono"), op().discovery_url);
  EXPECT_EQ(page->run("return document.querySelectorAll('.run-view .step-body button:not(.icon)').length"), 0);
  page->click(".run-header button", "Run again");
  page->wait("document.querySelector('.crumb.here')?.textContent === 'Run 2'");
  page->wait("document.querySelectorAll('.run-view .steps > .step').length === 6 && !document.querySelector('.run-view > p.dim.small')");
  EXPECT_EQ(page->wait("document.querySelector('" + card(2) + " .row .bad.small')?.textContent"),
            "KESTRELIX_CHROME points at " + (dir_ / "no-such-chrome").string() + ", which does not exist");
  EXPECT_EQ(page->run("return [...document.querySelectorAll('" + card(2) + " .row button')].map((b) => [b.textContent, b.disabled])"),
            json::array({json::array({"Open browser", true}), json::array({"Edit request", false}), json::array({"Copy URL", false})}));
  page->expect_clean_console();
}

// How the program ends while its browser step waits, and whether its own code runs then: for
// kill -9 none does, and the kernel alone ends the browser.
struct Ending {
  const char* name;
  enum { window_closed, signal, killed } how;
  std::vector<int> signals;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class ProgramEndWindowTest : public RunWindowTest, public ::testing::WithParamInterface<Ending> {};

// A process's parent, read from /proc; -1 once it is gone.
pid_t parent_of(pid_t pid) {
  for (const ProcessEntry& p : running_processes())
    if (p.pid == pid) return p.ppid;
  return -1;
}

// Whether the pid is taken, by a zombie too.
bool process_exists(pid_t pid) {
  for (const ProcessEntry& p : running_processes())
    if (p.pid == pid) return true;
  return false;
}

// The browser ends with the program however the program ends, within 2 s, and its helpers (whose
// environment names its profile) within 5 s; its profile is gone at the latest once the program
// has started again and swept, while a profile named with a running process's id (this test's)
// stays; and the run read back shows the step ended by the cancel, unless nothing of the program
// ran.
TEST_P(ProgramEndWindowTest, TheBrowserEndsWithTheProgram) {
  const Ending& ending = GetParam();
  fs::path profile;
  {
    std::optional<Page> page = open_window();
    ASSERT_TRUE(page.has_value());
    json project = make_project(*page, "Provider", op().basic, "authorization_code", "openid");
    start_run(*page, project, 6);
    send_sign_in_nowhere(*page);
    page->click(card(2) + " button", "Open browser");
    ASSERT_TRUE(browser_open(dir_ / "tmp", 60000));
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp"))
      if (entry.path().filename().string().starts_with("kestrelix-browser-")) profile = entry.path();
    // The browser and its helpers name the profile; the browser is the one the program started.
    const std::vector<pid_t> browsers = processes_mentioning("--user-data-dir=" + profile.string());
    pid_t program = -1;
    for (pid_t pid : browsers)
      if (pid_t parent = parent_of(pid); std::find(browsers.begin(), browsers.end(), parent) == browsers.end())
        program = parent;
    ASSERT_GT(program, 1) << profile;

    auto ended = std::chrono::steady_clock::now();
    switch (ending.how) {
      case Ending::window_closed:
        ASSERT_TRUE(page->session().close_window());
        break;
      case Ending::signal:
        for (int signal : ending.signals) {
          ::kill(program, signal);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        break;
      case Ending::killed:
        ::kill(program, SIGKILL);
        break;
    }
    auto ms_since_end = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended).count();
    };
    while (!processes_mentioning("--user-data-dir=" + profile.string()).empty() && ms_since_end() < 5000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    long long browser_gone = ms_since_end();
    EXPECT_LT(browser_gone, 2000) << "the browser outlived the program";
    EXPECT_EQ(processes_left(profile.string(), 5000), "");
    RecordProperty("browser_gone_ms", std::to_string(browser_gone));
    RecordProperty("helpers_gone_ms", std::to_string(ms_since_end()));
    ASSERT_TRUE(page->session().wait_for_application_exit());
    // A process that has ended still holds its id until it is reaped (here by the driver that
    // started it), and the sweep keeps the profiles of such an id.
    for (int i = 0; i < 400 && process_exists(program); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(process_exists(program));
    RecordProperty("profile_gone_at_exit", fs::exists(profile) ? "no" : "yes");
  }

  const fs::path ours = dir_ / "tmp" / ("kestrelix-browser-" + std::to_string(::getpid()) + "-1");
  fs::create_directories(ours);
  std::optional<Page> page = open_window();
  ASSERT_TRUE(page.has_value());
  // The sweep runs on a thread of its own.
  for (int i = 0; i < 400 && fs::exists(profile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(fs::exists(ours));
  // Nothing else of the browser is left there either (a killed one leaves its socket's folder).
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{ours.filename().string()});

  page->wait("document.querySelectorAll('.run-view .steps > .step').length === 6");
  json step = shown_run(*page)["steps"][1];
  if (ending.how == Ending::killed) {
    EXPECT_EQ(step["status"], "pending") << step.dump();
  } else {
    EXPECT_EQ(step["status"], "failed") << step.dump();
    EXPECT_EQ(page->text(card(2) + " .step-summary"), "cancelled");
    EXPECT_EQ(page->text(card(2) + " .step-body > .error-banner"), "Cancelled: the browser was closed from Kestrelix.");
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndWindowTest,
                         ::testing::Values(Ending{"WindowClosed", Ending::window_closed, {}},
                                           Ending{"SigtermTwice", Ending::signal, {SIGTERM, SIGTERM}},
                                           Ending{"Sigint", Ending::signal, {SIGINT}},
                                           Ending{"Sigkill", Ending::killed, {}}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The state of every card, as far as the graph could disturb it: its classes, whether its body is
// there, what its fields hold, its buttons and its open hop details.
const char* kCardsState = R"JS(
  return [...document.querySelectorAll('.run-view .steps > .step')].map((c) => ({
    classes: c.className,
    body: c.querySelector('.step-body') !== null,
    fields: [...c.querySelectorAll('input, textarea, select')].map((i) => i.type === 'checkbox' ? String(i.checked) : i.value),
    buttons: [...c.querySelectorAll('button')].map((b) => b.textContent.trim()),
    details: c.querySelectorAll('.hop-full').length,
  }));
)JS";

TEST_F(RunWindowTest, TheGraphDrawsAnAuthorizationCodeRunBetweenItsLanesAndLeavesTheCardsAsTheyWere) {
  const std::string graph_text = "document.querySelector('.run-view .graph')?.textContent.trim()";
  const std::string empty = "No requests yet. Each step you send adds its requests here, in the order they happen.";
  const std::string client_host = "127.0.0.1:1";  // the test client's redirect URI
  const std::string provider_host = op().issuer.substr(op().issuer.find("//") + 2);
  fs::path artefacts = build_dir() / "artefacts";
  fs::create_directories(artefacts);
  {
    std::optional<Page> page = open_window({{"KESTRELIX_COLOR_SCHEME", "light"}});
    ASSERT_TRUE(page.has_value());
    json project = make_project(*page, "Provider", op().basic, "authorization_code", "openid profile email");
    start_run(*page, project, 6);
    page->click(".run-view [role=tab]", "Graph");
    EXPECT_EQ(page->wait(graph_text), empty);
    page->click(".run-view [role=tab]", "Steps");
    // The tabs from the keyboard: the arrow chooses the other view and takes the focus along.
    page->press(kArrowRight);
    page->expect_focus("Graph");
    EXPECT_EQ(page->wait(graph_text), empty);
    page->press(kArrowRight);
    page->expect_focus("Steps");
    page->wait("document.querySelector('.run-view .graph') === null");
    // Tab passes the other tab and the cookie box to the first card's header, ringed in the
    // accent colour (the next card's border).
    page->press(kTab);
    page->press(kTab);
    EXPECT_EQ(page->wait("document.activeElement.classList.contains('step-header') && (() => { const ring = getComputedStyle(document.activeElement);"
                         " return [ring.outlineStyle, ring.outlineColor === getComputedStyle(document.querySelector('.step.next')).borderTopColor]; })()"),
              json::array({"solid", true}));
    // A failed check is red as a whole, its detail too, where a passed one keeps its detail dim:
    // a checks list as the cards draw it, against the danger colour.
    EXPECT_EQ(page->run(R"JS(
      const list = document.createElement('ul');
      list.className = 'checks';
      list.innerHTML = '<li class="fail"><span class="mark">✗</span> nonce matches <span class="dim wrap">not the one sent</span></li>'
        + '<li class="pass"><span class="mark">✓</span> state matches <span class="dim wrap">detail</span></li>';
      const danger = document.createElement('span');
      danger.className = 'bad';
      document.querySelector('.run-view').append(list, danger);
      const color = (e) => getComputedStyle(e).color;
      const red = color(danger);
      const seen = [...list.querySelectorAll('.fail, .fail .mark, .fail .dim')].map((e) => color(e) === red);
      seen.push(color(list.querySelector('.pass .dim')) !== red);
      list.remove();
      danger.remove();
      return seen;
    )JS"),
              json::array({true, true, true, true}));

    // Signed in, tokens and userinfo; then the refresh's request edited and left open, and the
    // sign-in's first hop open in its card.
    page->click(card(2) + " button", "Open browser");
    page->wait(status_is(2, "ok"), 60000);
    send(*page, 3);
    send(*page, 4);
    page->click(card(5) + " button", "Edit request");
    page->click(card(5) + " .add-row", "＋ Add parameter");
    json prepared = page->core("step_request", {{"runId", shown_run(*page)["id"]}, {"step", "refresh"}})["ok"];
    std::string row = std::to_string(prepared["request"]["params"].size() + 1);
    page->type(card(5) + " input[aria-label='Name of parameter " + row + "']", std::string("kx_graph") + kEnter);
    page->type(card(5) + " input[aria-label='Value of kx_graph']", std::string("kept") + kEnter);
    page->wait("[...document.querySelectorAll('" + card(5) + " input')].some((i) => i.value === 'kept')");
    page->click(card(2) + " .hop-line");
    page->wait("document.querySelector('" + card(2) + " .hop-full') !== null");
    json cards = page->run(kCardsState);

    json run = shown_run(*page);
    int main_hops = 0, back_hops = 0;
    for (const json& step : run["steps"])
      for (const json& hop : step["hops"]) {
        if (hop["lane"] == "back" || hop["kind"] == "Document" || hop["caught"] == true) ++main_hops;
        if (hop["lane"] == "back") ++back_hops;
      }
    ASSERT_EQ(back_hops, 3) << "token, key set, userinfo";

    page->click(".run-view [role=tab]", "Graph");
    page->wait("document.querySelectorAll('.run-view .graph .graph-row').length === " + std::to_string(main_hops));
    EXPECT_EQ(page->texts(".graph .lane-title"), (Texts{"Client app", "Browser", "Provider", "Kestrelix"}));
    EXPECT_EQ(page->texts(".graph .lane-caption"), (Texts{client_host, provider_host}));
    EXPECT_EQ(page->run("return getComputedStyle(document.querySelector('.run-view .steps')).display"), "none");
    // Each row: where its arrow runs, how it is drawn and its pills.
    json rows = page->run(
        "return [...document.querySelectorAll('.graph .graph-row')].map((r) => ({"
        " columns: r.querySelector('.arrow').style.gridColumn, to: r.querySelector('.arrow').dataset.to,"
        " line: r.querySelector('.line').className, head: r.querySelector('.head').textContent,"
        " pills: [...r.querySelectorAll('.pills .tag')].map((t) => t.textContent) }))");
    int back_rows = 0, caught_rows = 0;
    for (const json& r : rows) {
      if (r["line"] == "line back") {
        ++back_rows;
        EXPECT_EQ(r["columns"], "3 / 5") << r.dump();  // from the program's lane to the provider's
        EXPECT_EQ(r["to"], provider_host);
        EXPECT_EQ(r["head"], "◀");
      } else if (r["to"] == "client") {
        ++caught_rows;
        EXPECT_EQ(r["columns"], "1 / 3") << r.dump();  // from the browser's lane to the client's
        EXPECT_EQ(r["head"], "◀");
        EXPECT_EQ(r["pills"][1], "caught, never left the browser");
      } else {
        EXPECT_EQ(r["line"], "line right") << r.dump();
        EXPECT_EQ(r["columns"], "2 / 4");
      }
    }
    EXPECT_EQ(back_rows, 3);
    EXPECT_EQ(caught_rows, 1);

    // A row opens its hop in full, with its step.
    page->click(".graph .graph-row .tag.source");
    EXPECT_TRUE(page->wait("document.querySelector('.graph .hop-full > .dim.small')?.textContent")
                    .get<std::string>()
                    .starts_with("The browser, in step 2 (Request authorization), at "));
    page->run("document.querySelector('.run-view .graph').scrollIntoView({ block: 'start' })");
    fs::path shot = artefacts / "graph-light.png";
    ASSERT_TRUE(page->session().screenshot(shot.string()));
    EXPECT_GT(fs::file_size(shot), 10000u);

    // Back on the steps, every card is as it was: the edited request, the open hop.
    page->click(".run-view [role=tab]", "Steps");
    EXPECT_EQ(page->wait("document.querySelector('.run-view .graph') === null"), true);
    EXPECT_EQ(page->run(kCardsState), cards);
    EXPECT_EQ(page->run("return [...document.querySelectorAll('" + card(5) + " input')].some((i) => i.value === 'kept')"), true);

    // A new run has no hop yet.
    page->click(".breadcrumb .crumb", "Authorization code");
    page->click(".page-header button", "New run");
    page->wait("document.querySelector('.crumb.here')?.textContent === 'Run 2'");
    page->click(".run-view [role=tab]", "Graph");
    EXPECT_EQ(page->wait(graph_text), empty);
    page->expect_clean_console();
    ASSERT_TRUE(page->session().close_window());
    ASSERT_TRUE(page->session().wait_for_application_exit());
  }

  // In the dark theme, the first run read back from disk draws the same rows.
  std::optional<Page> page = open_window({{"KESTRELIX_COLOR_SCHEME", "dark"}});
  ASSERT_TRUE(page.has_value());
  page->click(".tree-row.depth-2 .tree-label", "Run 1");
  page->wait("document.querySelector('.crumb.here')?.textContent === 'Run 1'");
  page->click(".run-view [role=tab]", "Graph");
  page->wait("document.querySelectorAll('.run-view .graph .graph-row').length > 0");
  EXPECT_EQ(page->texts(".graph .lane-caption"), (Texts{client_host, provider_host}));
  EXPECT_EQ(page->run("return getComputedStyle(document.querySelector('.run-view .graph')).backgroundColor"), "rgb(29, 32, 39)");
  page->click(".graph .graph-row .tag.source");
  page->wait("document.querySelector('.graph .hop-full') !== null");
  page->run("document.querySelector('.run-view .graph').scrollIntoView({ block: 'start' })");
  fs::path shot = artefacts / "graph-dark.png";
  ASSERT_TRUE(page->session().screenshot(shot.string()));
  EXPECT_GT(fs::file_size(shot), 10000u);
  page->expect_clean_console();
}

// Waits until the focus is on what the description names (see kFocused), inside the run's n-th
// card (anywhere for 0), with its ring showing.
void expect_ringed_focus(Page& page, const std::string& description, int n = 0) {
  const std::string check = std::string(kFocused) + " === " + json(description).dump() +
                            " && document.activeElement.matches(':focus-visible') && " +
                            (n == 0 ? std::string("true") : "document.activeElement.closest('.step') === document.querySelector(" + json(card(n)).dump() + ")");
  if (page.wait(check + " || null").is_null())
    ADD_FAILURE() << "the focus is on " << page.run(std::string("return [") + kFocused +
                                                  ", document.activeElement.matches(':focus-visible'), document.activeElement.closest('.step')?.querySelector('.step-title')?.textContent ?? null]")
                                          .dump()
                  << ", not on " << description << " of card " << n << " with its ring";
}

// Presses Tab (or the keys given) until the focus is on what the description names; false when it
// never comes.
bool tab_to(Page& page, const std::string& description, const std::string& keys = kTab) {
  for (int i = 0; i < 20; ++i) {
    if (page.run(std::string("return ") + kFocused) == description) return true;
    page.press(keys);
  }
  return false;
}

// Holds the page's calls of the command named until kxRelease() lets them through, as a slow core
// would answer them: the controls that a call disables stay disabled meanwhile. kxHeld() counts
// the calls held.
constexpr const char* kHoldCommand = R"JS(
  const [name] = arguments;
  const handler = window.webkit.messageHandlers.kestrelix;
  const post = handler.postMessage.bind(handler);
  let held = [];
  window.kxHeld = () => held.length;
  window.kxRelease = () => { for (const go of held) go(); held = []; };
  handler.postMessage = (text) => JSON.parse(text).name === name ? new Promise((go) => held.push(go)).then(() => post(text)) : post(text);
)JS";

TEST_F(RunWindowTest, TheKeyboardsFocusGoesOnFromNewRunThroughTheBrowserStepToSendAndBack) {
  std::optional<Page> page = open_window();
  ASSERT_TRUE(page.has_value());
  open_setup_page_by_keyboard(*page);

  // The setup's "New run": the run's page takes the place of the button, and the focus goes to
  // the sign-in's "Open browser" once the card has its request.
  ASSERT_TRUE(tab_to(*page, "New run"));
  page->press(kEnter);
  page->wait("document.querySelectorAll('.run-view .steps > .step').length === 6");
  expect_ringed_focus(*page, "Open browser", 2);

  // Sent to a page that sends the browser nowhere: "Cancel" takes the focus while the browser is
  // open, and "Open browser again" once it is cancelled.
  page->press(kTab);
  page->expect_focus("Edit request");
  page->press(kEnter);
  std::string backspaces;
  for (std::size_t i = 0; i < op().authorization_endpoint.size(); ++i) backspaces += "\xEE\x80\x83";  // U+E003
  page->type(card(2) + " textarea[aria-label=URL]", backspaces + op().discovery_url + kTab);
  page->wait("document.querySelector('" + card(2) + " textarea[aria-label=URL]')?.value === " + json(op().discovery_url).dump());
  page->type(card(2) + " .row button.primary", kEnter);
  expect_ringed_focus(*page, "Cancel", 2);
  EXPECT_TRUE(browser_open(dir_ / "tmp", 60000));
  page->press(kEnter);
  page->wait(status_is(2, "failed"), 60000);
  expect_ringed_focus(*page, "Open browser again", 2);

  // The sign-in as the core prepares it: once signed in, the token exchange is next, and its
  // "Send" has the focus. Sent, its button is disabled while it is sent and has the focus again.
  page->press(kEnter);
  page->wait(status_is(2, "ok"), 60000);
  expect_ringed_focus(*page, "Send", 3);
  page->press(kEnter);
  page->wait(status_is(3, "ok"), 60000);
  expect_ringed_focus(*page, "Send again", 3);
  EXPECT_EQ(page->run("return window.kxPresses"), 0);
  page->expect_clean_console();
}

TEST_F(RunWindowTest, TheKeyboardsFocusStaysWithTheSecretsFieldAndTheRunValuesAsTheyAreSaved) {
  std::optional<Page> page = open_window();
  ASSERT_TRUE(page.has_value());
  open_setup_page_by_keyboard(*page);

  // The setup's own secret: once taken, its field is emptied and "Use" disabled, and the focus
  // goes back to the field; "Forget" goes once it is forgotten, and the field has it again.
  ASSERT_TRUE(tab_to(*page, "client_secret"));
  page->press(op().basic.client_secret + kTab);
  page->expect_focus("Use");
  page->press(kEnter);
  page->wait("document.querySelector('.settings-group .origin .tag.ok')?.textContent === 'entered'");
  expect_ringed_focus(*page, "client_secret");
  EXPECT_EQ(page->run("return document.activeElement.value"), "");
  EXPECT_EQ(page->core("list_projects")["ok"][0]["setups"][0]["has_client_secret"], true);
  page->press(kTab);
  page->expect_focus("Forget");
  page->press(kEnter);
  page->wait("document.querySelector('.settings-group .origin .tag.ok')?.textContent === \"the project's\"");
  expect_ringed_focus(*page, "client_secret");
  EXPECT_EQ(page->core("list_projects")["ok"][0]["setups"][0]["has_client_secret"], false);

  // A run's values, saved while the core holds the answer: the fields and their buttons are
  // disabled and the focus falls off them; once saved, it is back in the field on Enter, and on
  // the control a Tab went to.
  ASSERT_TRUE(tab_to(*page, "New run", kShiftTab));
  page->press(kEnter);
  expect_ringed_focus(*page, "Open browser", 2);
  ASSERT_TRUE(tab_to(*page, "state", kShiftTab));
  page->run(kHoldCommand, json::array({"update_run_values"}));
  const std::string state = card(2) + " input[id$='-state']";
  for (const std::string& leave : {std::string(kEnter), std::string(kTab)}) {
    SCOPED_TRACE(leave == kEnter ? "Enter" : "Tab");
    const std::string typed = leave == kEnter ? "-entered" : "-tabbed";
    page->press(typed + leave);
    page->wait("window.kxHeld() === 1 && document.querySelector(" + json(state).dump() + ").disabled && document.activeElement === document.body");
    page->run("window.kxRelease()");
    expect_ringed_focus(*page, leave == kEnter ? "state" : "New state", 2);
    EXPECT_TRUE(shown_run(*page)["values"]["state"].get<std::string>().ends_with(typed));
  }
  EXPECT_EQ(page->run("return window.kxPresses"), 0);
  page->expect_clean_console();
}

// A screenshot's pixel as {r, g, b}; none when the file is not a PNG or the point lies outside.
std::optional<std::array<int, 3>> pixel(const fs::path& png, int x, int y) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return std::nullopt;
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) return std::nullopt;
  const png_byte* p = &rgb[(static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3];
  return std::array<int, 3>{p[0], p[1], p[2]};
}

// The largest difference of one colour channel between two pixels (256 when one is missing).
int colour_distance(const std::optional<std::array<int, 3>>& a, const std::optional<std::array<int, 3>>& b) {
  if (!a || !b) return 256;
  int most = 0;
  for (int i = 0; i < 3; ++i) most = std::max(most, std::abs((*a)[i] - (*b)[i]));
  return most;
}

TEST_F(RunWindowTest, TheConfigureCardTheHopLinesAndTheGraphKeepThePagesOwnLooks) {
  fs::path artefacts = build_dir() / "artefacts";
  fs::create_directories(artefacts);
  const std::vector<std::string> schemes = {"dark", "light"};
  for (const std::string& scheme : schemes) {
    SCOPED_TRACE(scheme);
    std::optional<Page> page = open_window({{"KESTRELIX_COLOR_SCHEME", scheme}, {"KESTRELIX_DATA_DIR", (dir_ / ("data-" + scheme)).string()}});
    ASSERT_TRUE(page.has_value());
    json project = make_project(*page, "Provider", op().basic, "authorization_code", "openid");
    start_run(*page, project, 6);

    // The Configure card's fields: its check box and its select are drawn on the fields' own
    // background, and the select writes in the fields' font.
    page->click(card(1) + " .step-header");
    page->click(card(1) + " button", "Edit for this run");
    page->wait("document.querySelector('" + card(1) + " select')?.checkVisibility()");
    page->run("document.querySelector('" + card(1) + "').scrollIntoView({ block: 'start' })");
    json points = page->run(R"JS(
      const card = document.querySelector(arguments[0]);
      const ratio = window.devicePixelRatio;
      // Inside the left padding, clear of text and of the select's arrow; a check box's middle.
      const inside = (e) => { const r = e.getBoundingClientRect(); return [Math.round((r.left + 4) * ratio), Math.round((r.top + r.height / 2) * ratio)]; };
      const middle = (e) => { const r = e.getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * ratio), Math.round((r.top + r.height / 2) * ratio)]; };
      const box = [...card.querySelectorAll('label.check')].find((l) => l.textContent.trim() === 'Ignore validation for this run').querySelector('input');
      const select = card.querySelector('.settings-group select');
      const field = card.querySelector(".settings-group input[id$='-client_id']");
      const font = (e) => { const s = getComputedStyle(e); return [s.fontFamily, s.fontSize]; };
      return { unticked: !box.checked, box: middle(box), select: inside(select), field: inside(field), fonts: [font(select), font(field)] };
    )JS", json::array({card(1)}));
    ASSERT_TRUE(points.is_object() && points["unticked"] == true) << points;
    EXPECT_EQ(points["fonts"][0], points["fonts"][1]);
    fs::path shot = artefacts / ("configure-" + scheme + ".png");
    ASSERT_TRUE(page->session().screenshot(shot.string()));
    auto at = [&](const char* name) { return pixel(shot, points[name][0].get<int>(), points[name][1].get<int>()); };
    EXPECT_LE(colour_distance(at("box"), at("field")), 6) << "the check box in " << shot;
    EXPECT_LE(colour_distance(at("select"), at("field")), 6) << "the select in " << shot;
    page->expect_clean_console();
    if (scheme != "dark") continue;

    // Signed in and tokens fetched: each hop line's duration (the back channel's hops have one) is
    // in the line's own font and size, as its method is.
    page->click(card(2) + " button", "Open browser");
    page->wait(status_is(2, "ok"), 60000);
    send(*page, 3);
    json lines = page->run(R"JS(
      const font = (e) => { const s = getComputedStyle(e); return s.fontFamily + ' ' + s.fontSize; };
      return [...document.querySelectorAll(arguments[0] + ' .hop-line')].map((line) => {
        const ms = [...line.children].find((c) => / ms$/.test(c.textContent));
        return ms ? [font(line), font(line.querySelector('code')), font(ms)] : null;
      }).filter((fonts) => fonts !== null);
    )JS", json::array({card(3)}));
    ASSERT_TRUE(lines.is_array() && !lines.empty()) << lines;
    for (const json& line : lines) {
      EXPECT_EQ(line[2], line[0]) << "the duration against its line";
      EXPECT_EQ(line[1], line[0]) << "the method against its line";
    }

    // In a narrower window the graph's arrows are shorter: cookie tags that wrap under a row's
    // status stay centred on the status's axis.
    ASSERT_TRUE(page->session().set_window_size(900, 800));
    page->click(".run-view [role=tab]", "Graph");
    page->wait("document.querySelectorAll('.run-view .graph .graph-row').length > 0");
    json rows = page->run(R"JS(
      return [...document.querySelectorAll('.graph .graph-row')].map((row) => {
        const pill = row.querySelector('.pills .tag').getBoundingClientRect();
        const axis = (pill.left + pill.right) / 2;
        const lines = new Map();
        for (const tag of row.querySelectorAll('.pills .cookie-marks > *')) {
          const r = tag.getBoundingClientRect();
          if (r.top < pill.bottom) continue;
          const line = lines.get(Math.round(r.top)) ?? { left: r.left, right: r.right, tags: 0 };
          lines.set(Math.round(r.top), { left: Math.min(line.left, r.left), right: Math.max(line.right, r.right), tags: line.tags + 1 });
        }
        return { axis, lines: [...lines.values()].map((l) => ({ centre: (l.left + l.right) / 2, tags: l.tags })) };
      });
    )JS");
    int wrapped = 0;
    for (const json& row : rows) {
      if (row["lines"].size() > 1) ++wrapped;
      for (const json& line : row["lines"])
        EXPECT_NEAR(line["centre"].get<double>(), row["axis"].get<double>(), 2.0) << rows;
    }
    EXPECT_GT(wrapped, 0) << "no row's cookie tags wrap: " << rows;
    page->run("document.querySelector('.run-view .graph').scrollIntoView({ block: 'start' })");
    ASSERT_TRUE(page->session().screenshot((artefacts / "graph-narrow-dark.png").string()));
    page->expect_clean_console();
  }
}

}  // namespace
}  // namespace kx::test
