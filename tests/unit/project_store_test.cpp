// The project store on real data directories: projects, setups, runs, step events, opening.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "error_of.hpp"
#include "fixed_seams.hpp"
#include "golden.hpp"
#include "kill_harness.hpp"
#include "mask/mask.hpp"
#include "model/json_io.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"

namespace kx {

// A run list that differs shows its records whole, as the command answers them.
void PrintTo(const RunSummary& s, std::ostream* os) { *os << json::to_compact(s); }

namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::slurp;
using test::spit;
using Json = nlohmann::json;

// A failed open throws, so the test stops with the store's own message instead of reading a value
// that is not there. Tests that expect an open to fail call ProjectStore::open themselves.
ProjectStore open_store(const fs::path& dir) {
  auto s = ProjectStore::open(dir);
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

AppError not_found(std::string m) { return {ErrorCode::NotFound, std::move(m)}; }
AppError invalid(std::string m) { return {ErrorCode::InvalidInput, std::move(m)}; }

// Makes the next write of a target fail: its temporary file's name is taken by a folder.
void block_writes_of(const fs::path& target) {
  // For projects.json the folder is ".projects.json.tmp", the very name a write of that target
  // uses first. The "x" inside keeps the folder from being empty, so a plain remove cannot clear
  // it either. Missing parent folders are made on the way.
  fs::create_directories(target.parent_path() / ("." + target.filename().string() + ".tmp") / "x");
}
// The folder is not empty, so it takes remove_all. Until this has run, each save of the target
// fails.
void unblock_writes_of(const fs::path& target) {
  fs::remove_all(target.parent_path() / ("." + target.filename().string() + ".tmp"));
}

class StoreTest : public ::testing::Test {
 protected:
  // Runs "abc" and "abcd" of the project's first setup, each with an events file, beside the run
  // they were copied from; gives that one.
  kx::Run two_runs_whose_ids_share_a_start(const Project& p) {
    // The base run comes from the store, so its project and setup ids are real ones. The copies
    // differ from it only in id, and all three runs share one number. As "abc" is the start of
    // "abcd", a delete that matched file names by a bare prefix would take the other run's files
    // too.
    kx::Run base = store.create_run(p.setups[0].id).value();
    kx::Run abc = base, abcd = base;
    abc.id = "abc";
    abcd.id = "abcd";
    // These are EXPECT and not ASSERT because the function returns a value, and a failing ASSERT
    // returns without one.
    EXPECT_TRUE(store.save_run(abc));
    EXPECT_TRUE(store.save_run(abcd));
    EXPECT_TRUE(store.write_step_events(abc, StepKey::authorize, {}));
    EXPECT_TRUE(store.write_step_events(abcd, StepKey::logout, {}));
    return base;
  }

  // The order of these two members matters: the store is opened on the directory's path, so the
  // directory has to be built first, and it is destroyed last.
  test::TempDir dir{"kx-store-"};
  ProjectStore store = open_store(dir.path());
};

TEST_F(StoreTest, AnEmptyDataDirectoryOpensEmptyAndWritesNothingUntilTheFirstChange) {
  EXPECT_TRUE(store.projects().empty());
  EXPECT_TRUE(test::files_under(dir.path()).empty());
  ASSERT_TRUE(store.create_project("x"));
  EXPECT_EQ(test::files_under(dir.path()), std::vector<std::string>{"projects.json"});
}

TEST_F(StoreTest, ProjectNamesAreTrimmedDefaultedAndMadeUnique) {
  // A blank name becomes the default and is then made unique within the store: the first call gets
  // "New project" and the second, finding that taken, gets "New project (2)".
  EXPECT_EQ(store.create_project("  ").value().name, "New project");
  EXPECT_EQ(store.create_project("").value().name, "New project (2)");
  // The three bytes at the end are one ideographic space in UTF-8, so trimming has to know more
  // than ASCII blanks. What is left is "New project"; that and "(2)" are taken, which gives "(3)".
  EXPECT_EQ(store.create_project("\t New project \xE3\x80\x80").value().name, "New project (3)");
  // Names that differ only in case count as different, so this one gets no number.
  EXPECT_EQ(store.create_project("new project").value().name, "new project");
  Project p = store.create_project(" Acme ").value();
  EXPECT_EQ(p.name, "Acme");
  EXPECT_EQ(p.id.size(), 12u);
  ASSERT_EQ(p.setups.size(), 1u);
  EXPECT_EQ(p.setups[0].name, "Authorization code");
  EXPECT_EQ(p.setups[0].workflow, WorkflowId::authorization_code);
  EXPECT_EQ(p.settings.scope, "openid profile email");
  EXPECT_TRUE(p.settings.pkce);
  // Everything survives a reopen.
  ProjectStore again = open_store(dir.path());
  EXPECT_EQ(again.projects(), store.projects());
}

TEST_F(StoreTest, RenamingChecksTheNameBeforeTheId) {
  Project p = store.create_project("A").value();
  // Both arguments are wrong here, and the error tells which check comes first: a blank name is
  // reported even when the id is unknown. Renaming a setup keeps the same order.
  EXPECT_EQ(error_of(store.rename_project("nope", " ")), invalid("a project needs a name"));
  EXPECT_EQ(error_of(store.rename_project("nope", "B")), not_found("no project with id nope"));
  EXPECT_EQ(store.rename_project(p.id, " B ").value().name, "B");
  EXPECT_EQ(error_of(store.rename_setup("nope", "\n")), invalid("a setup needs a name"));
  EXPECT_EQ(error_of(store.rename_setup("nope", "x")), not_found("no setup with id nope"));
  // A sibling's name is accepted on rename.
  Project two = store.create_setup(p.id, "Other", WorkflowId::jwt_bearer).value();
  Project same = store.rename_setup(two.setups[1].id, "Authorization code").value();
  // Creating and copying make names unique but renaming does not, so two setups of a project can
  // share a name. Only the id tells setups apart.
  EXPECT_EQ(same.setups[0].name, same.setups[1].name);
}

TEST_F(StoreTest, SetupsAreCreatedNamedAndDuplicatedRightAfterTheirSource) {
  Project p = store.create_project("A").value();
  p = store.create_setup(p.id, " ", WorkflowId::client_credentials).value();
  ASSERT_EQ(p.setups.size(), 2u);
  // A blank setup name takes its default from the workflow, and so does the client authentication
  // override: a client credentials setup starts with client_secret_post already set.
  EXPECT_EQ(p.setups[1].name, "M2M (client credentials)");
  EXPECT_EQ(p.setups[1].overrides.client_auth, ClientAuth::client_secret_post);
  p = store.create_setup(p.id, "Authorization code", WorkflowId::authorization_code).value();
  EXPECT_EQ(p.setups[2].name, "Authorization code (2)");
  std::string source = p.setups[0].id;
  ClientOverrides overrides;
  overrides.scope = "openid";
  overrides.extra_token.added = {new_param("audience", "api")};
  p = store.save_setup_overrides(source, overrides, true).value();
  // The run raises the source's counter to 1. Without it the copy's counter of 0 would prove
  // nothing, since a copied counter would be 0 as well.
  ASSERT_TRUE(store.create_run(source));
  const kx::Setup original = store.get_setup(source).value().second;
  p = store.duplicate_setup(source).value();
  ASSERT_EQ(p.setups.size(), 4u);
  // The whole copy: the source's workflow, overrides and validation switch under a fresh id, the
  // next free name and its own time, with no runs yet.
  kx::Setup want = original;
  // The id and the creation time are taken from the copy, as the test cannot know them beforehand.
  // Every other field is compared with the source or with a fixed value, so a field that
  // duplication forgot would show. The name is "(3)" because the plain name and "(2)" are both in
  // use.
  want.id = p.setups[1].id;
  want.name = "Authorization code (3)";
  want.next_run_number = 0;
  want.created_at = p.setups[1].created_at;
  EXPECT_EQ(p.setups[1], want);
  EXPECT_NE(p.setups[1].id, source);
  EXPECT_EQ(p.setups[0], original);
  p = store.duplicate_setup(p.setups[2].id).value();  // "M2M (client credentials)"
  EXPECT_EQ(p.setups[3].name, "M2M (client credentials) (2)");
  // A number already in a name is part of the name and not a counter to raise: copying "Default
  // (2)" gives "Default (2) (2)", not "Default (3)".
  p = store.rename_setup(p.setups[0].id, "Default (2)").value();
  p = store.duplicate_setup(p.setups[0].id).value();
  EXPECT_EQ(p.setups[1].name, "Default (2) (2)");
  EXPECT_EQ(error_of(store.create_setup("nope", "x", WorkflowId::jwt_bearer)), not_found("no project with id nope"));
  EXPECT_EQ(error_of(store.duplicate_setup("nope")), not_found("no setup with id nope"));
}

TEST_F(StoreTest, ProjectConfigurationSettingsAndDiscovery) {
  Project p = store.create_project("A").value();
  Endpoints e{"https://iss", "https://a", "https://t", "", "", ""};
  p = store.update_project_config(p.id, "  https://iss/.well-known/openid-configuration \n", e).value();
  EXPECT_EQ(p.discovery_url, "https://iss/.well-known/openid-configuration");
  EXPECT_EQ(p.config, e);
  EXPECT_EQ(error_of(store.update_project_config("nope", "", e)), not_found("no project with id nope"));

  // A blank shared id gets a fresh one; setups lose disabled ids that no longer exist.
  ClientSettings s = p.settings;
  s.extra_authorize = {{"keep", "a", "1"}, {"gone", "b", "2"}};
  s.extra_token = {{"tok", "c", "3"}};
  p = store.update_project_settings(p.id, s).value();
  ClientOverrides o;
  // Each list names ids from both shared lists. After the settings change below, "gone" is dropped
  // because its parameter was removed, "tok" leaves the authorize list because it exists only
  // among the token parameters, and "keep" leaves the token list for the opposite reason.
  // Existence is judged per list, not over both together.
  o.extra_authorize.disabled = {"gone", "keep", "tok"};
  o.extra_token.disabled = {"tok", "keep"};
  p = store.update_setup_overrides(p.setups[0].id, o).value();
  s.extra_authorize = {{"keep", "a", "1"}, {" ", "new", "x"}};
  p = store.update_project_settings(p.id, s).value();
  EXPECT_EQ(p.settings.extra_authorize[1].id.size(), 12u);
  EXPECT_EQ(p.setups[0].overrides.extra_authorize.disabled, std::vector<std::string>{"keep"});
  EXPECT_EQ(p.setups[0].overrides.extra_token.disabled, std::vector<std::string>{"tok"});

  Discovered d{{"issuer", "https://d"}, {"token_endpoint", "https://d/t"}, {"x", "y"}};
  p = store.set_project_discovery(p.id, " https://d ", d).value();
  EXPECT_EQ(p.discovery_url, "https://d");
  EXPECT_EQ(p.config, (Endpoints{"https://d", "", "https://d/t", "", "", ""}));
  EXPECT_EQ(p.discovered, d);
  p = store.save_project_provider(p.id, " raw ", e, {}).value();
  // This call stores the URL exactly as given, blanks included, while update_project_config and
  // set_project_discovery trim it.
  EXPECT_EQ(p.discovery_url, " raw ");
  p = store.save_setup_overrides(p.setups[0].id, ClientOverrides{}, true).value();
  EXPECT_TRUE(p.setups[0].ignore_validation);
  EXPECT_EQ(p.setups[0].overrides, ClientOverrides{});
  for (auto r : {store.update_setup_overrides("nope", {}), store.save_setup_overrides("nope", {}, false),
                 store.set_ignore_validation("nope", true)})
    EXPECT_EQ(error_of(r), not_found("no setup with id nope"));
}

TEST_F(StoreTest, AFailedSaveFailsTheOperationButKeepsTheChangeForTheNextSave) {
  Project p = store.create_project("A").value();
  block_writes_of(dir / "projects.json");
  AppError e = error_of(store.rename_project(p.id, "B"));
  EXPECT_EQ(e.code, ErrorCode::Failed);
  EXPECT_TRUE(e.message.starts_with("could not create ")) << e.message;
  // Memory and disk differ at this point: the store already answers "B" while the file still holds
  // "A". A caller that sees the error must not assume the change was undone. Run saves behave the
  // other way round and leave the store's run as it was.
  EXPECT_EQ(store.projects()[0].name, "B");
  EXPECT_EQ(open_store(dir.path()).projects()[0].name, "A");
  unblock_writes_of(dir / "projects.json");
  // Creating "C" writes the full list of projects, so the rename that failed to reach the disk
  // goes out with it.
  ASSERT_TRUE(store.create_project("C"));
  EXPECT_EQ(open_store(dir.path()).projects()[0].name, "B");
}

TEST_F(StoreTest, RunsAreNumberedSavedMaskedAndReadBackNotLive) {
  Project p = store.create_project("A").value();
  std::string sid = p.setups[0].id;
  kx::Run r1 = store.create_run(sid).value();
  kx::Run r2 = store.create_run(sid).value();
  EXPECT_EQ(r1.number, 1u);
  EXPECT_EQ(r2.number, 2u);
  // The counter holds the last number given out, not the next one: it starts at 0, is 2 after two
  // runs, and the next run gets 3.
  EXPECT_EQ(store.get_setup(sid).value().second.next_run_number, 2u);
  EXPECT_TRUE(r1.live);
  EXPECT_EQ(r1.steps.size(), 6u);
  EXPECT_EQ(r1.values.code_verifier.size(), 43u);
  EXPECT_EQ(r1.config.client.scope, "openid profile email");
  EXPECT_TRUE(fs::exists(dir / "runs" / p.id / (r1.id + ".json")));
  EXPECT_EQ(store.get_live_run(r1.id).value(), r1);

  ProjectStore again = open_store(dir.path());
  kx::Run back = again.get_run(r1.id).value();
  EXPECT_FALSE(back.live);
  // The live flag is the only thing a freshly created run loses on disk. Once it is set again the
  // comparison covers all the rest, the code verifier included.
  back.live = true;
  EXPECT_EQ(back, r1);
  EXPECT_EQ(error_of(again.get_live_run(r1.id)),
            AppError(ErrorCode::NotLive, "this run was read back from disk, where its tokens are not kept: it can be "
                                         "read, not continued. Start a new run."));
  auto list = again.list_runs(sid).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 2u);
  EXPECT_EQ(list[1].id, r1.id);
  // The next run of the setup goes on from the stored counter.
  EXPECT_EQ(again.create_run(sid).value().number, 3u);
  EXPECT_EQ(again.list_runs(sid).value().front().number, 3u);
}

TEST_F(StoreTest, RunIdsThatCannotNameAFileAreRefusedWithoutTouchingAnyFile) {
  // These are an id one character too long, ids with a dot or a slash, an empty one and one
  // outside ASCII. Each would be part of a file name, so the check has to come before a path is
  // built from it. The answer is the same as for a well-formed id that no run has, like the one of
  // 64 letters further down.
  for (std::string id : {std::string(65, 'a'), std::string("a.b"), std::string("../x"), std::string("a/b"),
                         std::string(""), std::string("\xC3\xA9")}) {
    EXPECT_EQ(error_of(store.get_run(id)), not_found("no run with id " + id));
    EXPECT_EQ(error_of(store.delete_run(id)).code, ErrorCode::NotFound);
  }
  EXPECT_EQ(error_of(store.get_run(std::string(64, 'a'))), not_found("no run with id " + std::string(64, 'a')));
  EXPECT_EQ(error_of(store.list_runs("nope")), not_found("no setup with id nope"));
  EXPECT_EQ(error_of(store.create_run("nope")), not_found("no setup with id nope"));
}

TEST_F(StoreTest, AFailedRunSaveLeavesTheStoreAsItWas) {
  Project p = store.create_project("A").value();
  kx::Run r = store.create_run(p.setups[0].id).value();
  kx::Run changed = r;
  changed.values.state = "changed";
  block_writes_of(dir / "runs" / p.id / (r.id + ".json"));
  auto failed = store.save_run(changed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Failed);
  // The live run still has its old state, so the store takes over a saved run only after its file
  // has been written. Doing it in the other order would let the store show a state that the disk
  // never got.
  EXPECT_EQ(store.get_live_run(r.id).value().values.state, r.values.state);
  unblock_writes_of(dir / "runs" / p.id / (r.id + ".json"));
  // A run whose project id cannot name a folder is refused before anything is written.
  changed.project_id = "../escape";
  // The project id names a folder, so it is checked like a run id, and the error quotes the
  // project id in place of the run's.
  EXPECT_EQ(error_of(store.save_run(changed)), not_found("no run with id ../escape"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

TEST_F(StoreTest, OnlyTheMaskedCopyOfARunReachesItsFile) {
  Project p = store.create_project("A").value();
  std::vector<std::string> seen;
  // The lambda stands in for the store's own mask and notes the state of each run it is given. It
  // refers to a local list, so that list has to outlive every save made through this store.
  store.set_run_mask_for_tests([&](const kx::Run& run) {
    seen.push_back(run.values.state);
    kx::Run masked = run;
    masked.values.state = "MASKED";
    return masked;
  });
  kx::Run r = store.create_run(p.setups[0].id).value();
  // Creating a run masks it once, and the mask is given the real state. The masked copy goes to
  // the file only; the live run has to keep its values, because later steps need them.
  ASSERT_EQ(seen, std::vector<std::string>{r.values.state});
  EXPECT_NE(slurp(dir / "runs" / p.id / (r.id + ".json")).find("\"MASKED\""), std::string::npos);
  EXPECT_EQ(store.get_live_run(r.id).value().values.state, r.values.state);
}

TEST_F(StoreTest, DeletingARunRemovesItsFilesAndNoOtherRunsFiles) {
  Project p = store.create_project("A").value();
  two_runs_whose_ids_share_a_start(p);
  fs::path folder = dir / "runs" / p.id;
  ASSERT_TRUE(fs::exists(folder / "abc.authorize.events.json"));
  ASSERT_TRUE(store.delete_run("abc"));
  EXPECT_FALSE(fs::exists(folder / "abc.json"));
  EXPECT_FALSE(fs::exists(folder / "abc.authorize.events.json"));
  EXPECT_TRUE(fs::exists(folder / "abcd.json"));
  EXPECT_TRUE(fs::exists(folder / "abcd.logout.events.json"));
  EXPECT_EQ(error_of(store.get_run("abc")), not_found("no run with id abc"));
  EXPECT_EQ(error_of(store.delete_run("abc")), not_found("no run with id abc"));
  // The base run and "abcd" are left. All three runs had the same number, so the list must drop a
  // run by its id and not by its number.
  EXPECT_EQ(store.list_runs(p.setups[0].id).value().size(), 2u);
}

// A kill during a write leaves the write's temporary file beside its target: the run's own go
// with the run, another run's stay.
TEST_F(StoreTest, DeletingARunRemovesTheTemporaryFilesLeftBesideItsFilesAndNoOtherRunsOnes) {
  Project p = store.create_project("A").value();
  kx::Run base = two_runs_whose_ids_share_a_start(p);
  // The base run goes first, which leaves only files of "abc" and "abcd" in the folder and lets
  // the listing at the end be exact.
  ASSERT_TRUE(store.delete_run(base.id));
  const fs::path folder = dir / "runs" / p.id;
  // The token events temporary file of "abc" has no finished file beside it, as when the first
  // write of that step is cut short. A cleanup that only looked next to existing files would miss
  // it.
  for (const char* temp : {".abc.json.tmp", ".abc.authorize.events.json.tmp", ".abc.token.events.json.tmp",
                           ".abcd.json.tmp", ".abcd.logout.events.json.tmp"})
    spit(folder / temp, "cut short");

  ASSERT_TRUE(store.delete_run("abc"));
  EXPECT_EQ(test::files_under(folder),
            (std::vector<std::string>{".abcd.json.tmp", ".abcd.logout.events.json.tmp", "abcd.json",
                                      "abcd.logout.events.json"}));
}

TEST_F(StoreTest, ADeleteCutShortLeavesTheRunListedAndASecondDeleteFinishesIt) {
  Project p = store.create_project("A").value();
  const fs::path folder = dir / "runs" / p.id;
  // Runs whose step events file cannot be removed (a folder that is not empty stands in its place)
  // have their delete end early, as a kill would. Sixteen of them, because the folder lists a
  // run's files in an order of its own: each time the run file has to outlast the rest.
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    kx::Run run = store.create_run(p.setups[0].id).value();
    ASSERT_TRUE(store.write_step_events(run, StepKey::logout, {}));
    // The "x" inside is what makes the removal fail, since a plain remove would take an empty
    // folder away.
    fs::create_directories(folder / (run.id + ".authorize.events.json") / "x");
    ids.push_back(run.id);
  }
  for (const std::string& id : ids) {
    EXPECT_EQ(error_of(store.delete_run(id)).code, ErrorCode::Failed);
    // The run file has to be the last to go. Opening a store builds its list from run files, so if
    // that file went first, the files left over would belong to a run that no list shows and no
    // delete can reach.
    EXPECT_TRUE(fs::exists(folder / (id + ".json"))) << id;
  }

  // After a restart the runs are listed again, and deleting them again removes every file.
  for (const std::string& id : ids) fs::remove(folder / (id + ".authorize.events.json") / "x");
  // The folders in place of the events files are still there, but they are empty now, so an
  // ordinary remove can take them and the second delete gets through.
  ProjectStore reopened = open_store(dir.path());
  std::vector<std::string> listed;
  // The list gets a name of its own because, before C++23, a range-for over value() of a temporary
  // result would walk a list that has already been destroyed.
  const std::vector<RunSummary> summaries = reopened.list_runs(p.setups[0].id).value();
  for (const RunSummary& r : summaries) listed.push_back(r.id);
  std::sort(listed.begin(), listed.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(listed, ids);
  for (const std::string& id : ids) EXPECT_TRUE(reopened.delete_run(id)) << id;
  EXPECT_EQ(test::files_under(folder), std::vector<std::string>{});
  EXPECT_TRUE(reopened.list_runs(p.setups[0].id).value().empty());
}

TEST_F(StoreTest, DeletingSetupsAndProjects) {
  Project p = store.create_project("A").value();
  EXPECT_EQ(error_of(store.delete_setup(p.setups[0].id)),
            invalid("a project keeps at least one setup: delete the project instead"));
  p = store.create_setup(p.id, "B", WorkflowId::client_credentials).value();
  std::string doomed = p.setups[1].id;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.create_run(doomed));
  kx::Run kept = store.create_run(p.setups[0].id).value();
  p = store.delete_setup(doomed).value();
  ASSERT_EQ(p.setups.size(), 1u);
  // Runs of all setups of a project lie in one folder, so deleting a setup has to pick out its own
  // runs' files and leave those of its siblings.
  EXPECT_EQ(test::files_under(dir / "runs" / p.id), std::vector<std::string>{kept.id + ".json"});
  EXPECT_EQ(error_of(store.delete_setup(doomed)), not_found("no setup with id " + doomed));

  auto ids = store.delete_project(p.id).value();
  // The answer holds the ids of everything deleted that is not a run: the project first, then its
  // setups. The setup deleted earlier is not in it.
  EXPECT_EQ(ids, (std::vector<std::string>{p.id, p.setups[0].id}));
  EXPECT_FALSE(fs::exists(dir / "runs" / p.id));
  EXPECT_EQ(error_of(store.get_run(kept.id)), not_found("no run with id " + kept.id));
  EXPECT_TRUE(store.projects().empty());
  EXPECT_EQ(error_of(store.delete_project(p.id)), not_found("no project with id " + p.id));
  EXPECT_TRUE(open_store(dir.path()).projects().empty());
}

// Every run the store should hold, by id, kept beside the store; a setup's run list is then what
// a walk of all of them gives: its runs, highest number first.
struct RunModel {
  // Summaries are keyed by run id, so saving a run again replaces its entry. A run that moved to
  // another setup then leaves the old list by itself, because walk filters on the setup id the
  // entry holds now.
  std::map<std::string, RunSummary> runs;

  void saved(const kx::Run& run) { runs.insert_or_assign(run.id, summarize_run(run)); }
  void dropped_setup(const std::string& setup_id) {
    std::erase_if(runs, [&](const auto& entry) { return entry.second.setup_id == setup_id; });
  }
  std::vector<RunSummary> walk(const std::string& setup_id) const {
    std::vector<RunSummary> list;
    for (const auto& [id, summary] : runs)
      if (summary.setup_id == setup_id) list.push_back(summary);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.number > b.number; });
    return list;
  }
};

// Equal numbers may come in any order: the lists are compared with those put in id order.
std::vector<RunSummary> in_id_order_within_numbers(std::vector<RunSummary> list) {
  // Both sides of a comparison go through this, so only the order within one number is ignored.
  // For numbers 2, 2, 1 the two runs numbered 2 may swap places, but the 1 has to come last on
  // either side.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.number != b.number ? a.number > b.number : a.id < b.id;
  });
  return list;
}

