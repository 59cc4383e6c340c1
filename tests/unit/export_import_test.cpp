// Export of a project and import of the text, on a real data directory: the written form byte
// for byte, the round trip under fresh ids, every refusal in its order, and hostile texts that
// must leave the directory as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "error_of.hpp"
#include "golden.hpp"
#include "model/export.hpp"
#include "model/json_io.hpp"
#include "sample_runs.hpp"
#include "settings/resolve.hpp"
#include "steps/workflow.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Expected both when a text cannot be read as the export records and when it reads but the marker
// is not exactly "project". The refusal tables below use it for every failure that comes before
// the version check.
const std::string kNotAnExport = "this file is not a Kestrelix project export";

// The stored project behind the golden export: ids, times, run counters and secret flags that
// the export must leave out, an added parameter with the parts that stay behind, and a disabled
// list holding an unknown id and a repeated one.
Project golden_source() {
  // The quotes and the two-byte letter make the golden text show both treatments: quotes are
  // written escaped, the letter as its raw UTF-8 bytes.
  Project p = test::provider_project("pGoldenAAAAA", "Acme \"ops\" caf\xC3\xA9");
  p.settings.scope = "openid profile";
  p.settings.client_auth = ClientAuth::private_key_jwt;
  // The order matters, since an export refers to a shared parameter by its position: prompt is 0
  // and ui_locales is 1.
  p.settings.extra_authorize = {{"spPromptAAAA", "prompt", "login"}, {"spLocalesAAA", "ui_locales", "de"}};
  p.settings.assertion_header = "{\n  \"alg\": \"RS256\"\n}";
  p.has_client_secret = true;
  p.has_private_key = true;
  p.created_at = 1766329200123;

  kx::Setup code;
  code.id = "sCodeAAAAAAA";
  code.name = "Code";
  code.workflow = WorkflowId::authorization_code;
  code.ignore_validation = true;
  // An override set to the empty string is not the same as no override. Reading the golden text
  // back must give an optional holding "" here and nullopt for client_id, which nothing sets.
  code.overrides.scope = "";
  code.overrides.pkce = false;
  // With prompt at 0 and ui_locales at 1 these four ids export as 1, 0, 1: the unknown id is
  // dropped, while the order and the repetition stay.
  code.overrides.extra_authorize.disabled = {"spLocalesAAA", "spGoneAAAAAA", "spPromptAAAA", "spLocalesAAA"};
  // Only the name and the value survive an export. The round-trip test expects the last three
  // values to come back as nullopt, false and nullopt.
  code.overrides.extra_authorize.added = {Param{"acr_values", "mfa", Source{"access_token", 3}, true,
                                                Fill::client_secret}};
  code.has_client_secret = true;
  // A value other than 0, so that the round trip can show an import starting the counter again at
  // 0.
  code.next_run_number = 7;
  code.created_at = 1766329200456;

  kx::Setup machine;
  machine.id = "sMachineAAAA";
  machine.name = "Machine";
  machine.workflow = WorkflowId::client_credentials;
  machine.overrides.client_auth = ClientAuth::client_secret_post;
  machine.has_private_key = true;
  machine.created_at = 1766329200789;
  // The tests address these by index: 0 is the authorization code setup, 1 the client credentials
  // one.
  p.setups = {code, machine};
  return p;
}

// A data directory with its projects file, and a check that nothing in it changed.
class DataDir {
 public:
  // With an empty list nothing is written, so a test can start from a directory that has no
  // projects file at all. The member dir_ is constructed before this body runs, so the directory
  // is there to write into.
  explicit DataDir(const std::vector<Project>& projects = {}) {
    if (!projects.empty())
      test::spit(dir_ / "projects.json", json::to_pretty(Contents{ProjectStore::kSchemaVersion, projects}));
  }
  const fs::path& path() const { return dir_.path(); }
  // Each call makes a separate store from what is on disk, so a second call shows what was really
  // saved. A store that does not open throws, which ends the test before the result is
  // dereferenced.
  ProjectStore open() const {
    auto store = ProjectStore::open(dir_.path());
    if (!store) throw std::runtime_error(store.error().message);
    return std::move(*store);
  }
  // Every file with its bytes.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    // Names are kept beside the bytes, so an added, removed or renamed file makes two snapshots
    // differ just as a changed one does.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : test::files_under(dir_.path())) out.emplace_back(name, test::slurp(dir_ / name));
    return out;
  }

 private:
  test::TempDir dir_{"kx-export-"};
};

// The smallest export that imports: marker, version and name are right and the lists are empty. A
// test that then changes one thing knows that a refusal comes from that change.
Export minimal_export(std::string name = "Imported") {
  Export e;
  e.kestrelix = "project";
  e.version = 2;
  e.project.name = std::move(name);
  return e;
}

// Gives n parameters with distinct names and values: params(2, "t") is t0 = v0 and t1 = v1. The
// tests use it to build lists at and just over the bound of 50.
std::vector<ExportedParam> params(std::size_t n, const char* prefix = "p") {
  std::vector<ExportedParam> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), "v" + std::to_string(i)});
  return out;
}

