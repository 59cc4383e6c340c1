// The browser process: launch (command line, streams, descriptors, the port file), the launch's
// failures, and closing and killing, also once the program ends, against the fake browser and real
// headless Chromium; and the child processes themselves (their end with the program that started
// them, their signals, the exec error). After every test no process of the test's temporary
// folder, no profile folder and no zombie is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "browser/channels.hpp"
#include "browser/process.hpp"
#include "browser_env.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Built on the first call and kept until the test program ends. That matters to work that outlives
// the call that began it: a dropped ChildProcess is reaped on this executor after its handle is
// gone. ProfileRemoval builds its own run time instead, because it measures whether a single
// worker stays free.
Runtime& runtime() {
  static Runtime rt{4, 1};
  return rt;
}

// Reads one JSON value per line, so log[0] is the first thing the fake wrote. A file that does not
// exist gives an empty vector, which is why callers check the size before they index. A
// half-written line makes json::parse throw and fails the test, so the log is best read once the
// fake has finished writing.
std::vector<json> read_log(const fs::path& p) {
  std::vector<json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class BrowserProcessTest : public test::BrowserWorldTest {
 protected:
  // The fake learns its part from the environment it inherits, so this has to run before launch();
  // a later call changes nothing for a browser already started.
  void use_fake(const std::string& scenario) {
    world_.env().set("KX_FAKE_SCENARIO", scenario);
    world_.env().set("KX_FAKE_LOG", log_path().string());
  }
  fs::path log_path() const { return world_.tmp() / "fake.log"; }
  // Runs the launch to its end on the shared run time and hands back its result, so exe and cancel
  // need to live only until this returns. On success the caller owns the BrowserProcess and gives
  // it up by moving it into close_browser or kill_browser.
  TextResult<BrowserProcess> launch(const fs::path& exe, const CancelReceiver* cancel = nullptr) {
    return test::run_on_workers(runtime(), launch_browser(exe, cancel));
  }
};

TEST_F(BrowserProcessTest, StartsTheBrowserOnAFreshProfileWithNothingOfOursButTheNullDevice) {
  use_fake("serve");
  // Where the user's files and display are: the browser's files go to its profile instead, its
  // display stays.
  world_.env().set("HOME", "/home/someone");
  // The four XDG base folders come in three states: set to a path, unset and set to an empty
  // string. The browser must see the profile's own path in each case, so an unset or empty
  // variable may not be passed on as it is.
  world_.env().set("XDG_CONFIG_HOME", "/home/someone/.config");
  world_.env().unset("XDG_CACHE_HOME");
  world_.env().set("XDG_DATA_HOME", "");
  world_.env().set("XDG_STATE_HOME", "/home/someone/.local/state");
  world_.env().set("XDG_RUNTIME_DIR", "/run/user/1000");
  world_.env().set("DISPLAY", ":7");
  world_.env().unset("WAYLAND_DISPLAY");
  // A descriptor left open across exec by mistake must not reach the browser either.
  int leaky = ::open("/dev/zero", O_RDONLY);
  // This covers a failed open (-1) and also a number from 0 to 2. A descriptor in that range would
  // be hidden among the standard streams, and the list of descriptors below could not show that it
  // leaked.
  ASSERT_GE(leaky, 3);
  auto launched = launch(test::fake_browser());
  ::close(leaky);
  // The descriptor is closed before this line because a failed ASSERT returns from the test at
  // once and would leave it open for the tests that follow.
  ASSERT_TRUE(launched.has_value()) << launched.error();

  std::smatch m;
  std::string name = launched->profile_dir.filename().string();
  // The match results keep iterators into the searched string, so name must be a local that
  // outlives m. The first group is the launching process's id, checked next; the second number may
  // be anything.
  ASSERT_TRUE(std::regex_match(name, m, std::regex("kestrelix-browser-([0-9]+)-([0-9]+)"))) << name;
  EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
  EXPECT_EQ(launched->profile_dir.parent_path(), world_.tmp());
  EXPECT_TRUE(fs::is_directory(launched->profile_dir));
  // The port is left open in the pattern because the command line asks for port 0, which lets the
  // system choose one.
  EXPECT_TRUE(std::regex_match(launched->ws_url, std::regex("ws://127\\.0\\.0\\.1:[0-9]+/devtools/browser/fake")))
      << launched->ws_url;

  std::vector<std::string> args = {
      "--remote-debugging-port=0",
      "--user-data-dir=" + launched->profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate,OptimizationHints,MediaRouter",
      "--disable-background-networking",
      "--window-size=1000,820",
  };
  // The arguments are compared as an ordered list, so the root-only switch has to go in before
  // about:blank, which comes last.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  auto log = read_log(log_path());
  ASSERT_FALSE(log.empty());
  const std::string profile_text = launched->profile_dir.string();
  // The whole start record is compared at once. The descriptor list must be exactly 0, 1 and 2, so
  // the /dev/zero one would appear as a fourth number. A null in "env" stands for a variable the
  // browser does not have, as with WAYLAND_DISPLAY, which was unset above.
  EXPECT_EQ(log[0], (json{{"args", args},
                          {"fds", {0, 1, 2}},
                          {"streams", {"/dev/null", "/dev/null", "/dev/null"}},
                          {"own_group", true},
                          {"env",
                           {{"HOME", "/home/someone"},
                            {"XDG_CONFIG_HOME", profile_text + "/xdg-config"},
                            {"XDG_CACHE_HOME", profile_text + "/xdg-cache"},
                            {"XDG_DATA_HOME", profile_text + "/xdg-data"},
                            {"XDG_STATE_HOME", profile_text + "/xdg-state"},
                            {"XDG_RUNTIME_DIR", "/run/user/1000"},
                            {"DISPLAY", ":7"},
                            {"WAYLAND_DISPLAY", nullptr}}}}));

  // The path is copied first, since the next line moves the process, and the path with it, out of
  // launched.
  fs::path profile = launched->profile_dir;
  test::run_on_workers(runtime(), kill_browser(std::move(*launched)));
  EXPECT_FALSE(fs::exists(profile));
}

// A profile that cannot be removed is tried ten times, then left for the start-up sweep. The
// attempts run on the blocking pool and the pauses between them on a timer: the run time's only
// worker goes on serving its other tasks all the while.
TEST(ProfileRemoval, RetriesHoldNoWorkerThread) {
  test::TempDir tmp;
  const fs::path profile = tmp / "kestrelix-browser-1-2";
  test::spit(profile / "Cookies", "x");
  if (!test::set_immutable(profile, true)) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  Runtime one{1, 1};
  std::atomic<bool> done{false};
  std::atomic<int> beats{0};
  auto heartbeat = [&]() -> Task<void> {
    while (!done) {
      ++beats;
      co_await sleep_for(10ms);
    }
  };
  auto beating = asio::co_spawn(one.executor(), heartbeat(), asio::use_future);
  auto started = std::chrono::steady_clock::now();
  test::run_on_workers(one, [&]() -> Task<void> {
    co_await remove_profile_dir(profile);
    done = true;
  }());
  auto took = std::chrono::steady_clock::now() - started;
  beating.get();
  test::set_immutable(profile, false);
  EXPECT_TRUE(fs::exists(profile / "Cookies"));
  // Ten attempts and the nine pauses after the first nine failures and one after the tenth:
  // 100 ms + 200 ms + ... + 1 s.
  EXPECT_GE(took, 5500ms);
  // A worker held by the pauses would have beaten a few times at most; a free one, every 10 ms.
  EXPECT_GT(beats.load(), 100);
}

// Once the program ends, the rest is the next start's sweep's: three attempts, not ten.
TEST(ProfileRemoval, OnceTheProgramEndsAProfileThatWillNotGoIsLeftSoon) {
  test::TempDir tmp;
  const fs::path profile = tmp / "kestrelix-browser-1-2";
  test::spit(profile / "Cookies", "x");
  if (!test::set_immutable(profile, true)) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  auto [end, ending] = cancel_channel();
  end.fire();
  auto started = std::chrono::steady_clock::now();
  test::run_on_workers(runtime(), remove_profile_dir(profile, &ending));
  auto took = std::chrono::steady_clock::now() - started;
  test::set_immutable(profile, false);
  EXPECT_TRUE(fs::exists(profile / "Cookies"));
  EXPECT_LT(took, 2s);
}

TEST(BrowserEnvironment, TheXdgBaseFoldersMoveIntoTheProfileAndTheRestStaysAsItWas) {
  // Names must match whole and at the start of the entry: XDG_CONFIG_HOMES is kept although it
  // begins like a replaced name, and so is A, whose value merely looks like one. The empty
  // XDG_CACHE_HOME is dropped like a full one, and XDG_DATA_HOME is added although the base lacks
  // it.
  std::vector<std::string> base = {"PATH=/bin", "XDG_CONFIG_HOME=/home/u/.config", "XDG_CONFIG_HOMES=kept",
                                   "XDG_CACHE_HOME=", "HOME=/home/u", "XDG_RUNTIME_DIR=/run/user/1",
                                   "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XDG_STATE_HOME=/s", "A=XDG_DATA_HOME=x"};
  std::vector<char*> pointers;
  // The pointers lead into the strings' own buffers, so base must not grow or change from here on.
  // The null that follows ends the array, as in environ.
  for (auto& b : base) pointers.push_back(b.data());
  pointers.push_back(nullptr);
  // Kept entries stay in their order and the four new ones follow in a fixed order. The old
  // entries have to go, because a name given twice would leave it to the reader which value
  // counts.
  EXPECT_EQ(browser_environment("/tmp/kestrelix-browser-1-2", pointers.data()),
            (std::vector<std::string>{"PATH=/bin", "XDG_CONFIG_HOMES=kept", "HOME=/home/u", "XDG_RUNTIME_DIR=/run/user/1",
                                      "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "A=XDG_DATA_HOME=x",
                                      "XDG_CONFIG_HOME=/tmp/kestrelix-browser-1-2/xdg-config",
                                      "XDG_CACHE_HOME=/tmp/kestrelix-browser-1-2/xdg-cache",
                                      "XDG_DATA_HOME=/tmp/kestrelix-browser-1-2/xdg-data",
                                      "XDG_STATE_HOME=/tmp/kestrelix-browser-1-2/xdg-state"}));
}

TEST_F(BrowserProcessTest, ABrowserThatExitsAtOnceIsReportedWithItsExitCode) {
  use_fake("exit");
  world_.env().set("KX_FAKE_EXIT_CODE", "1");
  auto launched = launch(test::fake_browser());
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), "the browser exited as soon as it started (exit code: 1)");
}

