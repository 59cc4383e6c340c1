#pragma once
// Test support for the page in the real window: the test program (window_app.hpp) under Xvfb,
// driven through WebKitWebDriver as a user drives it (clicks, keys), against the real core and
// the test provider on 127.0.0.1. `Page` is the page as its tests and a user see it through one WebDriver
// session; `WindowSuite` gives each test its own X server, HOME, XDG folders and data directory,
// with one provider for the suite, and fails a test that leaves a process of its folder behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"
#include "webdriver.hpp"

namespace kx::test {

inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";  // the W3C element reference
inline constexpr const char* kTab = "\xEE\x80\x84";         // U+E004
inline constexpr const char* kEnter = "\xEE\x80\x87";       // U+E007
inline constexpr const char* kEscape = "\xEE\x80\x8C";      // U+E00C
inline constexpr const char* kArrowRight = "\xEE\x80\x94";  // U+E014
inline constexpr const char* kNull = "\xEE\x80\x80";        // U+E000: releases the modifiers
inline constexpr const char* kShift = "\xEE\x80\x88";       // U+E008
inline constexpr const char* kEnd = "\xEE\x80\x90";         // U+E010
inline constexpr const char* kArrowUp = "\xEE\x80\x93";     // U+E013
inline constexpr const char* kArrowDown = "\xEE\x80\x95";   // U+E015
inline const std::string kShiftTab = std::string(kShift) + kTab + kNull;

// What has the keyboard focus, as a test names it: its label, a tree row's parts, or its text.
inline constexpr const char* kFocused = R"JS((() => {
  const e = document.activeElement;
  if (!e || e === document.body) return '(nothing)';
  if (e.getAttribute('aria-label')) return e.getAttribute('aria-label');
  if (e.labels?.length) return e.labels[0].textContent.trim();
  if (e.classList.contains('tree-row')) return 'row ' + [...e.children].map((c) => c.textContent.trim()).join('|');
  return e.textContent.trim();
})())JS";

// Pointer presses counted from the page's start of a test on: a keyboard walk makes none.
inline constexpr const char* kCountPresses =
    "window.kxPresses = 0; for (const type of ['pointerdown', 'mousedown', 'mouseup'])"
    " document.addEventListener(type, () => { window.kxPresses += 1 }, true)";

// The folder of this test program: the built page and the artefacts lie beside it.
std::filesystem::path build_dir();

class Page {
 public:
  using json = nlohmann::json;
  explicit Page(WebDriverSession session) : s_(std::move(session)) {}
  WebDriverSession& session() { return s_; }

  // The script's value; a script that fails fails the test.
  json run(const std::string& script, const json& args = json::array());
  // Polls until the expression is truthy; its value.
  json wait(const std::string& expression, int timeout_ms = 30000);
  // The first element that matches the selector and, when given, has exactly that text; waits
  // for it to be there.
  std::string element(const std::string& css, const std::string& text = {});
  void click(const std::string& css, const std::string& text = {});
  void type(const std::string& css, const std::string& keys);
  // Keys typed where the focus is, as a keyboard types them.
  void press(const std::string& keys);
  // Waits until the focus is on what the description names (see kFocused).
  void expect_focus(const std::string& description);
  std::string text(const std::string& css);
  std::vector<std::string> texts(const std::string& css);
  // A command answered through the bridge, for what the core holds: {"ok": …} or {"err": …}.
  json core(const std::string& name, const json& args = json::object());
  // Nothing that the web view reports about a refused script, style or type.
  void expect_clean_console();

  // What must come true may take long on a busy machine; once the test has failed, the waits
  // that follow give up soon, so that one fault does not cost each of them its whole bound.
  static int bound(int timeout_ms) { return ::testing::Test::HasFailure() ? 2000 : timeout_ms; }

 private:
  WebDriverSession s_;
};

class WindowSuite : public ProviderSuite {
 protected:
  void SetUp() override;
  // Nothing the test started outlives it: every process of the program (its web view's helpers,
  // a browser it launched, any bus it might have started) has its HOME in the test's folder.
  void TearDown() override;

  // The program's environment: the display's, the test's data directory, console messages on
  // the program's output, and the changes given (an empty value removes a variable).
  EnvChanges env(EnvChanges extra) const;
  // The window, once the page has started its workspace; none when it did not start, which has
  // failed the test.
  std::optional<Page> open(EnvChanges extra = {});

  TempDir dir_{"kx-page-window-"};
  std::optional<Xvfb> xvfb_;
};

}  // namespace kx::test