// n counts copies, not bytes. Two hundred copies of a two-byte letter are 400 bytes but 200
// characters, and the name limit is about characters.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A set drops repeated ids, so its size equals one project plus its shared parameters plus its
// setups only if all of them are distinct. Disabled lists merely refer to these ids and are not
// collected.
std::set<std::string> all_ids(const Project& p) {
  std::set<std::string> ids{p.id};
  for (const auto& s : p.settings.extra_authorize) ids.insert(s.id);
  for (const auto& s : p.settings.extra_token) ids.insert(s.id);
  for (const auto& s : p.setups) ids.insert(s.id);
  return ids;
}

TEST(Export, WritesTheHandWrittenGoldenTextByteForByte) {
  DataDir dir({golden_source()});
  ProjectStore store = dir.open();
  // Taken after the store is open, so the comparison at the end covers the export itself.
  auto before = dir.snapshot();
  auto text = store.export_project("pGoldenAAAAA");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, test::read_fixture("golden/export.pretty.json"));
  // Reading the store changes nothing on disk.
  EXPECT_EQ(dir.snapshot(), before);
}

TEST(Export, GoldenTextReadsBackAsTheRecordsThatWriteIt) {
  const std::string golden = test::read_fixture("golden/export.pretty.json");
  auto e = json::from_text<Export>(golden);
  ASSERT_TRUE(e) << e.error();
  // Positions are read as they stand, in order and with the repetition. They are turned into ids
  // only when a store imports the text.
  EXPECT_EQ(e->project.setups.at(0).overrides.extra_authorize.disabled, (std::vector<std::uint64_t>{1, 0, 1}));
  EXPECT_EQ(e->project.setups.at(0).overrides.scope, std::optional<std::string>(""));
  EXPECT_EQ(e->project.setups.at(0).overrides.client_id, std::nullopt);
  EXPECT_EQ(e->project.setups.at(1).overrides.client_auth, ClientAuth::client_secret_post);
  // Writing the parsed records again must give the same bytes, so the records hold everything the
  // text says. No store takes part in this check.
  EXPECT_EQ(json::to_pretty(*e), golden);
  // The positional form of every record reads the same values.
  auto a = json::from_text<Export>(
      R"(["project", 2, ["P", "oidc", "", [], {}, [],)"
      R"( [["S", "jwt_bearer", true, [null, null, null, "x", null, true, [[3, 1], [["n", "v"]]]]]]]])");
  // In this form a value belongs to a field by its place alone, so reordering the fields of a
  // record would break it. Null leaves an optional override unset, and an array may stop early:
  // the overrides end after extra_authorize, so extra_token keeps its default. In the seventh
  // value, [3, 1] is the disabled list and [["n", "v"]] the added one.
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->project.name, "P");
  const auto& s = a->project.setups.at(0);
  EXPECT_EQ(s.workflow, WorkflowId::jwt_bearer);
  EXPECT_TRUE(s.ignore_validation);
  EXPECT_EQ(s.overrides.scope, std::optional<std::string>("x"));
  EXPECT_EQ(s.overrides.pkce, std::optional<bool>(true));
  EXPECT_EQ(s.overrides.extra_authorize.disabled, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(s.overrides.extra_authorize.added, (std::vector<ExportedParam>{{"n", "v"}}));
}

TEST(Export, EmptyListsAndUnchangedSetupsAreWrittenInFull) {
  Project p;
  p.id = "pPlainAAAAAA";
  p.name = "Plain";
  kx::Setup s;
  s.id = "sPlainAAAAAA";
  s.name = "Only";
  s.overrides.extra_token.disabled = {"sNoSuchParam"};  // names nothing: no position
  p.setups = {s};
  DataDir dir({p});
  ProjectStore store = dir.open();
  auto text = store.export_project("pPlainAAAAAA");
  ASSERT_TRUE(text) << text.error().message;
  // The indentation is part of the searched text. Members of the settings sit three levels deep,
  // hence six spaces, so a change of the pretty format fails here too.
  EXPECT_NE(text->find("\"extra_authorize\": [],\n      \"extra_token\": [],"), std::string::npos) << *text;
  // Ten spaces for the closing brace and twelve for the two lists match the depth of a setup's
  // overrides. The same block must appear for both parameter lists, although one of them held an
  // id that named nothing.
  const std::string empty_changes = "{\n            \"disabled\": [],\n            \"added\": []\n          }";
  EXPECT_NE(text->find("\"extra_authorize\": " + empty_changes + ",\n          \"extra_token\": " + empty_changes),
            std::string::npos)
      << *text;
  // Neither an id key nor one of the stored ids may appear anywhere in the text.
  EXPECT_EQ(text->find("\"id\""), std::string::npos);
  EXPECT_EQ(text->find("sPlainAAAAAA"), std::string::npos);
  EXPECT_EQ(text->find("pPlainAAAAAA"), std::string::npos);
}