TEST_F(BrowserProcessTest, ABrowserThatNeverOpensItsPortIsKilledAfterTwoHundredTries) {
  use_fake("no-port");
  auto launched = launch(test::fake_browser());
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), "the browser did not open its DevTools port");
}

// The browser writes the port's line first and the path's after it: one line alone is not used.
TEST_F(BrowserProcessTest, APortFileWithItsFirstLineOnlyIsNotUsed) {
  use_fake("half-port");
  auto launched = launch(test::fake_browser());
  // The URL is streamed only if the assertion fails, which is just when launched holds a value.
  ASSERT_FALSE(launched.has_value()) << launched->ws_url;
  EXPECT_EQ(launched.error(), "the browser did not open its DevTools port");
}

TEST_F(BrowserProcessTest, ACancelWhileThePortIsAwaitedEndsTheLaunchAtOnce) {
  use_fake("no-port");
  // The launch gets a pointer to the receiver, so both ends stay in this scope until the launch
  // has returned.
  auto [sender, receiver] = cancel_channel();
  std::thread later([&] {
    world_.wait_for_port_file(300);  // only to let the launch get going
    sender.fire();
  });
  auto launched = launch(test::fake_browser(), &receiver);
  // Joined before the assertions: a failed ASSERT would return with the thread still joinable, and
  // its destructor would then end the whole test program.
  later.join();
  ASSERT_FALSE(launched.has_value());
  // The fake never opens a port in this scenario, so a launch that missed the cancel would end
  // with the port's error text instead.
  EXPECT_EQ(launched.error(), "cancelled");
}