void expect_lists(const ProjectStore& store, const RunModel& model, const std::vector<std::string>& setups,
                  const std::string& when) {
  for (const std::string& setup : setups) {
    auto listed = store.list_runs(setup);
    ASSERT_TRUE(listed) << when;
    // The order is checked on the list as the store gave it, before the comparison below sorts it
    // again and would hide a wrong one.
    EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                               [](const auto& a, const auto& b) { return a.number > b.number; }))
        << when;
    EXPECT_EQ(in_id_order_within_numbers(*listed), in_id_order_within_numbers(model.walk(setup)))
        << when << ", setup " << setup;
    // The command's answer: the writer's text of that same list, from texts kept per run.
    EXPECT_EQ(store.list_runs_json(setup), json::to_compact(*listed)) << when << ", setup " << setup;
  }
}

TEST_F(StoreTest, RunListsAnswerWhatAWalkOfEveryRunGivesThroughEveryChange) {
  RunModel model;
  Project a = store.create_project("A").value();
  a = store.create_setup(a.id, "A2", WorkflowId::client_credentials).value();
  a = store.create_setup(a.id, "A3", WorkflowId::jwt_bearer).value();
  Project b = store.create_project("B").value();
  b = store.create_setup(b.id, "B2", WorkflowId::client_credentials).value();
  std::vector<std::string> setups;
  for (const auto* p : {&a, &b})
    for (const auto& s : p->setups) setups.push_back(s.id);

  std::vector<kx::Run> made;
  for (int i = 0; i < 24; ++i) {
    // With five setups, i * 7 % 5 goes 0, 2, 4, 1, 3 and repeats, so neighbouring runs belong to
    // different setups. After 24 runs four of the setups have five runs and the one at index 3 has
    // four.
    made.push_back(store.create_run(setups[static_cast<std::size_t>(i * 7 % 5)]).value());
    model.saved(made.back());
  }
  expect_lists(store, model, setups, "created");

  // A save that changes what the list shows; one that moves a run to another setup and number;
  // and copies under new ids, of a number already taken and of a lower one.
  made[3].steps[0].status = StepStatus::ok;
  ASSERT_TRUE(store.save_run(made[3]));
  model.saved(made[3]);
  // The run moves from the setup at index 3 to the one at index 4. Both belong to project B, so
  // its file stays where it is and only the lists change. Number 2 is already held there by
  // made[7], which makes a tie.
  made[4].setup_id = setups[4];
  made[4].number = 2;
  ASSERT_TRUE(store.save_run(made[4]));
  model.saved(made[4]);
  // made[5] is the second run of the first setup, so the numbers are 2, 1 and 42: one shared with
  // made[5] itself, one shared with made[0], and one above all others, which has to go to the
  // front. The ids become "copy2", "copy1" and "copy42".
  for (std::uint32_t number : {made[5].number, 1u, made[5].number + 40}) {
    kx::Run copy = made[5];
    copy.id = "copy" + std::to_string(number);
    copy.number = number;
    ASSERT_TRUE(store.save_run(copy));
    model.saved(copy);
  }
  // A save that fails changes nothing.
  kx::Run moved = made[6];
  moved.setup_id = setups[0];
  block_writes_of(dir / "runs" / moved.project_id / (moved.id + ".json"));
  // The model is not told of this save, so the run has to stay in its old setup's list and must
  // not appear in the first one's.
  ASSERT_FALSE(store.save_run(moved));
  unblock_writes_of(dir / "runs" / moved.project_id / (moved.id + ".json"));
  expect_lists(store, model, setups, "saved");

  // made[7] shares setup and number with made[4], which was moved there, and made[0] shares both
  // with "copy1". Removing by number could take the wrong one of such a pair.
  for (std::size_t i : {0u, 7u, 8u}) {
    ASSERT_TRUE(store.delete_run(made[i].id));
    model.runs.erase(made[i].id);
  }
  ASSERT_TRUE(store.delete_run("copy1"));
  model.runs.erase("copy1");
  expect_lists(store, model, setups, "deleted");

  ASSERT_TRUE(store.delete_setup(setups[1]));
  model.dropped_setup(setups[1]);
  std::vector<std::string> left{setups[0], setups[2], setups[3], setups[4]};
  expect_lists(store, model, left, "setup deleted");
  EXPECT_EQ(error_of(store.list_runs(setups[1])), not_found("no setup with id " + setups[1]));

  // The second store has only the files to go by, so this shows that moved, copied and deleted
  // runs were all carried through to the disk. Its order within one number may differ, which
  // expect_lists allows.
  ProjectStore reopened = open_store(dir.path());
  expect_lists(reopened, model, left, "reopened");

  ASSERT_TRUE(store.delete_project(b.id));
  for (std::size_t i : {3u, 4u}) model.dropped_setup(setups[i]);
  expect_lists(store, model, {setups[0], setups[2]}, "project deleted");
  // Runs are created and listed as before after all that.
  kx::Run next = store.create_run(setups[0]).value();
  model.saved(next);
  expect_lists(store, model, {setups[0], setups[2]}, "created after");
}