TEST(Export, DisabledIdsBecomeThePositionOfTheFirstParameterWithThatId) {
  Project p;
  p.id = "pDupAAAAAAAA";
  p.name = "Dup";
  p.settings.extra_authorize = {{"spSameAAAAAA", "x", "1"}};
  // Two shared parameters under one id (a hand-edited file): the id names the first.
  p.settings.extra_token = {{"spOtherAAAAA", "a", "1"}, {"spDupAAAAAAA", "b", "2"}, {"spDupAAAAAAA", "c", "3"}};
  kx::Setup s;
  s.id = "sDupAAAAAAAA";
  s.name = "Only";
  // The shared token list has spOtherAAAAA at 0 and spDupAAAAAAA at both 1 and 2. The ids here
  // therefore give 1, 0, nothing, 1, nothing: the first match wins, and unknown and empty ids are
  // left out.
  s.overrides.extra_token.disabled = {"spDupAAAAAAA", "spOtherAAAAA", "spNoneAAAAAA", "spDupAAAAAAA", ""};
  // Counted against the list of the same name only.
  s.overrides.extra_authorize.disabled = {"spOtherAAAAA", "spSameAAAAAA"};
  p.setups = {s};
  DataDir dir({p});
  ProjectStore store = dir.open();
  auto text = store.export_project("pDupAAAAAAAA");
  ASSERT_TRUE(text) << text.error().message;
  auto e = json::from_text<Export>(*text);
  ASSERT_TRUE(e) << e.error();
  const auto& o = e->project.setups.at(0).overrides;
  EXPECT_EQ(o.extra_token.disabled, (std::vector<std::uint64_t>{1, 0, 1}));
  // spOtherAAAAA is a token parameter and finds no match among the authorize parameters, so only
  // spSameAAAAAA remains, at position 0.
  EXPECT_EQ(o.extra_authorize.disabled, (std::vector<std::uint64_t>{0}));
}

TEST(Export, UnknownProjectIsNotFound) {
  DataDir dir({golden_source()});
  ProjectStore store = dir.open();
  // The error is compared whole, so the wording and the id in it are part of what callers can rely
  // on.
  EXPECT_EQ(test::error_of(store.export_project("pNoSuchAAAAA")),
            AppError(ErrorCode::NotFound, "no project with id pNoSuchAAAAA"));
}

TEST(ExportImport, RoundTripGivesAnEqualProjectUnderFreshIdsAndAUniqueName) {
  const Project source = golden_source();
  DataDir dir({source});
  ProjectStore store = dir.open();
  auto text = store.export_project(source.id);
  ASSERT_TRUE(text);
  auto imported = store.import_project(*text);
  ASSERT_TRUE(imported) << imported.error().message;
  const Project& p = *imported;

  // Fresh ids everywhere, none shared with the source, all distinct, each of 12 characters.
  std::set<std::string> ids = all_ids(p);
  // One project, two shared authorize parameters and two setups; the token list is empty. A
  // repeated id would make the set smaller.
  EXPECT_EQ(ids.size(), 1 + 2 + 2u);
  for (const auto& id : ids) {
    EXPECT_EQ(id.size(), 12u) << id;
    EXPECT_FALSE(all_ids(source).contains(id)) << id;
  }
  EXPECT_GT(p.created_at, 0);

  // The whole project is the source but for what an import makes anew: the ids, the unique name,
  // the times, the secret flags and the run counters. Disabled ids name the new parameters (the
  // unknown one is gone), and an added parameter arrives plain.
  ASSERT_EQ(p.settings.extra_authorize.size(), 2u);
  ASSERT_EQ(p.setups.size(), 2u);
  // Starting from a full copy of the source means that every difference an import makes must be
  // written out below. A field that import loses shows up as a mismatch without a check of its
  // own.
  Project want = source;
  want.id = p.id;
  want.name = "Acme \"ops\" caf\xC3\xA9 (2)";
  // Ids and times cannot be known in advance, so they are taken over from the result. The final
  // comparison says nothing about them; the ids have their own checks above.
  want.created_at = p.created_at;
  want.has_client_secret = false;
  want.has_private_key = false;
  for (std::size_t i = 0; i < 2; ++i) want.settings.extra_authorize[i].id = p.settings.extra_authorize[i].id;
  for (std::size_t i = 0; i < 2; ++i) {
    kx::Setup& s = want.setups[i];
    s.id = p.setups[i].id;
    s.created_at = p.setups[i].created_at;
    s.has_client_secret = false;
    s.has_private_key = false;
    s.next_run_number = 0;
  }
  const std::string& prompt_id = p.settings.extra_authorize[0].id;
  const std::string& locales_id = p.settings.extra_authorize[1].id;
  // The exported positions 1, 0, 1 become ids again through the new parameter list: ui_locales,
  // prompt, ui_locales.
  want.setups[0].overrides.extra_authorize.disabled = {locales_id, prompt_id, locales_id};
  want.setups[0].overrides.extra_authorize.added = {Param{"acr_values", "mfa", std::nullopt, false, std::nullopt}};
  EXPECT_EQ(p, want);

  // Appended, saved, and the same after reopening the directory.
  ASSERT_EQ(store.projects().size(), 2u);
  // What import returns must be the same record that the store now holds.
  EXPECT_EQ(store.projects()[1], p);
  ProjectStore reopened = dir.open();
  ASSERT_EQ(reopened.projects().size(), 2u);
  // Saving the import rewrites the file that holds both projects, so the source must come through
  // with its secret flags, run counter and unknown disabled id untouched.
  EXPECT_EQ(reopened.projects()[0], source);
  EXPECT_EQ(reopened.projects()[1], p);

  // Exporting the copy gives the same text but for the name.
  auto again = store.export_project(p.id);
  ASSERT_TRUE(again);
  std::string expected = *text;
  const std::string old_name = "\"name\": \"Acme \\\"ops\\\" caf\xC3\xA9\"";
  // The search includes the key and both quotes, and the setups have other names, so the project's
  // name is the one replaced. If the text were not found, replace would throw and the test would
  // fail there.
  expected.replace(expected.find(old_name), old_name.size(), "\"name\": \"Acme \\\"ops\\\" caf\xC3\xA9 (2)\"");
  EXPECT_EQ(*again, expected);

  // A third import takes the next free form; into another directory the name stays as it was.
  auto third = store.import_project(*text);
  ASSERT_TRUE(third);
  // The text still carries the plain name. That name and the one ending in (2) are both taken by
  // now, so (3) is the next free one.
  EXPECT_EQ(third->name, "Acme \"ops\" caf\xC3\xA9 (3)");
  DataDir other;
  ProjectStore elsewhere = other.open();
  auto fresh = elsewhere.import_project(*text);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->name, source.name);
}