TEST_F(BrowserProcessTest, AnExecutableThatCannotStartLeavesNoProfileBehind) {
  // The file is written without execute permission, so starting it fails with "Permission denied"
  // and its content is never looked at. The second case fails earlier, as the path does not exist.
  test::spit(world_.tmp() / "not-a-program", "just text\n");
  struct Case {
    fs::path exe;
    std::string error;
  } cases[] = {
      {world_.tmp() / "not-a-program", "starting " + (world_.tmp() / "not-a-program").string() + ": Permission denied"},
      {world_.tmp() / "missing", "starting " + (world_.tmp() / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto launched = launch(c.exe);
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), c.error);
    // Checked after each case, so a folder left by the first cannot be taken for one of the
    // second.
    EXPECT_TRUE(world_.profiles().empty());
  }
}

TEST_F(BrowserProcessTest, ClosingWithoutAConnectionWaitsForTheExitThenKills) {
  use_fake("serve");
  auto launched = launch(test::fake_browser());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  test::run_on_workers(runtime(), close_browser(std::move(*launched), nullptr));
  // Nothing went over DevTools: the fake saw no connection, so logged its start only.
  EXPECT_EQ(read_log(log_path()).size(), 1u);
}

TEST_F(BrowserProcessTest, ClosingOverDevToolsSendsBrowserCloseWithoutASession) {
  use_fake("serve");
  auto launched = launch(test::fake_browser());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  auto connection = test::run_on_workers(runtime(), CdpConnection::connect(launched->ws_url));
  ASSERT_TRUE(connection.has_value()) << connection.error();
  // The process is moved in and is gone afterwards, while the connection is only lent and stays
  // with the test.
  test::run_on_workers(runtime(), close_browser(std::move(*launched), &*connection));
  auto log = read_log(log_path());
  // Entry 0 is the start record and entry 1 the raw message. Its id is 1 because it is the first
  // call on this connection, and it has no sessionId because it is meant for the browser, not for
  // a page.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], (json{{"raw", R"({"id":1,"method":"Browser.close","params":{}})"}}));
}