// Each setup is where a walk of the projects finds it, whatever moved it: setups added, copied in
// the middle and deleted, projects deleted before it, created and imported after it.
void expect_setups_found(ProjectStore& store, const std::vector<std::string>& gone, const std::string& when) {
  // The walk holds copies of each project and setup, taken before the first lookup, so the lookups
  // are compared with what the store held at that moment.
  std::vector<std::pair<Project, Setup>> walk;
  for (const auto& p : store.projects())
    for (const auto& s : p.setups) walk.emplace_back(p, s);
  for (const auto& [p, s] : walk) {
    auto found = store.get_setup(s.id);
    ASSERT_TRUE(found) << when << ", setup " << s.id;
    EXPECT_EQ(found->first.id, p.id) << when;
    EXPECT_EQ(found->second, s) << when;
    EXPECT_TRUE(store.list_runs(s.id)) << when;
  }
  // When a setup is deleted another one can take its position, so an old id must answer with an
  // error and never with the setup that stands there now.
  for (const auto& id : gone) EXPECT_EQ(error_of(store.get_setup(id)), not_found("no setup with id " + id)) << when;
}

TEST_F(StoreTest, SetupsAreFoundByIdThroughEveryChangeThatMovesThem) {
  std::vector<std::string> gone;
  Project a = store.create_project("A").value();
  a = store.create_setup(a.id, "A2", WorkflowId::client_credentials).value();
  Project b = store.create_project("B").value();
  b = store.create_setup(b.id, "B2", WorkflowId::jwt_bearer).value();
  b = store.create_setup(b.id, "B3", WorkflowId::client_credentials).value();
  expect_setups_found(store, gone, "created");
  b = store.duplicate_setup(b.setups[0].id).value();  // the copy goes in the middle
  // The copy has pushed B2 from position 1 to position 2. A lookup by a remembered position would
  // rename the copy instead.
  b = store.rename_setup(b.setups[2].id, "B2 renamed").value();
  EXPECT_EQ(b.setups[2].name, "B2 renamed");
  expect_setups_found(store, gone, "copied");
  // The id is noted before the delete, because b is then replaced by the project as it is without
  // that setup.
  gone.push_back(b.setups[1].id);
  b = store.delete_setup(b.setups[1].id).value();
  expect_setups_found(store, gone, "setup deleted");
  for (const auto& s : a.setups) gone.push_back(s.id);
  ASSERT_TRUE(store.delete_project(a.id));  // B moves to the front
  expect_setups_found(store, gone, "project deleted");
  // B and its import are in the store together, so the imported setups need ids of their own. With
  // the old ids the lookup would find B's setups, and the project check in expect_setups_found
  // would fail.
  Project c = store.import_project(store.export_project(b.id).value()).value();
  c = store.create_setup(c.id, "C", WorkflowId::authorization_code).value();
  expect_setups_found(store, gone, "imported");
  // Nothing has changed since the last check. Asking again shows that the lookups themselves do
  // not disturb later ones.
  expect_setups_found(store, gone, "asked again");

  // A projects file in which two setups share an id: the first one holds it, as a walk finds it.
  Json file = Json::parse(slurp(dir / "projects.json"));
  std::string shared = file["projects"][0]["setups"][0]["id"];
  file["projects"][1]["setups"][0]["id"] = shared;
  spit(dir / "projects.json", file.dump(2));
  ProjectStore reopened = open_store(dir.path());
  EXPECT_EQ(reopened.get_setup(shared).value().first.id, reopened.projects()[0].id);
  // Lookups and changes have to settle on the same setup: the rename goes to the first project's
  // one, and the setup with the same id in the second project keeps its name.
  Project renamed = reopened.rename_setup(shared, "Shared").value();
  EXPECT_EQ(renamed.id, reopened.projects()[0].id);
  EXPECT_EQ(reopened.projects()[1].setups[0].id, shared);
  EXPECT_NE(reopened.projects()[1].setups[0].name, "Shared");
}

