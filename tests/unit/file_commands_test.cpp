// Export to and import from files through the router, with the file dialogs answered by a fake:
// what the dialogs are asked, a cancel, and the files an import must refuse without hanging or
// writing anything (a FIFO, a device, a folder, a file over the limit, one that is not UTF-8, and
// one whose content outgrows the size its metadata gives).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "commands/file_commands.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::app_error_json;
using test::json_string;

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Json p = h.ok("create_project", {{"name", "My Project"}});
    project_id = p["id"];
  }
  std::string export_text() { return h.ok("export_project", {{"id", project_id}}).get<std::string>(); }
  test::CommandHarness::Answer export_to_file() {
    return h.call("export_project_to_file", Json{{"id", project_id}}.dump());
  }
  test::CommandHarness::Answer import_from(const std::string& path) {
    h.dialogs().will_choose(path);
    return h.call("import_project_from_file", "{}");
  }

  test::TempDir dir{"kx-files-"};
  test::TempDir files{"kx-chosen-"};
  test::CommandHarness h{dir.path()};
  std::string project_id;
};

TEST_F(FileCommands, ExportAsksForAFileNamedAfterTheProjectAndWritesTheExportThere) {
  std::string target = (files / "chosen.json").string();
  test::spit(target, "an older file");
  h.dialogs().will_choose(target);
  auto a = export_to_file();
  EXPECT_EQ(a.json, json_string("chosen.json"));
  EXPECT_EQ(test::slurp(target), export_text());

  auto asked = h.dialogs().asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].request.title, "Export project");
  EXPECT_EQ(asked[0].request.filter.name, "Kestrelix project");
  EXPECT_EQ(asked[0].request.filter.extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(asked[0].request.proposed_name, "My Project.kestrelix.json");
}

TEST_F(FileCommands, ACancelledOrFailedExportWritesNothing) {
  h.dialogs().will_choose(std::nullopt);
  EXPECT_EQ(export_to_file().json, "null");
  EXPECT_TRUE(test::files_under(files.path()).empty());

  // A folder that cannot be made: the atomic write's own text, and no file.
  test::spit(files / "plain", "x");
  h.dialogs().will_choose((files / "plain" / "sub" / "e.json").string());
  std::string failed = export_to_file().json;
  EXPECT_TRUE(failed.starts_with(R"({"code":"failed","message":"could not )")) << failed;
  EXPECT_EQ(test::files_under(files.path()), std::vector<std::string>{"plain"});

  // A dialog that goes without answering.
  h.dialogs().will_vanish();
  EXPECT_EQ(export_to_file().json, app_error_json(ErrorCode::Failed, "the file dialog ended without an answer"));

  // A project that names nothing opens no dialog.
  std::size_t shown = h.dialogs().asked().size();
  EXPECT_EQ(h.call("export_project_to_file", R"({"id":"nope"})").json,
            app_error_json(ErrorCode::NotFound, "no project with id nope"));
  EXPECT_EQ(h.dialogs().asked().size(), shown);
}

TEST_F(FileCommands, TheExportTakenBeforeTheDialogIsWrittenWhateverHappensMeanwhile) {
  std::string before = export_text();
  auto pending = h.start("export_project_to_file", Json{{"id", project_id}}.dump());
  ASSERT_TRUE(h.dialogs().wait_shown(1));
  // Other commands run while the dialog is open; none of them waits for it.
  EXPECT_EQ(h.ok("rename_project", {{"id", project_id}, {"name", "Renamed"}})["name"], "Renamed");
  EXPECT_EQ(h.call("delete_project", Json{{"id", project_id}}.dump()).json, "null");
  h.dialogs().answer_open_dialog((files / "late.json").string());
  EXPECT_EQ(pending.get().json, json_string("late.json"));
  EXPECT_EQ(test::slurp(files / "late.json"), before);
}

TEST_F(FileCommands, ImportReadsAnExportFileAsANewProjectEachTime) {
  std::string path = (files / "acme.kestrelix.json").string();
  test::spit(path, export_text());
  auto first = import_from(path);
  ASSERT_TRUE(first.ok) << first.json;
  Json one = Json::parse(first.json);
  EXPECT_EQ(one["name"], "My Project (2)");
  EXPECT_FALSE(one["has_client_secret"]);
  EXPECT_FALSE(one["has_private_key"]);
  Json two = Json::parse(import_from(path).json);
  EXPECT_EQ(two["name"], "My Project (3)");
  EXPECT_NE(one["id"], two["id"]);
  EXPECT_EQ(h.ok("list_projects").size(), 3u);

  auto asked = h.dialogs().asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].save);
  EXPECT_EQ(asked[0].request.title, "Import project");
  EXPECT_EQ(asked[0].request.filter.name, "Kestrelix project");
  EXPECT_EQ(asked[0].request.filter.extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(asked[0].request.proposed_name, "");

  h.dialogs().will_choose(std::nullopt);
  EXPECT_EQ(h.call("import_project_from_file", "{}").json, "null");
  EXPECT_EQ(h.ok("list_projects").size(), 3u);
}