TEST(Import, SetupsAreMadeAsNewSetupsWithExportedOverridesInPlaceOfTheirOwn) {
  // The name ends in U+3000, the ideographic space, so trimming has to know more than the ASCII
  // blanks.
  Export e = minimal_export("  Padded \xE3\x80\x80");
  e.project.settings.extra_authorize = params(1, "a");
  e.project.settings.extra_token = params(2, "t");
  // A name of blanks only is empty after trimming, and the setup is then named after the label of
  // its workflow.
  ExportedSetup blank{" \t", WorkflowId::jwt_bearer, false, {}};
  ExportedSetup first{"Twin", WorkflowId::client_credentials, true, {}};
  // Trimming comes before the check for a free name: this becomes "Twin", meets the setup before
  // it and is stored as "Twin (2)".
  ExportedSetup second{"  Twin ", WorkflowId::authorization_code, false, {}};
  // An authentication the workflow does not offer is taken as it is.
  second.overrides.client_auth = ClientAuth::private_key_jwt;
  // There is one shared authorize parameter, so only position 0 exists. 5, 1 and the largest
  // 64-bit value are dropped without an error, and both zeros stay, giving the same id twice.
  second.overrides.extra_authorize.disabled = {5, 0, 0, 1, UINT64_MAX};
  // Two shared token parameters make 0 and 1 valid. The 2 lies one past the end and is dropped,
  // which leaves the ids of t1 and t0 in that order.
  second.overrides.extra_token.disabled = {1, 2, 0};
  second.overrides.extra_token.added = params(50, "x");
  // Falls back to the same label as the first setup, so the label itself has to be made unique and
  // gets " (2)".
  ExportedSetup label_taken{"", WorkflowId::jwt_bearer, false, {}};
  e.project.setups = {blank, first, second, label_taken};
  DataDir dir;
  ProjectStore store = dir.open();
  auto imported = store.import_project(json::to_compact(e));
  ASSERT_TRUE(imported) << imported.error().message;
  const Project& p = *imported;
  EXPECT_EQ(p.name, "Padded");
  ASSERT_EQ(p.setups.size(), 4u);
  // Taken from the workflow and not written out, so rewording the label does not break this test.
  const std::string jwt_label(workflow_for(WorkflowId::jwt_bearer).label());
  EXPECT_EQ(p.setups[0].name, jwt_label);
  EXPECT_EQ(p.setups[1].name, "Twin");
  EXPECT_EQ(p.setups[2].name, "Twin (2)");
  EXPECT_EQ(p.setups[3].name, jwt_label + " (2)");
  for (std::size_t i = 0; i < 4; ++i) {
    // Builds what the application makes for a new setup of this name and workflow, so the run
    // counter is checked against new_setup and not against a fixed number. Only chosen fields are
    // compared; the overrides are checked separately below.
    const kx::Setup made = new_setup(trim(e.project.setups[i].name), e.project.setups[i].workflow, p.settings);
    EXPECT_EQ(p.setups[i].workflow, made.workflow) << i;
    EXPECT_EQ(p.setups[i].next_run_number, made.next_run_number) << i;
    EXPECT_EQ(p.setups[i].ignore_validation, e.project.setups[i].ignore_validation) << i;
  }
  // Whatever new_setup put into the overrides is gone.
  EXPECT_EQ(p.setups[0].overrides, ClientOverrides{});
  EXPECT_EQ(p.setups[1].overrides, ClientOverrides{});
  const ClientOverrides& o = p.setups[2].overrides;
  EXPECT_EQ(o.client_auth, ClientAuth::private_key_jwt);
  const auto& a = p.settings.extra_authorize;
  const auto& t = p.settings.extra_token;
  EXPECT_EQ(o.extra_authorize.disabled, (std::vector<std::string>{a[0].id, a[0].id}));
  EXPECT_EQ(o.extra_token.disabled, (std::vector<std::string>{t[1].id, t[0].id}));
  ASSERT_EQ(o.extra_token.added.size(), 50u);
  EXPECT_EQ(o.extra_token.added[49], (Param{"x49", "v49", std::nullopt, false, std::nullopt}));
  // One project, one authorize and two token parameters, and four setups, all with different ids.
  EXPECT_EQ(all_ids(p).size(), 1 + 3 + 4u);
}