TEST_F(StoreTest, ForgettingCookieValuesClearsSentAndSetCookiesOfLiveRunsOnly) {
  Project p = store.create_project("A").value();
  kx::Run r = store.create_run(p.setups[0].id).value();
  Hop h;
  // Each of the four lists gets one cookie with a value of its own, so the checks show which lists
  // are cleared. Sent and set cookies lose their values but keep name and attributes; those not
  // sent or refused keep everything.
  h.cookies_sent = {Cookie{"a", {}, {}, "1"}};
  h.cookies_set = {Cookie{"b", {"path=/"}, {}, "2"}};
  h.cookies_not_sent = {Cookie{"c", {}, {"SameSite"}, "3"}};
  h.cookies_refused = {Cookie{"d", {}, {"Secure"}, "4"}};
  r.steps[1].hops = {h};
  ASSERT_TRUE(store.save_run(r));
  store.forget_cookie_values();
  // The run is fetched again because r is the test's own copy, which the store does not change.
  kx::Run live = store.get_live_run(r.id).value();
  const Hop& after = live.steps[1].hops[0];
  EXPECT_EQ(after.cookies_sent[0], (Cookie{"a", {}, {}, std::nullopt}));
  EXPECT_EQ(after.cookies_set[0], (Cookie{"b", {"path=/"}, {}, std::nullopt}));
  EXPECT_EQ(after.cookies_not_sent[0].value, std::optional<std::string>("3"));
  EXPECT_EQ(after.cookies_refused[0].value, std::optional<std::string>("4"));
}