// Each import that must be refused, with its text; none adds anything or writes a file.
TEST_F(FileCommands, ImportRefusesWhatIsNoExportFileWithoutHangingOrWriting) {
  std::string fifo = (files / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text = export_text();
  // Padded with white space to exactly the limit, and one byte more.
  std::string at_limit = text + std::string(commands::kImportLimit - text.size(), ' ');
  test::spit(files / "at-limit.json", at_limit);
  test::spit(files / "over-limit.json", at_limit + " ");
  test::spit(files / "latin1.json", "{\"kestrelix\": \"caf\xE9\"}");
  test::spit(files / "not-export.json", R"({"kestrelix":"run"})");

  struct Case {
    std::string path;
    std::string answer;
  };
  const Case cases[] = {
      {fifo, app_error_json(ErrorCode::InvalidInput, fmt::format("{} is not a regular file", fifo))},
      {"/dev/zero", app_error_json(ErrorCode::InvalidInput, "/dev/zero is not a regular file")},
      {files.path().string(),
       app_error_json(ErrorCode::InvalidInput, fmt::format("{} is not a regular file", files.path().string()))},
      {(files / "over-limit.json").string(),
       app_error_json(ErrorCode::InvalidInput, "this file is 1048577 bytes: an export is at most 1048576")},
      {(files / "latin1.json").string(), app_error_json(ErrorCode::InvalidInput, "this file is not UTF-8 text")},
      {(files / "not-export.json").string(),
       app_error_json(ErrorCode::InvalidInput, "this file is not a Kestrelix project export")},
      {(files / "missing.json").string(), app_error_json(ErrorCode::Failed, "No such file or directory")},
      // Its metadata can be read, the file not (mode 0200, for root too): a file that cannot be read.
      {"/proc/sys/vm/drop_caches", app_error_json(ErrorCode::InvalidInput, "Permission denied")},
  };
  std::string before = test::slurp(dir / "projects.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(import_from(c.path).json, c.answer);
    EXPECT_EQ(test::slurp(dir / "projects.json"), before);
  }
  EXPECT_EQ(h.ok("list_projects").size(), 1u);

  // Exactly the limit is read.
  auto read = import_from((files / "at-limit.json").string());
  EXPECT_TRUE(read.ok) << read.json;
}

// A regular file whose size in its metadata says nothing of its content: /proc/self/maps gives 0,
// and with enough mappings it holds more than an export may. The read stops one byte past the
// limit, as it would for a file that grows while it is read.
TEST_F(FileCommands, ImportStopsReadingOneBytePastTheLimit) {
  const std::size_t pages = 40'000;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* area = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // Neighbours with different protections stay separate lines of the maps file.
  for (std::size_t i = 0; i < pages; i += 2) ::mprotect(static_cast<char*>(area) + i * page, page, PROT_READ);
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/maps", &st), 0);
  EXPECT_EQ(st.st_size, 0);
  std::string before = test::slurp(dir / "projects.json");

  EXPECT_EQ(import_from("/proc/self/maps").json,
            app_error_json(ErrorCode::InvalidInput, "this file is 1048577 bytes: an export is at most 1048576"));
  ::munmap(area, pages * page);
  EXPECT_EQ(test::slurp(dir / "projects.json"), before);
}

}  // namespace
}  // namespace kx