TEST(Import, WithoutSetupsGivesTheDefaultSetup) {
  // An empty list and a missing member must behave alike. The piece goes in after the project's
  // name, and the two braces added below close the project and the whole export.
  for (const char* setups : {R"(, "setups": [])", ""}) {
    DataDir dir;
    ProjectStore store = dir.open();
    auto p = store.import_project(std::string(R"({"kestrelix": "project", "version": 2, "project": {"name": "N")") +
                                  setups + "}}");
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ(p->setups.size(), 1u);
    EXPECT_EQ(p->setups[0].name, "Authorization code");
    EXPECT_EQ(p->setups[0].workflow, WorkflowId::authorization_code);
    EXPECT_FALSE(p->setups[0].id.empty());
    EXPECT_NE(p->setups[0].id, p->id);
  }
}

TEST(Import, TakesNoIdsOrFlagsFromTheTextAndKeepsEverythingElseAsGiven) {
  // Members the records do not know are skipped at every level, even those that look like stored
  // fields: ids, secret flags, run counter, creation time. The repeated issuer is accepted because
  // discovered is a free map, while a repeated key in a record is refused. White space after the
  // document is accepted too.
  const std::string text = R"({
    "unknown": [1, {"deep": [null]}],
    "kestrelix": "project",
    "version": 2,
    "project": {
      "id": "pFromTextAAA", "has_client_secret": true, "created_at": 5,
      "name": "N",
      "discovery_url": "  not a url  ",
      "discovered": {"issuer": "a", "issuer": "b", "x": ""},
      "settings": {"extra_token": [{"id": "spFromTextAA", "name": " n ", "value": ""}],
                   "client_auth": "client_secret_basic"},
      "setups": [{"id": "sFromTextAAA", "next_run_number": 9, "has_private_key": true, "name": "S",
                  "overrides": {"extra_token": {"disabled": [0, 0]}}}]
    }
  }  )"
                           "\r\n\t";
  DataDir dir;
  ProjectStore store = dir.open();
  auto p = store.import_project(text);
  ASSERT_TRUE(p) << p.error().message;
  for (const auto& id : all_ids(*p)) EXPECT_EQ(id.find("FromText"), std::string::npos) << id;
  EXPECT_FALSE(p->has_client_secret);
  EXPECT_NE(p->created_at, 5);
  EXPECT_EQ(p->discovery_url, "  not a url  ");
  EXPECT_EQ(p->discovered, (Discovered{{"issuer", "b"}, {"x", ""}}));  // a repeated key keeps the later value
  EXPECT_EQ(p->settings.client_auth, ClientAuth::client_secret_basic);
  ASSERT_EQ(p->settings.extra_token.size(), 1u);
  EXPECT_EQ(p->settings.extra_token[0].name, " n ");  // parameter names are not trimmed
  ASSERT_EQ(p->setups.size(), 1u);
  EXPECT_EQ(p->setups[0].next_run_number, 0u);
  EXPECT_FALSE(p->setups[0].has_private_key);
  const std::string& tid = p->settings.extra_token[0].id;
  // Position 0 given twice yields the fresh id twice, not the id written in the text.
  EXPECT_EQ(p->setups[0].overrides.extra_token.disabled, (std::vector<std::string>{tid, tid}));
}

TEST(Import, NamesAreTrimmedAndCountedInCharacters) {
  struct Case {
    const char* what;
    std::string name;
    std::string stored;
  };
  // The four-byte case is 800 bytes long and still fits, so a limit on bytes would fail here. The
  // last case has 204 characters as given and 200 after trimming, so it passes only if trimming
  // comes before counting.
  const Case cases[] = {
      {"200 ASCII characters", std::string(200, 'a'), std::string(200, 'a')},
      {"200 two-byte characters", repeat("\xC3\xA9", 200), repeat("\xC3\xA9", 200)},
      {"200 four-byte characters", repeat("\xF0\x9F\x98\x80", 200), repeat("\xF0\x9F\x98\x80", 200)},
      {"200 characters inside spaces", " \xE3\x80\x80" + std::string(200, 'b') + "\n ", std::string(200, 'b')},
  };
  for (const auto& c : cases) {
    DataDir dir;
    ProjectStore store = dir.open();
    Export e = minimal_export(c.name);
    // The same name goes to the project and to a setup, so both are held to one rule.
    e.project.setups = {ExportedSetup{c.name, WorkflowId::authorization_code, false, {}}};
    auto p = store.import_project(json::to_compact(e));
    ASSERT_TRUE(p) << c.what << ": " << p.error().message;
    EXPECT_EQ(p->name, c.stored) << c.what;
    EXPECT_EQ(p->setups.at(0).name, c.stored) << c.what;
  }
}