TEST(StoreFiles, ProjectsRunAndEventFilesAreByteForByteWhatTheFormsSay) {
  test::TempDir dir{"kx-store-"};
  // This has to be in place before the store creates anything: the golden files hold ids and
  // times, which must come out the same on every run of the test.
  test::FixedSeams seams;
  ProjectStore store = open_store(dir.path());
  Project p = store.create_project("Acme").value();
  kx::Run r = store.create_run(p.setups[0].id).value();
  // Secret values in the live run, masked on their way to the file.
  r.config.client.extra_token = {Param{"client_secret", "s3cret", {}, false, {}}};
  kx::Step& token = r.steps[2];
  token.status = StepStatus::ok;
  // The secrets are spread over the places a step can hold them: a header, a form parameter, a
  // JSON body, a URL's query, a hop's header and a cookie. The same access token also stands in
  // the artifacts, so masking it in one place is not enough to match the golden file.
  token.request = HttpRequest{"POST",
                              "https://id.example.com/token",
                              {Param{"Authorization", "Basic czNjcmV0", {}, true, Fill::basic_auth}},
                              {Param{"code", "c0de", Source{"code", 2}, false, {}}}};
  token.response = HttpResponse{200, 5, "application/json", R"({"expires_in":300,"access_token":"AT-secret"})"};
  Hop hop;
  hop.kind = "Document";
  hop.method = "GET";
  hop.url = "https://rp.example.com/cb?code=c0de&id_token=eyJsecret";
  hop.status = 200;
  hop.caught = true;
  hop.at = 1766329200123;
  hop.request_headers = {{"Authorization", "Bearer AT-secret"}};
  hop.cookies_sent = {Cookie{"sid", {}, {}, "cookie-secret"}};
  token.hops = {hop};
  r.artifacts.code = "c0de";
  r.artifacts.tokens = Json::parse(R"({"access_token":"AT-secret","expires_in":300})");
  ASSERT_TRUE(store.save_run(r));
  ASSERT_TRUE(store.write_step_events(
      r, StepKey::authorize,
      {Json::parse(R"({"method":"Network.requestWillBeSent","params":{"request":{"postData":"user=a&password=hunter2",)"
                   R"("headers":{"Cookie":"sid=abc"}}}})").dump()}));

  EXPECT_EQ(slurp(dir / "projects.json"), test::read_fixture("golden/store.projects.json"));
  EXPECT_EQ(slurp(dir / "runs" / p.id / (r.id + ".json")), test::read_fixture("golden/store.run.json"));
  EXPECT_EQ(slurp(dir / "runs" / p.id / (r.id + ".authorize.events.json")),
            test::read_fixture("golden/store.events.json"));
  // The live run keeps its values for the steps to come.
  EXPECT_EQ(store.get_live_run(r.id).value().artifacts.tokens.value()["access_token"], "AT-secret");
}

