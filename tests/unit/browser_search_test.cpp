// The browser search (both rule sets, on fake environments over real folders) and the sweep of
// stale profiles.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_search.hpp"
#include "scoped_variable.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Compared in full against the search's error, so a change to the wording there has to be repeated
// here.
constexpr std::string_view kNoBrowser =
    "no Chrome, Chromium or Edge was found on this computer. Install Chrome, or set KESTRELIX_CHROME to a "
    "Chromium's path";

// A file under root, made executable; a name ending in "/" makes a folder.
void make(const fs::path& root, const std::string& rel, bool executable = true) {
  fs::path p = root / rel;
  // The return comes before the mode is set: a folder keeps the mode it was created with, and the
  // executable flag has no effect on it.
  if (rel.ends_with('/')) {
    fs::create_directories(p);
    return;
  }
  test::spit(p, "#!/bin/sh\n");
  // Replaces the whole mode rather than adding bits: 0700 for a file that may run, 0600 for one
  // that may not.
  fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// One row of the table: the folder to build, the variables to offer and the one outcome to expect.
// A row gives either a path or an error, and an empty error is what marks it as expecting a path.
struct SearchCase {
  const char* name;
  // The rule set is passed in rather than taken from the platform, which lets both be tested on
  // one machine.
  BrowserSearch rules;
  std::vector<std::string> files;             // under the root; "noexec:" marks a file that may not run
  std::map<std::string, std::string> env;     // "{root}" is replaced by the root folder
  std::string expected_path;                  // relative to the root (or absolute when it starts with "/")
  std::string expected_error;                 // "{root}" likewise; empty when a path is expected
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SearchCase. Without it a failing case would be printed as a dump of bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::string fill_root(std::string text, const fs::path& root) {
  // Each pass replaces the first mark left and searches again from the start. With the root
  // /tmp/t, "{root}/a:{root}/b" becomes "/tmp/t/a:/tmp/t/b" in two passes. The 6 is the length of
  // "{root}". The loop ends because a root folder's own path does not contain that mark.
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

class BrowserSearchTest : public ::testing::TestWithParam<SearchCase> {};

// Builds the row's files in a folder of its own, hands the search a lookup over the row's
// variables, and compares the path or the error text.
TEST_P(BrowserSearchTest, FindsWhatTheRulesSay) {
  const SearchCase& c = GetParam();
  TempDir root;
  for (const auto& f : c.files) {
    // The mark is seven characters long, so "noexec:x/browser" makes x/browser with mode 0600.
    if (f.starts_with("noexec:"))
      make(root.path(), f.substr(7), false);
    else
      make(root.path(), f);
  }
  // Holds the row's variables and no others, so a browser or a PATH on the machine running the
  // tests cannot change the result.
  std::map<std::string, std::string> env;
  for (const auto& [k, v] : c.env) env[k] = fill_root(v, root.path());
  // An absent variable and an empty one are different answers: the first gives nullopt, the second
  // an empty string. The case with an empty KESTRELIX_CHROME depends on that, as it expects an
  // error and not a search. The map is captured by reference and so has to outlive the search.
  EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  auto found = find_browser_executable(lookup, c.rules);
  if (c.expected_error.empty()) {
    // The assertion ends the test before the value is read below, and the message is built only on
    // failure, when there is an error to read.
    ASSERT_TRUE(found.has_value()) << found.error();
    fs::path want = c.expected_path.starts_with("/") ? fs::path(c.expected_path)
                                                      : fs::path(root.path().string() + "/" + c.expected_path);
    // Compared as text, not as paths. Path comparison treats "pf//Chromium" and "pf/Chromium" as
    // equal, which would hide a doubled separator in the case of a base ending in one. Text also
    // shows that "x/../x/browser" comes back as it was given.
    EXPECT_EQ(found->string(), want.string());
  } else {
    ASSERT_FALSE(found.has_value()) << found->string();
    EXPECT_EQ(found.error(), fill_root(c.expected_error, root.path()));
  }
}

// Most rows plant several candidates, so that the expected one shows the order of preference.
// Playwright folders compare as text: "chromium-999" beats "chromium-1140" because '9' sorts after
// '1', and "chrome-win64/" beats "chrome-win/" because '6' sorts after '/'. In the row with
// chromium-1300, that folder holds only a chrome.exe, which the posix rules pass over, so 1200
// wins.
const SearchCase kSearchCases[] = {
    {"ChromeVariableEmptyFailsWithTheEmptyText", BrowserSearch::windows, {"pf/Google/Chrome/Application/chrome.exe"},
     {{"KESTRELIX_CHROME", ""}, {"PROGRAMFILES", "{root}/pf"}}, "",
     "KESTRELIX_CHROME points at , which does not exist"},
    {"ChromeVariableNamingNothingFailsWithoutASearch", BrowserSearch::posix, {"bin/chromium"},
     {{"KESTRELIX_CHROME", "{root}/nope"}, {"PATH", "{root}/bin"}}, "",
     "KESTRELIX_CHROME points at {root}/nope, which does not exist"},
    {"ChromeVariableNamingADirectoryIsTheBrowser", BrowserSearch::windows, {"some dir/"},
     {{"KESTRELIX_CHROME", "{root}/some dir"}}, "some dir", ""},
    {"ChromeVariableWinsOverAnInstalledChrome", BrowserSearch::windows,
     {"mine/chrome", "pf/Google/Chrome/Application/chrome.exe"},
     {{"KESTRELIX_CHROME", "{root}/mine/chrome"}, {"PROGRAMFILES", "{root}/pf"}}, "mine/chrome", ""},
    {"ChromeVariableIsTakenAsGivenUnderPosixRulesToo", BrowserSearch::posix, {"noexec:x/browser", "bin/chromium"},
     {{"KESTRELIX_CHROME", "{root}/x/../x/browser"}, {"PATH", "{root}/bin"}}, "x/../x/browser", ""},
    {"BaseOrderComesBeforeProductOrder", BrowserSearch::windows,
     {"x86/Google/Chrome/Application/chrome.exe", "pf/Microsoft/Edge/Application/msedge.exe"},
     {{"PROGRAMFILES", "{root}/pf"}, {"PROGRAMFILES(X86)", "{root}/x86"}},
     "pf/Microsoft/Edge/Application/msedge.exe", ""},
    {"ProductOrderWithinABase", BrowserSearch::windows,
     {"pf/Chromium/Application/chrome.exe", "pf/Microsoft/Edge/Application/msedge.exe",
      "pf/Google/Chrome/Application/chrome.exe"},
     {{"PROGRAMFILES", "{root}/pf"}}, "pf/Google/Chrome/Application/chrome.exe", ""},
    {"AbsentBasesAreSkipped", BrowserSearch::windows, {"local/Chromium/Application/chrome.exe"},
     {{"LOCALAPPDATA", "{root}/local"}}, "local/Chromium/Application/chrome.exe", ""},
    {"ABaseEndingInASeparatorGetsNoSecondOne", BrowserSearch::windows, {"pf/Chromium/Application/chrome.exe"},
     {{"PROGRAMFILES", "{root}/pf/"}}, "pf/Chromium/Application/chrome.exe", ""},
    {"PlaywrightTextOrderIsNotNumericOrder", BrowserSearch::windows,
     {"local/ms-playwright/chromium-1140/chrome-win/chrome.exe",
      "local/ms-playwright/chromium-999/chrome-win/chrome.exe"},
     {{"LOCALAPPDATA", "{root}/local"}}, "local/ms-playwright/chromium-999/chrome-win/chrome.exe", ""},
    {"PlaywrightGreatestSuffixWins", BrowserSearch::windows,
     {"local/ms-playwright/chromium-1/chrome-win/chrome.exe",
      "local/ms-playwright/chromium-1/chrome-win64/chrome.exe"},
     {{"LOCALAPPDATA", "{root}/local"}}, "local/ms-playwright/chromium-1/chrome-win64/chrome.exe", ""},
    {"PlaywrightFolderNamedOnlyThePrefixQualifies", BrowserSearch::windows,
     {"local/ms-playwright/chromium-/chrome-linux/chrome", "local/ms-playwright/firefox-1/chrome-win/chrome.exe"},
     {{"LOCALAPPDATA", "{root}/local"}}, "local/ms-playwright/chromium-/chrome-linux/chrome", ""},
    {"InstalledProductsComeBeforePlaywright", BrowserSearch::windows,
     {"local/ms-playwright/chromium-1/chrome-win/chrome.exe", "local/Chromium/Application/chrome.exe"},
     {{"LOCALAPPDATA", "{root}/local"}}, "local/Chromium/Application/chrome.exe", ""},
    {"NothingUnderTheWindowsRules", BrowserSearch::windows, {"pf/Other/app.exe"},
     {{"PROGRAMFILES", "{root}/pf"}, {"PATH", "{root}/pf"}}, "", std::string(kNoBrowser)},
    {"PathDirectoriesComeBeforeNames", BrowserSearch::posix, {"a/microsoft-edge", "b/google-chrome"},
     {{"PATH", "{root}/a:{root}/b"}}, "a/microsoft-edge", ""},
    {"NameOrderWithinAPathDirectory", BrowserSearch::posix,
     {"a/chromium-browser", "a/chromium", "a/google-chrome-stable", "a/microsoft-edge-stable"},
     {{"PATH", "{root}/a"}}, "a/google-chrome-stable", ""},
    {"PathSkipsWhatCannotRun", BrowserSearch::posix, {"noexec:a/google-chrome", "a/chromium/", "b/chromium-browser"},
     {{"PATH", "{root}/a:{root}/b"}}, "b/chromium-browser", ""},
    {"PathSkipsEmptyEntries", BrowserSearch::posix, {"b/chromium"}, {{"PATH", "::{root}/none:{root}/b:"}},
     "b/chromium", ""},
    {"PathComesBeforePlaywright", BrowserSearch::posix, {"pw/chromium-1/chrome-linux/chrome", "bin/chromium"},
     {{"PATH", "{root}/bin"}, {"PLAYWRIGHT_BROWSERS_PATH", "{root}/pw"}}, "bin/chromium", ""},
    {"PlaywrightBrowsersPathGreatestWins", BrowserSearch::posix,
     {"pw/chromium-1200/chrome-linux/chrome", "pw/chromium-1200/chrome-linux64/chrome",
      "pw/chromium-1100/chrome-linux64/chrome", "pw/chromium-1300/chrome-win/chrome.exe"},
     {{"PATH", "{root}/empty"}, {"PLAYWRIGHT_BROWSERS_PATH", "{root}/pw"}},
     "pw/chromium-1200/chrome-linux64/chrome", ""},
    {"PlaywrightCacheUnderHome", BrowserSearch::posix, {"home/.cache/ms-playwright/chromium-7/chrome-linux/chrome"},
     {{"HOME", "{root}/home"}}, "home/.cache/ms-playwright/chromium-7/chrome-linux/chrome", ""},
    {"PlaywrightBrowsersPathReplacesTheCache", BrowserSearch::posix,
     {"home/.cache/ms-playwright/chromium-7/chrome-linux/chrome"},
     {{"HOME", "{root}/home"}, {"PLAYWRIGHT_BROWSERS_PATH", "{root}/pw"}}, "", std::string(kNoBrowser)},
    {"WindowsVariablesAreInertUnderPosixRules", BrowserSearch::posix,
     {"pf/Google/Chrome/Application/chrome.exe", "local/ms-playwright/chromium-1/chrome-win/chrome.exe"},
     {{"PROGRAMFILES", "{root}/pf"}, {"LOCALAPPDATA", "{root}/local"}}, "", std::string(kNoBrowser)},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BrowserSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real environment: KESTRELIX_CHROME as text, and a value that is not UTF-8 counts as unset.
TEST(BrowserSearchEnvironment, ReadsTheProcessEnvironmentAfreshEachCall) {
  TempDir root;
  make(root.path(), "mine");
  // This folder does not exist yet; the last search below finds a browser in it once it has been
  // made.
  test::ScopedVariable path("PATH", (root.path() / "empty").string());
  // Keeps a Playwright cache in the real home folder from being found in place of the error
  // expected below.
  test::ScopedVariable home("HOME", root.path().string());
  test::ScopedVariable playwright("PLAYWRIGHT_BROWSERS_PATH", std::nullopt);
  // Held in an optional so that the variable can be given a second value partway through the test.
  std::optional<test::ScopedVariable> chrome(std::in_place, "KESTRELIX_CHROME", (root.path() / "mine").string());
  auto found = find_browser_executable();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, root.path() / "mine");

  chrome.reset();
  // The byte FF cannot occur in UTF-8. Had the value counted as set, the error would say that
  // KESTRELIX_CHROME points at something missing, not that no browser was found.
  chrome.emplace("KESTRELIX_CHROME", "/not\xFFutf8");
  found = find_browser_executable();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), kNoBrowser);

  // Only the folder changes between the two searches, so success here shows that the earlier
  // failure was not remembered.
  make(root.path(), "empty/chromium");
  found = find_browser_executable();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, root.path() / "empty" / "chromium");
}