TEST(Import, LimitsAcceptTheirBound) {
  Export e = minimal_export();
  // Each list has its own bound. Every setup here sees 50 shared and 50 added parameters of each
  // kind, and these are not summed.
  e.project.settings.extra_authorize = params(50);
  e.project.settings.extra_token = params(50);
  ExportedSetup s;
  s.overrides.extra_authorize.added = params(50);
  s.overrides.extra_token.added = params(50);
  e.project.setups.assign(100, s);
  // Position 3 exists among the 50 shared parameters, so all 10000 entries stay in the stored
  // list.
  e.project.setups[0].overrides.extra_authorize.disabled.assign(10000, 3);  // no bound on positions
  DataDir dir;
  ProjectStore store = dir.open();
  auto p = store.import_project(json::to_compact(e));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->setups.size(), 100u);
  // All the setups are nameless and take the label of the default workflow. The first gets it
  // plain and the second gets (2), so index 99 ends at (100).
  EXPECT_EQ(p->setups[99].name, "Authorization code (100)");
  EXPECT_EQ(p->setups[0].overrides.extra_authorize.disabled.size(), 10000u);
  EXPECT_EQ(p->setups[99].overrides.extra_token.added.size(), 50u);
  // One project, 50 parameters in each of the two shared lists, and 100 setups. Added parameters
  // do not count here.
  EXPECT_EQ(all_ids(*p).size(), 1 + 100 + 100u);
}

struct Refusal {
  const char* what;
  std::string text;
  std::string message;
};

// Starts from an export that would be accepted and writes it after one change. Going through the
// records keeps the JSON well formed, so texts that break the reading rules are spelled out by
// hand instead.
std::string with(const std::function<void(Export&)>& change) {
  Export e = minimal_export();
  change(e);
  return json::to_compact(e);
}