// Opening a data directory whose projects file has another layout.
// A captured sign-in's events as the browser step keeps them (cookie values masked, each event as
// its text): the events file holds the golden bytes; the same events sixty times over, written in
// several pieces, the golden's array sixty times over.
TEST(StoreFiles, TheEventsFileOfACapturedSignInHoldsTheGoldenBytesHoweverLong) {
  test::TempDir dir{"kx-store-"};
  ProjectStore store = open_store(dir.path());
  Project p = store.create_project("Acme").value();
  kx::Run r = store.create_run(p.setups[0].id).value();
  const fs::path file = dir / "runs" / p.id / (r.id + ".authorize.events.json");
  for (const std::string name : {"sign_in_form", "sign_in_multipart"}) {
    SCOPED_TRACE(name);
    Json capture = Json::parse(test::read_fixture("fixtures/devtools/" + name + ".json"));
    std::vector<std::string> recorded;
    for (const Json& event : capture["events"]) recorded.push_back(json::to_compact(mask_cdp_event(event)));
    ASSERT_TRUE(store.write_step_events(r, StepKey::authorize, recorded));
    const std::string golden = test::read_fixture("golden/" + name + ".events.json");
    EXPECT_EQ(slurp(file), golden);

    constexpr int kTimes = 60;  // more than a megabyte
    std::vector<std::string> repeated;
    for (int i = 0; i < kTimes; ++i) repeated.insert(repeated.end(), recorded.begin(), recorded.end());
    // This writes the same step of the same run again, so the new content has to replace the file
    // and not be added to it.
    ASSERT_TRUE(store.write_step_events(r, StepKey::authorize, repeated));
    // The golden text is one array with its brackets as first and last character. Without them its
    // events can be joined by commas sixty times over, which gives the text of one long array.
    // That only works while the golden file has no newline at its end.
    const std::string inner = golden.substr(1, golden.size() - 2);
    std::string expected = "[" + inner;
    for (int i = 1; i < kTimes; ++i) expected += "," + inner;
    expected += "]";
    // This guards the test itself: if the captures became much smaller, the text might no longer
    // be long enough to be written in several pieces.
    ASSERT_GT(expected.size(), std::size_t{1} << 20);
    // Comparing inside EXPECT_TRUE keeps more than a megabyte of text out of the message when the
    // two differ.
    EXPECT_TRUE(slurp(file) == expected);
  }
}

