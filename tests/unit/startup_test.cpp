// The portable start-up on real data directories: the directory made, the store opened and the
// state registered with the router, stale browser profiles swept; and data directories that end
// start-up with a clear message and lose nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "commands/startup.hpp"
#include "scoped_variable.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::ScopedVariable;

class StartUp : public ::testing::Test {
 protected:
  // A router that nothing has given a state yet, as the shell holds it before start-up.
  struct Shell {
    Runtime runtime{1, 1};
    test::FakeDialogs dialogs;
    CommandRouter router{runtime, dialogs};

    std::string call(const std::string& name, const std::string& args = "{}") {
      std::string out;
      router.handle(name, args, CallContext{}, [&](CommandAnswer a) { out = a.json; });
      return out;
    }
  };

  test::TempDir root{"kx-startup-"};
};

TEST_F(StartUp, MakesTheDataDirectoryOpensTheStoreAndRegistersTheState) {
  fs::path data = root / "deep" / "er" / "data";
  ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
  Shell shell;
  EXPECT_EQ(shell.call("list_projects"),
            test::json_string("command `list_projects`: the application state `state` is not registered yet"));
  auto state = start_up(shell.router);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::is_directory(data));
  std::string created = shell.call("create_project", R"({"name":"Kept"})");
  EXPECT_EQ(Json::parse(created)["name"], "Kept");

  // A second start on the same directory reads what the first saved.
  Shell again;
  ASSERT_TRUE(start_up(again.router));
  Json listed = Json::parse(again.call("list_projects"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], Json::parse(created));
}

TEST_F(StartUp, SweepsBrowserProfilesOlderThanADay) {
  fs::path tmp = root / "tmp";
  // Named after a process that runs (this one), so that the age alone decides.
  const std::string young = "kestrelix-browser-" + std::to_string(::getpid()) + "-200";
  fs::create_directories(tmp / "kestrelix-browser-1-100" / "Default");
  fs::create_directories(tmp / young);
  fs::create_directories(tmp / "someone-else");
  auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(tmp / "kestrelix-browser-1-100", two_days_ago);
  fs::last_write_time(tmp / "someone-else", two_days_ago);
  ScopedVariable data("KESTRELIX_DATA_DIR", (root / "data").string());
  ScopedVariable tmpdir("TMPDIR", tmp.string());

  Shell shell;
  ASSERT_TRUE(start_up(shell.router));
  // The sweep runs on a thread of its own that nobody waits for.
  for (int i = 0; i < 200 && fs::exists(tmp / "kestrelix-browser-1-100"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(tmp / "kestrelix-browser-1-100"));
  EXPECT_TRUE(fs::exists(tmp / young));
  EXPECT_TRUE(fs::exists(tmp / "someone-else"));
}

TEST_F(StartUp, ADataDirectoryThatCannotBeMadeEndsStartUpBeforeTheStore) {
  test::spit(root / "a-file", "x");
  fs::path data = root / "a-file" / "data";
  ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
  Shell shell;
  auto state = start_up(shell.router);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), AppError(ErrorCode::Failed, fmt::format("could not create {}: Not a directory", data.string())));
  EXPECT_EQ(test::slurp(root / "a-file"), "x");
  EXPECT_EQ(shell.call("list_projects"),
            test::json_string("command `list_projects`: the application state `state` is not registered yet"));
}

TEST_F(StartUp, ACorruptProjectsFileEndsStartUpAndStaysAsItWas) {
  fs::path data = root / "data";
  const std::string corrupt = R"({"schema_version": 3, "projects": [{"id": "a", "name": 5}]})";
  test::spit(data / "projects.json", corrupt);
  test::spit(data / "runs" / "a" / "r.json", "{}");
  ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
  Shell shell;
  auto state = start_up(shell.router);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().debug(),
            AppError(ErrorCode::Failed, fmt::format("{} is corrupt: invalid type: integer `5`, expected a string at "
                                                    "line 1 column 56",
                                                    (data / "projects.json").string()))
                .debug());
  EXPECT_EQ(test::files_under(data), (std::vector<std::string>{"projects.json", "runs/a/r.json"}));
  EXPECT_EQ(test::slurp(data / "projects.json"), corrupt);
}