// The cases follow the order of the checks: reading, marker, version, project name, number of
// setups, shared lists, then setup by setup. Cases with two faults fix that order by expecting the
// message of the earlier check.
std::vector<Refusal> refusals() {
  const std::string too_long = "a name in this export is longer than 200 characters";
  const std::string params51 = "this export has 51 extra parameters in one list: at most 50 are read";
  // Leaves the outer object open, so each text that uses it brings the project object and one more
  // closing brace.
  const std::string ok_head = R"({"kestrelix": "project", "version": 2, "project": )";
  // The version 4294967298 is 2^32 + 2: cut down to 32 bits it would read as 2 and pass, so it has
  // to be refused while reading. The largest version that fits, 4294967295, is read and refused by
  // number instead.
  return {
      // Not an export by the reading rules.
      {"not JSON", "hello", kNotAnExport},
      {"empty text", "", kNotAnExport},
      {"trailing comma", R"({"kestrelix": "project", "version": 2, "project": {"name": "N"},})", kNotAnExport},
      {"repeated key", R"({"kestrelix": "project", "version": 2, "version": 2, "project": {"name": "N"}})",
       kNotAnExport},
      {"repeated key inside a parameter",
       ok_head + R"({"name": "N", "settings": {"extra_token": [{"name": "a", "name": "b"}]}}})", kNotAnExport},
      {"unknown workflow", ok_head + R"({"name": "N", "setups": [{"workflow": "implicit"}]}})", kNotAnExport},
      {"unknown provider", ok_head + R"({"name": "N", "provider": "saml"}})", kNotAnExport},
      {"version as text", R"({"kestrelix": "project", "version": "2", "project": {"name": "N"}})", kNotAnExport},
      {"version beyond u32", R"({"kestrelix": "project", "version": 4294967298, "project": {"name": "N"}})",
       kNotAnExport},
      {"byte-order mark", "\xEF\xBB\xBF" + with([](Export&) {}), kNotAnExport},
      {"trailing garbage", with([](Export&) {}) + " x", kNotAnExport},
      {"a second document", with([](Export&) {}) + "{}", kNotAnExport},
      {"not an object", "[]", kNotAnExport},  // the positional form with every value at its default
      {"empty object", "{}", kNotAnExport},
      {"null discovered", ok_head + R"({"name": "N", "discovered": null}})", kNotAnExport},
      {"discovered value not text", ok_head + R"({"name": "N", "discovered": {"a": 1}}})", kNotAnExport},
      {"null change list", ok_head + R"({"name": "N", "setups": [{"overrides": {"extra_token": null}}]}})",
       kNotAnExport},
      {"null switch", ok_head + R"({"name": "N", "setups": [{"ignore_validation": null}]}})", kNotAnExport},
      {"null name", ok_head + R"({"name": null}})", kNotAnExport},
      {"name not UTF-8", ok_head + "{\"name\": \"caf\xE9\"}}", kNotAnExport},
      {"name with a lone surrogate", ok_head + R"({"name": "\ud800"}})", kNotAnExport},
      {"negative position",
       ok_head + R"({"name": "N", "setups": [{"overrides": {"extra_token": {"disabled": [-1]}}}]}})", kNotAnExport},
      {"fractional position",
       ok_head + R"({"name": "N", "setups": [{"overrides": {"extra_token": {"disabled": [1.5]}}}]}})", kNotAnExport},
      {"too deep", ok_head + R"({"name": "N", "x": )" + std::string(200, '[') + std::string(200, ']') + "}}",
       kNotAnExport},
      // The marker.
      {"marker in another case", with([](Export& e) { e.kestrelix = "Project"; }), kNotAnExport},
      {"marker with a space", with([](Export& e) { e.kestrelix = "project "; }), kNotAnExport},
      {"marker with a leading space", with([](Export& e) { e.kestrelix = " project"; }), kNotAnExport},
      {"marker empty", with([](Export& e) { e.kestrelix = ""; }), kNotAnExport},
      // The version.
      {"marker alone", R"({"kestrelix": "project"})", "this export is version 0: this Kestrelix reads version 2"},
      {"version 1", with([](Export& e) { e.version = 1; }), "this export is version 1: this Kestrelix reads version 2"},
      {"version 3 with a blank name", with([](Export& e) {
         // Both the version and the name are wrong here. The version has to be reported, since the
         // content of another version is not judged.
         e.version = 3;
         e.project.name = " ";
       }),
       "this export is version 3: this Kestrelix reads version 2"},
      {"largest version", with([](Export& e) { e.version = 4294967295u; }),
       "this export is version 4294967295: this Kestrelix reads version 2"},
      // The project's name.
      {"no project", R"({"kestrelix": "project", "version": 2})", "a project needs a name"},
      {"blank name", with([](Export& e) { e.project.name = " \t\n\xE2\x80\xA8\xC2\xA0"; }), "a project needs a name"},
      {"201 characters", with([](Export& e) { e.project.name = std::string(201, 'a'); }), too_long},
      {"201 two-byte characters", with([](Export& e) { e.project.name = repeat("\xC3\xA9", 201); }), too_long},
      {"201 characters and 101 setups", with([](Export& e) {
         e.project.name = std::string(201, 'a');
         e.project.setups.resize(101);
       }),
       too_long},
      {"blank name and 101 setups", with([](Export& e) {
         e.project.name = "";
         e.project.setups.resize(101);
       }),
       "a project needs a name"},
      // Counts.
      {"101 setups", with([](Export& e) { e.project.setups.resize(101); }),
       "this export has 101 setups: at most 100 are read"},
      {"101 setups and 51 parameters", with([](Export& e) {
         // The number of setups is checked before the length of any parameter list.
         e.project.setups.resize(101);
         e.project.settings.extra_authorize = params(51);
       }),
       "this export has 101 setups: at most 100 are read"},
      {"51 shared authorize parameters", with([](Export& e) { e.project.settings.extra_authorize = params(51); }),
       params51},
      {"51 shared token parameters", with([](Export& e) { e.project.settings.extra_token = params(51); }), params51},
      {"authorize list first", with([](Export& e) {
         // The two lists have different lengths, so the number in the message tells which was
         // checked first.
         e.project.settings.extra_authorize = params(52);
         e.project.settings.extra_token = params(51);
       }),
       "this export has 52 extra parameters in one list: at most 50 are read"},
      {"shared lists before setups", with([](Export& e) {
         e.project.settings.extra_token = params(51);
         e.project.setups = {ExportedSetup{std::string(201, 's'), WorkflowId::authorization_code, false, {}}};
       }),
       params51},
      {"51 added authorize parameters", with([](Export& e) {
         // The long list sits in the second setup, so a check that looked at the first one alone
         // would let this text through.
         e.project.setups.resize(2);
         e.project.setups[1].overrides.extra_authorize.added = params(51);
       }),
       params51},
      {"51 added token parameters", with([](Export& e) {
         e.project.setups.resize(1);
         e.project.setups[0].overrides.extra_token.added = params(51);
       }),
       params51},
      {"setup name of 201 characters", with([](Export& e) {
         // The leading space is trimmed before counting, which leaves 201 characters of three
         // bytes each. The valid setup before it shows that later names are checked as well.
         e.project.setups = {ExportedSetup{"ok", WorkflowId::jwt_bearer, false, {}},
                             ExportedSetup{" " + repeat("\xE2\x82\xAC", 201), WorkflowId::jwt_bearer, false, {}}};
       }),
       too_long},
      {"setups in order", with([](Export& e) {
         // The first setup fails on its last list and the second on its name. Expecting the 53
         // shows that one setup is checked to the end before the next begins.
         e.project.setups.resize(2);
         e.project.setups[0].overrides.extra_token.added = params(53);
         e.project.setups[1].name = std::string(201, 'x');
       }),
       "this export has 53 extra parameters in one list: at most 50 are read"},
      {"setup's name before its lists", with([](Export& e) {
         e.project.setups.resize(1);
         e.project.setups[0].name = std::string(201, 'x');
         e.project.setups[0].overrides.extra_authorize.added = params(51);
       }),
       too_long},
  };
}