TEST_F(BrowserProcessTest, ABrowserThatIgnoresBrowserCloseIsTerminated) {
  use_fake("ignore-close");
  auto launched = launch(test::fake_browser());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  auto connection = test::run_on_workers(runtime(), CdpConnection::connect(launched->ws_url));
  ASSERT_TRUE(connection.has_value()) << connection.error();
  test::run_on_workers(runtime(), close_browser(std::move(*launched), &*connection));
}

// The number of "Browser.close" messages the fake browser was sent so far.
std::size_t close_requests(const fs::path& log) {
  std::size_t n = 0;
  for (const json& line : read_log(log))
    if (line.contains("raw") && line["raw"].get<std::string>().find("Browser.close") != std::string::npos) ++n;
  return n;
}

// Once the program ends, a browser goes at once, whether the end came before its close or during
// the polite close's waits; one that ignores "Browser.close" would take 10 s otherwise.
TEST_F(BrowserProcessTest, OnceTheProgramEndsABrowserIsKilledAtOnce) {
  use_fake("ignore-close");
  for (bool during : {false, true}) {
    SCOPED_TRACE(during ? "the end during the close" : "the end before the close");
    auto channel = cancel_channel();
    CancelSender& end = channel.first;
    auto launched = test::run_on_workers(runtime(), launch_browser(test::fake_browser(), nullptr, channel.second));
    ASSERT_TRUE(launched.has_value()) << launched.error();
    fs::path profile = launched->profile_dir;
    auto connection = test::run_on_workers(runtime(), CdpConnection::connect(launched->ws_url));
    ASSERT_TRUE(connection.has_value()) << connection.error();
    std::size_t closes_before = close_requests(log_path());
    auto started = std::chrono::steady_clock::now();
    std::thread later;
    if (during)
      later = std::thread([&] {
        std::this_thread::sleep_for(300ms);
        end.fire();
      });
    else
      end.fire();
    test::run_on_workers(runtime(), close_browser(std::move(*launched), &*connection));
    auto took = std::chrono::steady_clock::now() - started;
    if (later.joinable()) later.join();
    EXPECT_LT(took, 4s);
    // Nothing is asked of a browser the program has already given up on.
    EXPECT_EQ(close_requests(log_path()) - closes_before, during ? 1u : 0u);
    EXPECT_FALSE(fs::exists(profile));
  }
}