struct OtherLayout {
  const char* name;
  std::string text;
};

TEST(StoreOpen, AnotherLayoutStartsEmptyAndMovesTheOldFilesAsideInsteadOfDeletingThem) {
  // This layout is an object whose version is the number 3. The last three cases do carry a 3, but
  // behind a byte-order mark, in an array or as text, and they are set aside like the others.
  const OtherLayout cases[] = {
      {"version 2", R"({"schema_version":2,"projects":[]})"},
      {"a newer version", R"({"schema_version":4,"projects":[{"future":true}]})"},
      {"no version", R"({"projects":[]})"},
      {"null version", R"({"schema_version":null,"projects":5})"},
      {"empty", ""},
      {"garbage", "\x01\x02not json"},
      {"byte-order mark", "\xEF\xBB\xBF{\"schema_version\":3,\"projects\":[]}"},
      {"array form", R"([3,[]])"},
      {"text version", R"({"schema_version":"3","projects":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir{"kx-open-"};
    // The time is fixed so that the backup names are known. It also puts both resets of a case in
    // the same second, which is what makes the second one need "-2" in its names.
    test::FixedSeams seams;
    spit(dir / "projects.json", c.text);
    spit(dir / "runs" / "p1" / "r1.json", "old run");
    auto store = ProjectStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE(store->projects().empty());
    // The runs folder is moved as a whole together with the projects file, since its runs belong
    // to projects that the emptied store no longer knows.
    EXPECT_EQ(test::files_under(dir.path()),
              (std::vector<std::string>{"projects.json.20251221T150000Z.bak", "runs.20251221T150000Z.bak/p1/r1.json"}));
    EXPECT_EQ(slurp(dir / "projects.json.20251221T150000Z.bak"), c.text);
    // Reopening the emptied directory leaves the backups alone; a second reset adds a numbered one.
    ASSERT_TRUE(store->create_project("x"));
    spit(dir / "projects.json", c.text);
    spit(dir / "runs" / "p2" / "r2.json", "newer run");
    ASSERT_TRUE(ProjectStore::open(dir.path()));
    EXPECT_EQ(test::files_under(dir.path()),
              (std::vector<std::string>{"projects.json.20251221T150000Z-2.bak", "projects.json.20251221T150000Z.bak",
                                        "runs.20251221T150000Z-2.bak/p2/r2.json",
                                        "runs.20251221T150000Z.bak/p1/r1.json"}));
  }
}

TEST(StoreOpen, ACorruptFileOfThisLayoutFailsOpenAndTouchesNothing) {
  test::TempDir dir{"kx-open-"};
  // The version is right, so the file counts as this layout and a fault inside it has to fail the
  // open, not start an empty store. Column 45 of the second line is the closing quote of "oauth":
  // the value starts at column 39 and is seven characters long with its quotes.
  const std::string text = "{\"schema_version\": 3,\n\"projects\": [{\"setups\": [{\"workflow\": \"oauth\"}]}]}";
  spit(dir / "projects.json", text);
  spit(dir / "runs" / "p" / "r.json", "x");
  auto store = ProjectStore::open(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().code, ErrorCode::Failed);
  EXPECT_EQ(store.error().message,
            (dir / "projects.json").string() +
                " is corrupt: unknown variant `oauth`, expected one of `authorization_code`, `jwt_bearer`, "
                "`client_credentials` at line 2 column 45");
  EXPECT_EQ(test::files_under(dir.path()), (std::vector<std::string>{"projects.json", "runs/p/r.json"}));
  spit(dir / "projects.json", R"({"schema_version":3})");
  EXPECT_NE(error_of(ProjectStore::open(dir.path())).message.find("missing field `projects`"), std::string::npos);
}

TEST(StoreOpen, AMoveThatFailsFailsOpenAndLeavesTheFilesWhereTheyWere) {
  test::TempDir dir{"kx-open-"};
  // An object without a version is another layout, so opening has to try to move this file aside.
  spit(dir / "projects.json", "{}");
  // An immutable folder refuses the rename even to root; not every file system offers the flag.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The flags are read first and written back with the immutable one added, so the folder's other
  // flags stay. Setting this flag takes a privilege of its own, so a user without it skips the
  // test as well.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
    ::close(fd);
    GTEST_SKIP() << "this file system has no immutable flag";
  }
  auto store = ProjectStore::open(dir.path());
  // The flag is cleared before the first check. A failing ASSERT would leave the test at once, and
  // the temporary directory could then not be removed.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().message.starts_with("could not move " + (dir / "projects.json").string() + " aside: "))
      << store.error().message;
  EXPECT_EQ(slurp(dir / "projects.json"), "{}");
}