TEST(Import, RefusalsNameTheFirstFailedCheckAndChangeNothing) {
  DataDir dir({golden_source()});
  ProjectStore store = dir.open();
  const auto before = dir.snapshot();
  // A copy, so that later changes in the store could not alter what it is compared with.
  const std::vector<Project> projects_before = store.projects();
  for (const auto& r : refusals()) {
    // One store takes all the texts in turn, so anything a refused import left behind would show
    // in the comparison that follows it.
    auto result = store.import_project(r.text);
    ASSERT_FALSE(result) << r.what;
    EXPECT_EQ(result.error(), AppError(ErrorCode::InvalidInput, r.message)) << r.what;
    EXPECT_EQ(store.projects(), projects_before) << r.what;
  }
  EXPECT_EQ(dir.snapshot(), before);
}

TEST(Import, HostileTextsAreRefusedAndWriteNothing) {
  // Stops where the value of the name belongs, so each case supplies that value and then closes
  // both the project and the export.
  const std::string head = R"({"kestrelix": "project", "version": 2, "project": {"name": )";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  std::string many_setups = head + R"("N", "setups": [)";
  // The comma goes before every element but the first, which keeps the list valid JSON. The text
  // is therefore refused for its count of 100000 and not as unreadable.
  for (int i = 0; i < 100000; ++i) many_setups += i ? ",{}" : "{}";
  many_setups += "]}}";
  // A reader that recursed without a bound could run out of stack on the nested cases; here they
  // must end in an ordinary refusal. The NUL is added as a string of length 1, because a literal
  // would end at it and add nothing.
  const Case cases[] = {
      {"deep nesting", head + R"("N", "extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}}",
       kNotAnExport},
      {"deep nesting left open", head + R"("N", "extra": )" + std::string(1000000, '['), kNotAnExport},
      {"100000 setups", many_setups, "this export has 100000 setups: at most 100 are read"},
      {"a name of 1 MiB", head + "\"" + std::string(1 << 20, 'n') + "\"}}",
       "a name in this export is longer than 200 characters"},
      {"a byte-order mark", "\xEF\xBB\xBF" + head + "\"N\"}}", kNotAnExport},
      {"a NUL after the document", head + "\"N\"}}" + std::string(1, '\0'), kNotAnExport},
  };
  // Once over a directory without a projects file, once over one with a project.
  for (bool seeded : {false, true}) {
    DataDir dir(seeded ? std::vector<Project>{golden_source()} : std::vector<Project>{});
    ProjectStore store = dir.open();
    const auto before = dir.snapshot();
    for (const auto& c : cases) {
      auto result = store.import_project(c.text);
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), AppError(ErrorCode::InvalidInput, c.message)) << c.what;
      EXPECT_EQ(store.projects().size(), seeded ? 1u : 0u) << c.what;
      // Compared after each text, so a write is blamed on the case that caused it.
      EXPECT_EQ(dir.snapshot(), before) << c.what;
    }
    // A refused import must not create the projects file either: it exists afterwards only where
    // the test put one.
    EXPECT_EQ(fs::exists(dir.path() / "projects.json"), seeded);
  }
}

TEST(Import, FailedSaveKeepsTheProjectInMemoryForTheNextSave) {
  DataDir dir({golden_source()});
  ProjectStore store = dir.open();
  // A folder where the projects file belongs makes every replacement of it fail.
  fs::remove(dir.path() / "projects.json");
  // This works only because the file of the same name was removed first. The open store still
  // holds its project in memory and does not need the file for the import.
  fs::create_directory(dir.path() / "projects.json");
  auto failed = store.import_project(json::to_compact(minimal_export("Kept")));
  ASSERT_FALSE(failed);
  // The text itself is valid, so the code must tell a failed save apart from refused input.
  EXPECT_EQ(failed.error().code, ErrorCode::Failed);
  EXPECT_FALSE(failed.error().message.empty());
  // The import adds the project before it saves and does not take it back when saving fails. A
  // caller that gets this error therefore still has the project in the store.
  ASSERT_EQ(store.projects().size(), 2u);
  EXPECT_EQ(store.projects()[1].name, "Kept");

  fs::remove(dir.path() / "projects.json");
  auto next = store.import_project(json::to_compact(minimal_export("Kept")));
  ASSERT_TRUE(next) << next.error().message;
  // The name "Kept" already belongs to the project left by the failed save, so the same text now
  // arrives as the second of that name.
  EXPECT_EQ(next->name, "Kept (2)");
  ProjectStore reopened = dir.open();
  // The golden project, the one whose save failed and the new one: a save writes the whole list,
  // so the earlier import reaches the disk with the next success.
  ASSERT_EQ(reopened.projects().size(), 3u);
  EXPECT_EQ(reopened.projects()[1], store.projects()[1]);
  EXPECT_EQ(reopened.projects()[2], *next);
}

}  // namespace
}  // namespace kx