TEST_F(BrowserProcessTest, RealChromiumStartsAndClosesWithItsHelpers) {
  auto launched = launch(test::headless_chromium());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  // The profile's path is on the browser's command line, so the search must find something now.
  // Otherwise an empty result after closing would prove nothing.
  EXPECT_FALSE(test::processes_mentioning(launched->profile_dir.string()).empty());
  auto connection = test::run_on_workers(runtime(), CdpConnection::connect(launched->ws_url));
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto version = test::run_on_workers(runtime(), connection->call("Browser.getVersion", json::object()));
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_TRUE(version->contains("product"));
  test::run_on_workers(runtime(), close_browser(std::move(*launched), &*connection));
}

// A result needs both lines. Spaces and the carriage return around each are cut, and lines after
// the second are ignored: " 9222 \r\n /devtools/browser/abc \r\nmore" gives the same URL as the
// plain form. Nothing means that the file is not complete yet, so the caller can try again.
TEST(PortFile, TheUrlComesFromTheFirstTwoLinesTrimmed) {
  struct Case {
    std::string text;
    std::optional<std::string> url;
  } cases[] = {
      {"9222\n/devtools/browser/abc", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {" 9222 \r\n /devtools/browser/abc \r\nmore\nlines", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"9222\n/devtools/browser/abc\n", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"9222\n", std::nullopt},  // only the first line written yet
      {"9222", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_url_from_port_file(c.text), c.url) << c.text;
}

TEST(ChildProcess, DroppingTheHandleKillsAndReapsTheProcess) {
  test::TempDir tmp;
  // The shell comment at the end puts the temporary path on the command line, where
  // processes_mentioning can find it.
  std::vector<std::string> args = {"-c", "sleep 100 # " + tmp.path().string()};
  pid_t pid;
  {
    auto child = ChildProcess::spawn("/bin/sh", args, runtime().executor());
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
    // No ending yet means the shell is still running, so it is the drop at the closing brace that
    // ends it.
    EXPECT_FALSE(child->try_wait().has_value());
  }
  // Killed at once; reaped on the run time once its end is seen, holding no thread meanwhile.
  for (int i = 0; i < 400 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(test::processes_mentioning(tmp.path().string()).empty());
  EXPECT_TRUE(test::zombie_children().empty());
  // Signal 0 sends nothing and only asks whether the id exists. It still succeeds for a zombie, so
  // a failure here means that the process was reaped and not just killed. The loop above allows up
  // to 400 times 50 ms, or 20 s, for that.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildProcess, TellsHowTheProcessEnded) {
  struct Case {
    std::string script;
    std::string ended;
  } cases[] = {{"exit 3", "exit code: 3"}, {"kill -9 $$", "signal: 9"}};
  for (const auto& c : cases) {
    // In the second script $$ is the shell's own id, so the shell ends by a signal and has no exit
    // code to report.
    std::vector<std::string> args = {"-c", c.script};
    auto child = ChildProcess::spawn("/bin/sh", args, runtime().executor());
    ASSERT_TRUE(child.has_value()) << child.error();
    auto wait = [&]() -> Task<bool> { co_return co_await child->wait_for_exit(10s); };
    EXPECT_TRUE(test::run_on_workers(runtime(), wait()));
    // The ending can still be asked for after wait_for_exit has seen it, although the system hands
    // out a child's status only once.
    EXPECT_EQ(child->try_wait(), std::optional<std::string>(c.ended));
  }
}

// A child that a thread of the program asked for outlives that thread: only the process's end
// ends it.
TEST(ChildProcess, AChildOutlivesTheThreadThatAskedForIt) {
  test::TempDir tmp;
  std::optional<ChildProcess> child;
  std::thread asker([&] {
    auto started = ChildProcess::spawn("/bin/sh", {"-c", "sleep 100 # " + tmp.path().string()}, runtime().executor());
    if (started) child.emplace(std::move(*started));
  });
  asker.join();
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(child->try_wait().has_value());
  EXPECT_FALSE(test::processes_mentioning(tmp.path().string()).empty());
}

// The kernel ends a child with the process that started it, however that process ends: here one
// killed with SIGKILL, whose child ignores SIGTERM.
TEST(ChildProcess, AChildEndsWithTheProcessThatStartedItEvenOneKilledWithSigkill) {
  test::TempDir tmp;
  const fs::path sleeper = tmp / "sleeper";
  fs::create_symlink("/bin/sleep", sleeper);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The starting process, made by fork: nothing here returns into the test framework.
    ::close(fds[0]);
    asio::io_context io;
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 100", sleeper.string()},
                                     io.get_executor());
    pid_t pid = child ? child->pid() : -1;
    if (::write(fds[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pid_t child = -1;
  ssize_t got = ::read(fds[0], &child, sizeof child);
  ::close(fds[0]);
  ::kill(parent, SIGKILL);
  int status = 0;
  while (::waitpid(parent, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
  ASSERT_GT(child, 0);
  auto killed = std::chrono::steady_clock::now();
  std::vector<pid_t> left;
  while (!(left = test::processes_mentioning(sleeper.string())).empty() && std::chrono::steady_clock::now() - killed < 5s)
    std::this_thread::sleep_for(10ms);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  for (pid_t p : left) ::kill(p, SIGKILL);
  EXPECT_TRUE(left.empty()) << "the child still runs";
  EXPECT_LT(took, 2s);
  RecordProperty("child_gone_ms", std::to_string(took.count()));
}

TEST(ChildProcess, AProgramThatCannotBeExecutedFailsWithTheSystemsText) {
  test::TempDir tmp;
  test::spit(tmp / "text", "just text\n");
  fs::permissions(tmp / "text", fs::perms::owner_all);
  struct Case {
    fs::path exe;
    std::string error;
  } cases[] = {
      {tmp / "text", "Exec format error"},
      {tmp.path(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::spawn(c.exe, {}, runtime().executor());
    ASSERT_FALSE(child.has_value()) << c.exe;
    EXPECT_EQ(child.error(), c.error);
  }
  EXPECT_TRUE(test::zombie_children().empty());
}

// What the program does with its signals does not reach the child: a signal it ignores, and one
// the asking thread blocks.
TEST(ChildProcess, StartsWithEverySignalAtItsDefaultAndNoneBlocked) {
  test::TempDir tmp;
  const fs::path out = tmp / "signals";
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &before);
  sigset_t usr1, mask;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &mask);
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + out.string() + "'"},
                                   runtime().executor());
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGUSR2, &before, nullptr);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto wait = [&]() -> Task<bool> { co_return co_await child->wait_for_exit(10s); };
  EXPECT_TRUE(test::run_on_workers(runtime(), wait()));
  EXPECT_EQ(test::slurp(out), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace kx