// Sets an entry's own modification time (a link's own, not its target's) to `age` ago.
void age_entry(const fs::path& p, std::chrono::seconds age) {
  // A negative age gives a time in the future.
  auto when = std::chrono::system_clock::now() - age;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  // Splits the count into whole seconds and the rest: 1500000000 ns gives 1 s and 500000000 ns.
  // Access and modification time get the same value.
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  // fs::last_write_time would follow a link and change its target, hence the system call. A failed
  // assertion leaves only this helper, not the test that called it.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(StaleProfiles, RemovesOnlyOldProfileEntries) {
  using namespace std::chrono_literals;
  TempDir tmp;
  TempDir outside;
  const fs::path d = tmp.path();
  // Named after processes that run (this one, and init), so that the age alone decides.
  const std::string young = "kestrelix-browser-" + std::to_string(::getpid()) + "-200";
  make(d, "kestrelix-browser-1-100/Default/");
  make(d, "kestrelix-browser-1-100/Default/Cookies");
  make(d, young + "/");
  make(d, "kestrelix-browser-file");
  make(d, "kestrelix-browser-future/");
  make(d, "other-old/");
  make(d, "kestrelix-browsers-not-ours/");
  make(outside.path(), "target/keep.txt");
  fs::create_directory_symlink(outside.path() / "target", d / "kestrelix-browser-link");

  age_entry(d / "kestrelix-browser-1-100", 86400s + 60s);
  age_entry(d / young, 86400s - 60s);
  age_entry(d / "kestrelix-browser-file", 2 * 86400s);
  age_entry(d / "kestrelix-browser-future", -3600s);
  age_entry(d / "other-old", 30 * 86400s);
  age_entry(d / "kestrelix-browsers-not-ours", 30 * 86400s);
  age_entry(outside.path() / "target", 30 * 86400s);
  age_entry(d / "kestrelix-browser-link", 30 * 86400s);

  EXPECT_EQ(sweep_stale_profiles(d, 86400s), 3u);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {young, "kestrelix-browser-future", "kestrelix-browsers-not-ours", "other-old"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  // The link went, as a link: what it pointed at is untouched.
  EXPECT_TRUE(fs::exists(outside.path() / "target" / "keep.txt"));
}

TEST(StaleProfiles, AFolderThatCannotBeListedRemovesNothing) {
  TempDir tmp;
  // With a limit of zero seconds age protects next to nothing, so the zero comes from the folder
  // being unlistable. The call has to return it rather than throw.
  EXPECT_EQ(sweep_stale_profiles(tmp.path() / "missing", std::chrono::seconds(0)), 0u);
  make(tmp.path(), "plain-file");
  EXPECT_EQ(sweep_stale_profiles(tmp.path() / "plain-file", std::chrono::seconds(0)), 0u);
}

TEST(StaleProfiles, TheStartUpSweepLooksInTheTemporaryFolder) {
  using namespace std::chrono_literals;
  TempDir tmp;
  const std::string ours = "kestrelix-browser-" + std::to_string(::getpid());
  make(tmp.path(), ours + "-9/");
  make(tmp.path(), ours + "-10/");
  age_entry(tmp.path() / (ours + "-9"), 86400s + 5s);
  test::ScopedVariable tmpdir("TMPDIR", tmp.path().string());
  profile_sweep_thread();
  EXPECT_FALSE(fs::exists(tmp.path() / (ours + "-9")));
  EXPECT_TRUE(fs::exists(tmp.path() / (ours + "-10")));
}

TEST(StaleProfiles, TheProcessIdOfAProfileIsTheDecimalNumberAfterThePrefix) {
  struct Case {
    std::string name;
    std::optional<pid_t> pid;
  } cases[] = {
      {"kestrelix-browser-4242-1700000000000000000", 4242},
      {"kestrelix-browser-1-2", 1},
      {"kestrelix-browser-007-2", 7},
      {"kestrelix-browser-32767-2", 32767},  // the largest
      {"kestrelix-browser-32768-2", std::nullopt},
      {"kestrelix-browser-99999999999999999999999-2", std::nullopt},
      {"kestrelix-browser-0-2", std::nullopt},
      {"kestrelix-browser--5-2", std::nullopt},
      {"kestrelix-browser-+5-2", std::nullopt},
      {"kestrelix-browser- 5-2", std::nullopt},
      {"kestrelix-browser-5a-2", std::nullopt},
      {"kestrelix-browser-0x1f-2", std::nullopt},
      {"kestrelix-browser-Ù¡Ù¢-2", std::nullopt},  // Arabic-Indic digits
      {"kestrelix-browser-abc-2", std::nullopt},
      {"kestrelix-browser-4242", std::nullopt},  // no "-" after the number
      {"kestrelix-browser-", std::nullopt},
      {"kestrelix-browsers-4242-2", std::nullopt},
      {"4242-2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_pid(c.name, 32767), c.pid) << c.name;
}

// A killed browser leaves the folder of its single-instance socket beside its profile: it goes
// with the profile, but only one that lies beside it and is this user's own.
TEST(StaleProfiles, TheFolderOfAKilledBrowsersSocketGoesWithItsProfile) {
  TempDir tmp;
  TempDir elsewhere;
  const fs::path d = tmp.path();
  struct Case {
    std::string socket_folder;  // relative to d, or absolute
    bool absolute_link;
    bool foreign_owner;
    bool goes;
  } cases[] = {
      {"org.chromium.Chromium.a1b2c3", true, false, true},
      {(elsewhere / "org.chromium.Chromium.d4e5f6").string(), true, false, false},
      {"org.chromium.Chromium.g7h8i9", false, false, false},
      {"kestrelix-browser-1-2", true, false, false},
      {"org.chromium.Chromium.j1k2l3", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket_folder);
    fs::path folder = fs::path(c.socket_folder).is_absolute() ? fs::path(c.socket_folder) : d / c.socket_folder;
    make(folder, "SingletonCookie");
    const fs::path profile = d / "kestrelix-browser-7-7";
    make(profile, "Default/Cookies");
    fs::create_symlink(c.absolute_link ? folder / "SingletonSocket" : fs::relative(folder, profile) / "SingletonSocket",
                       profile / "SingletonSocket");
    if (c.foreign_owner && ::chown(folder.c_str(), 65534, 65534) != 0) {
      fs::remove_all(profile);
      continue;  // only root gives a folder away
    }
    EXPECT_FALSE(remove_profile(profile));
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_EQ(fs::exists(folder / "SingletonCookie"), !c.goes);
  }
}

// A pid that names no process: that of a child already reaped.
pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The profiles of a program that was killed go at once, whatever their age; the profiles of a
// process that runs, or has ended and is not reaped yet, and names without a usable pid wait for
// the day rule.
TEST(StaleProfiles, AProfileWhoseProcessIsGoneIsRemovedAtOnce) {
  using namespace std::chrono_literals;
  TempDir tmp;
  const fs::path d = tmp.path();
  auto name = [](auto pid, const char* rest) { return "kestrelix-browser-" + std::to_string(pid) + rest; };
  const pid_t gone = ended_pid();
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);  // it has ended, and stays unreaped
  const std::uint64_t largest = largest_pid().value_or(0);
  ASSERT_GT(largest, 1u);

  const std::vector<std::string> removed = {name(gone, "-1/"), name(gone, "-future/")};
  const std::vector<std::string> kept = {name(::getpid(), "-1/"), name(zombie, "-1/"), name(0, "-1/"),
                                         name(largest + 1, "-1/"), "kestrelix-browser-x" + std::to_string(gone) + "-1/"};
  for (const auto& n : removed) make(d, n);
  for (const auto& n : kept) make(d, n);
  make(d, name(gone, "-1/Default/Cookies"));
  age_entry(d / name(gone, "-future"), -3600s);
  // One that cannot be removed is left in place and not counted.
  const std::string stuck = name(gone, "-stuck");
  make(d, stuck + "/Cookies");
  bool immutable = test::set_immutable(d / stuck, true);

  EXPECT_EQ(sweep_stale_profiles(d, 86400s), 2u);
  for (const auto& n : removed) EXPECT_FALSE(fs::exists(d / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(d / n)) << n;
  if (immutable) {
    EXPECT_TRUE(fs::exists(d / stuck / "Cookies"));
    test::set_immutable(d / stuck, false);
  }
  int status;
  ::waitpid(zombie, &status, 0);
}

}  // namespace
}  // namespace kx
