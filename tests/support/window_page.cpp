/*
 * Drives the application's page through one WebDriver session and turns what goes wrong into
 * failures of the running test. The page helpers report without stopping the test and hand back
 * null or an empty value, so a caller goes on and must cope with that. Clicks and typed keys first
 * poll for an element and then act on the id the driver gave it. The suite's set-up makes the X
 * server and the home folder that the environment for each window is built from, so it has to run
 * before a window is opened.
 */
#include "window_page.hpp"

#include "window_app.hpp"

namespace kx::test {

namespace fs = std::filesystem;
using nlohmann::json;

// The link names the running binary itself, so the result does not depend on the working
// directory.
fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

json Page::run(const std::string& script, const json& args) {
  auto v = s_.execute(script, args);
  if (!v) ADD_FAILURE() << script << ": " << v.error();
  return v.value_or(json());
}

json Page::wait(const std::string& expression, int timeout_ms) {
  auto v = s_.wait_for("return " + expression, bound(timeout_ms));
  if (!v) ADD_FAILURE() << v.error();
  return v.value_or(json());
}

std::string Page::element(const std::string& css, const std::string& text) {
  // Dumping the selector and the text as JSON makes them quoted script literals, so quotes or
  // backslashes in them cannot break the script. A null answer is falsy and keeps the polling
  // going; an empty text accepts the first match.
  auto found = s_.wait_for("const css = " + json(css).dump() + ", text = " + json(text).dump() +
                           "; return [...document.querySelectorAll(css)]"
                           ".find((e) => text === '' || e.textContent.trim() === text) ?? null",
                           bound(30000));
  if (!found || !found->is_object() || !found->contains(kElementKey)) {
    ADD_FAILURE() << "no element " << css << (text.empty() ? "" : " with the text " + text) << ": "
                  << (found ? found->dump() : found.error());
    return {};
  }
  return (*found)[kElementKey].get<std::string>();
}

void Page::click(const std::string& css, const std::string& text) {
  std::string e = element(css, text);
  // element() has already failed the test, so a second message would add nothing.
  if (e.empty()) return;
  // As a user scrolls to what they click: the driver does not scroll inside the page's own
  // scrolling areas, and refuses a click on an element outside the view.
  run("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' })", json::array({{{kElementKey, e}}}));
  auto done = s_.click(e);
  if (!done) ADD_FAILURE() << "click " << css << " " << text << ": " << done.error();
}

void Page::type(const std::string& css, const std::string& keys) {
  std::string e = element(css);
  if (e.empty()) return;
  auto done = s_.send_keys(e, keys);
  if (!done) ADD_FAILURE() << "keys into " << css << ": " << done.error();
}

void Page::press(const std::string& keys) {
  json active = run("return document.activeElement");
  if (!active.is_object() || !active.contains(kElementKey)) {
    ADD_FAILURE() << "nothing has the focus for the keys";
    return;
  }
  auto done = s_.send_keys(active[kElementKey].get<std::string>(), keys);
  if (!done) ADD_FAILURE() << "keys: " << done.error();
}

void Page::expect_focus(const std::string& description) {
  // A timeout becomes null here, which differs from true, so both it and a driver error end in the
  // one message below.
  json seen = s_.wait_for(std::string("return ") + kFocused + " === " + json(description).dump(), bound(30000))
                  .value_or(json());
  if (seen != true) ADD_FAILURE() << "the focus is on " << run(std::string("return ") + kFocused).dump() << ", not on " << description;
}

std::string Page::text(const std::string& css) {
  // Reads once, without waiting. A missing element gives "(none)", while an element without text
  // gives an empty string.
  json t = run("return document.querySelector(arguments[0])?.textContent.trim() ?? null", json::array({css}));
  return t.is_string() ? t.get<std::string>() : "(none)";
}

std::vector<std::string> Page::texts(const std::string& css) {
  json t = run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", json::array({css}));
  return t.is_array() ? t.get<std::vector<std::string>>() : std::vector<std::string>{};
}

json Page::core(const std::string& name, const json& args) {
  // A rejected promise is answered too, as {"failed": …}, so that the call ends at once instead of
  // running into its timeout.
  auto v = s_.execute_async(
      "const [name, args, done] = arguments; window.webkit.messageHandlers.kestrelix"
      ".postMessage(JSON.stringify({ name, args })).then((t) => done(JSON.parse(t)), (e) => done({ failed: String(e) }))",
      json::array({name, args}));
  if (!v) ADD_FAILURE() << name << ": " << v.error();
  return v.value_or(json());
}

void Page::expect_clean_console() {
  std::string output = s_.output();
  for (const char* bad : {"Content Security Policy", "Refused to", "MIME type", "CONSOLE ERROR", "CONSOLE SECURITY", "was blocked"})
    EXPECT_EQ(output.find(bad), std::string::npos) << bad << " in:\n" << output;
}

void WindowSuite::SetUp() {
  ProviderSuite::SetUp();
  auto x = Xvfb::start();
  // A fatal failure here also skips the test body, so no test runs without a display.
  ASSERT_TRUE(x) << x.error();
  xvfb_.emplace(std::move(*x));
  fs::create_directories(dir_ / "home");
}

void WindowSuite::TearDown() {
  // A Page local to the test body has been destroyed by now and its session ended, so whatever
  // still runs was left behind.
  EXPECT_EQ(processes_left(dir_.path().string()), "");
  ProviderSuite::TearDown();
}

EnvChanges WindowSuite::env(EnvChanges extra) const {
  EnvChanges e = xvfb_->program_env(dir_ / "home");
  e["KESTRELIX_DATA_DIR"] = (dir_ / "data").string();
  e["KESTRELIX_TEST_CONSOLE"] = "1";
  // Applied last, so a given value wins over the defaults above.
  for (auto& [k, v] : extra) e[k] = v;
  return e;
}

std::optional<Page> WindowSuite::open(EnvChanges extra) {
  SessionOptions o{window_app(), {"--automation"}, env(std::move(extra)), (dir_ / "output.log").string()};
  auto s = WebDriverSession::start(o);
  if (!s) {
    ADD_FAILURE() << s.error();
    return std::nullopt;
  }
  Page page(std::move(*s));
  // wait() has already failed the test when it gives null; returning none destroys the page, which
  // ends the session.
  if (page.wait("document.querySelector('#app')?.getAttribute('data-started')", 60000).is_null()) return std::nullopt;
  return page;
}

}  // namespace kx::test