// A projects file this version cannot read (another layout, or one cut short) is kept beside,
// with the runs folder when there is one, under one time stamp; start-up says what went where.
TEST_F(StartUp, AProjectsFileThisVersionCannotReadIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string projects;
    bool runs;
  };
  for (const Case& c : {Case{"another version", R"({"schema_version": 2, "projects": [{"id": "a"}]})", true},
                        Case{"cut short", R"({"schema_version": 3, "projects": [{"id": "a", "na)", true},
                        Case{"no runs folder", "", false}}) {
    SCOPED_TRACE(c.name);
    fs::path data = root / c.name;
    test::spit(data / "projects.json", c.projects);
    if (c.runs) test::spit(data / "runs" / "a" / "r.json", "{\"old\": true}");
    ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
    Shell shell;
    auto started = start_up(shell.router);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(shell.call("list_projects"), "[]");

    // Nothing is lost: both are kept beside, under one time stamp.
    std::vector<std::string> files = test::files_under(data);
    ASSERT_EQ(files.size(), c.runs ? 2u : 1u);
    EXPECT_TRUE(files[0].starts_with("projects.json.") && files[0].ends_with(".bak")) << files[0];
    EXPECT_EQ(test::slurp(data / files[0]), c.projects);
    std::vector<MovedAside> moved = {{data / "projects.json", data / files[0]}};
    if (c.runs) {
      std::string stamp = files[0].substr(std::string("projects.json.").size());
      EXPECT_EQ(files[1], "runs." + stamp + "/a/r.json");
      EXPECT_EQ(test::slurp(data / files[1]), "{\"old\": true}");
      moved.push_back({data / "runs", data / ("runs." + stamp)});
    }
    EXPECT_EQ(started->moved_aside, moved);

    // The next start reads the empty workspace it left and moves nothing.
    Shell again;
    auto second = start_up(again.router);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->moved_aside, std::vector<MovedAside>{});
  }
}

// The store is opened on a thread of its own, from the data directory the environment named
// when it started; its answer is the same as one opened at once, and it is given once.
TEST_F(StartUp, TheStoreOpenedOnItsOwnThreadIsTheOneTheEnvironmentNamedAtItsStart) {
  fs::path data = root / "data";
  {
    ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
    Shell shell;
    ASSERT_TRUE(start_up(shell.router));
    shell.call("create_project", R"({"name":"Kept"})");
  }
  std::optional<StoreOpening> opening;
  {
    ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
    opening.emplace(StoreOpening::start());
  }
  ScopedVariable elsewhere("KESTRELIX_DATA_DIR", (root / "elsewhere").string());
  Shell shell;
  auto started = start_up(shell.router, *opening);
  ASSERT_TRUE(started) << started.error().message;
  Json listed = Json::parse(shell.call("list_projects"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Kept");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));

  auto twice = opening->wait();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "the store was opened once already");
}

// A failure on the opening thread ends start-up as the same failure at once would, and a
// start-up that ends before it waited for the thread leaves nothing half done.
TEST_F(StartUp, TheOpeningThreadFailsAsStartUpDoes) {
  test::spit(root / "a-file", "x");
  fs::path data = root / "a-file" / "data";
  ScopedVariable env("KESTRELIX_DATA_DIR", data.string());
  StoreOpening opening = StoreOpening::start();
  Shell shell;
  auto state = start_up(shell.router, opening);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), AppError(ErrorCode::Failed, fmt::format("could not create {}: Not a directory", data.string())));
  EXPECT_EQ(shell.call("list_projects"),
            test::json_string("command `list_projects`: the application state `state` is not registered yet"));

  fs::path old = root / "old";
  test::spit(old / "projects.json", R"({"schema_version": 2})");
  ScopedVariable env_old("KESTRELIX_DATA_DIR", old.string());
  { StoreOpening never_waited = StoreOpening::start(); }
  std::vector<std::string> files = test::files_under(old);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("projects.json.") && files[0].ends_with(".bak")) << files[0];
}

}  // namespace
}  // namespace kx