TEST(StoreOpen, TheRunIndexTakesOnlyRunFilesOfKnownProjects) {
  test::TempDir dir{"kx-open-"};
  std::string pid, sid, rid;
  {
    ProjectStore store = open_store(dir.path());
    Project p = store.create_project("A").value();
    pid = p.id;
    sid = p.setups[0].id;
    rid = store.create_run(sid).value().id;
  }
  fs::path folder = dir / "runs" / pid;
  std::string good = slurp(folder / (rid + ".json"));
  // Each planted file is a copy of a real run with only its id changed. When one is not listed,
  // the cause is its name, its place or the one field altered after that, not a broken body.
  auto with_id = [&](const std::string& id) {
    Json j = Json::parse(good);
    j["id"] = id;
    return j.dump(2);
  };
  // The ending has to match in lower case, and a leading dot, a temporary file's ending or an
  // events file's ending each rule a file out, although the content of all four is a good run.
  spit(folder / "upper.JSON", with_id("upper"));
  spit(folder / ".hidden.json", with_id("hidden"));
  spit(folder / (".tmp1.json.tmp"), with_id("tmp1"));
  spit(folder / "ev.authorize.events.json", with_id("ev"));
  spit(folder / "notarun.json", R"({"hello":"world"})");
  spit(folder / "other-version.json", [&] {
    Json j = Json::parse(with_id("v2"));
    j["schema_version"] = 2;
    return j.dump();
  }());
  // The file name and the id inside differ on purpose: the index goes by the id inside, so this
  // run is listed as "inside".
  spit(folder / "renamed.json", with_id("inside"));
  spit(folder / "readme.txt", "foreign");
  fs::create_directories(folder / "sub.json");
  spit(dir / "runs" / "orphan-project" / "x.json", with_id("orphan"));

  ProjectStore store = open_store(dir.path());
  std::vector<std::string> ids;
  auto listed = store.list_runs(sid).value();
  for (const auto& s : listed) ids.push_back(s.id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want{"inside", rid};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  // Indexed under the id inside; the file is looked for under that id and is not there.
  auto r = store.get_run("inside");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("could not read " + (folder / "inside.json").string() + ": "));
  // The index was built when the store opened, but get_run reads the file anew, so a file put
  // there later decides the answer. Column 2 in the error is the closing brace of "{}", where the
  // missing field is noticed.
  spit(folder / "inside.json", "{}");
  EXPECT_EQ(error_of(store.get_run("inside")).message, (folder / "inside.json").string() +
                                                           " is not a run: missing field `schema_version` at line 1 column 2");
  spit(folder / "inside.json", [&] {
    Json j = Json::parse(with_id("inside"));
    j["schema_version"] = 4;
    return j.dump();
  }());
  // The body is a complete run apart from its version, and the version alone is enough to refuse
  // it.
  EXPECT_EQ(error_of(store.get_run("inside")).message, (folder / "inside.json").string() + " is in another format");
  // Nothing was deleted.
  EXPECT_TRUE(fs::exists(folder / "readme.txt"));
  EXPECT_TRUE(fs::exists(dir / "runs" / "orphan-project" / "x.json"));
}

TEST(StoreCrashSafety, KilledWhileSavingTheFilesReadBackAsTheOldOrTheNewContent) {
  test::TempDir dir{"kx-kill-"};
  ProjectStore store = open_store(dir.path());
  Project p = store.create_project("state-0").value();
  // Big enough that a save takes a while, so kills land inside writes.
  for (int i = 0; i < 300; ++i) p = store.create_setup(p.id, "setup with a long name " + std::to_string(i), WorkflowId::jwt_bearer).value();
  kx::Run run = store.create_run(p.setups[0].id).value();
  // Four hundred hops with a URL of 300 characters each put 120,000 characters of URLs alone into
  // the run.
  run.steps[1].hops.resize(400, Hop{Lane::front, "Document", "GET", std::string(300, 'u'), 200, {}, {}, false, {}, {}, 0, {}, {}, {}, {}, {}, {}});
  run.values.state = "state-0";
  ASSERT_TRUE(store.save_run(run));
  fs::path projects = dir / "projects.json";
  fs::path run_file = dir / "runs" / p.id / (run.id + ".json");

  test::KillOptions options;
  options.kills = 220;
  // These are the names the store gives its temporary files, a dot before the target's name and
  // ".tmp" after it. They have to follow that naming, or no kill would be counted as landing
  // during a write.
  options.temp_paths = {dir / ".projects.json.tmp", run_file.parent_path() / ("." + run.id + ".json.tmp")};
  options.max_delay = std::chrono::microseconds(40000);
  auto report = test::run_kill_harness(
      options,
      [&](std::uint64_t round) {
        // The state alternates between two values, and "state-0" is also what both files hold at
        // the start, so the check holds even if a kill comes before the first save is done.
        std::string state = "state-" + std::to_string(round % 2);
        if (!store.rename_project(p.id, state)) return false;
        run.values.state = state;
        return store.save_run(run).has_value();
      },
      [&]() -> std::optional<std::string> {
        // The files are read directly and not through a new store, because opening one can move an
        // unreadable projects file aside and so change what is being checked. The two files are
        // judged separately: a kill between the two saves can leave one with the new state and the
        // other with the old.
        auto contents = json::from_text<Contents>(slurp(projects));
        if (!contents) return "projects.json does not read: " + contents.error();
        std::string name = contents->projects.at(0).name;
        if (name != "state-0" && name != "state-1") return "projects.json holds " + name;
        auto r = read_run_file(run_file);
        if (!r) return r.error().message;
        if (r->values.state != "state-0" && r->values.state != "state-1") return "the run file holds " + r->values.state;
        return std::nullopt;
      });
  std::cout << report.summary() << "\n";
  EXPECT_TRUE(report.failures.empty()) << report.summary();
  EXPECT_GE(report.kills, 200);
  // Kills that all fell between writes would let the test pass without ever trying a half-written
  // file, so at least one has to land inside a write.
  EXPECT_GT(report.kills_during_write, 0) << "no kill landed while a temporary file existed";
}

}  // namespace
}  // namespace kx
