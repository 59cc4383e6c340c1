// The real shell with a stand-in command layer, for the window tests while the command router
// is not part of the core. Its start-up is the real one but for the profile sweep (data
// directory and store); its commands answer as the router does for the calls the tests make:
//   set_keep_cookie_values {keep: bool}  null; a keep that is no bool is an argument error
//   app_info {}                          name, version and identifier
//   rename_project {id, name}            not_found "no project with id {id}" for every id
//   export_project_to_file {id}          async: a save dialog, then the file written, or null
//   import_project_from_file {}          async: an open dialog, then the file's text, or null
// Every other name is no command.
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/app_error.hpp"
#include "shell/program.hpp"
#include "store/data_dir.hpp"
#include "store/project_store.hpp"
#include "util/product.hpp"

namespace {

using nlohmann::json;

std::string argument_error(std::string_view key, std::string_view command, std::string_view why) {
  return json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why)).dump();
}

class FakeLayer : public kx::CommandLayer {
 public:
  explicit FakeLayer(kx::FileDialogs& dialogs) : dialogs_(dialogs) {}

  void handle(std::string_view name, std::string_view args_text, const kx::CallContext&, kx::AnswerFn answer) override {
    json args = json::parse(args_text, nullptr, false);
    if (name == "set_keep_cookie_values") {
      if (!args.contains("keep") || !args["keep"].is_boolean())
        return answer({false, argument_error("keep", name, "expected a boolean")});
      return answer({true, "null"});
    }
    if (name == "app_info") {
      return answer({true, json{{"name", kx::kProductName}, {"version", kx::kProductVersion},
                                {"identifier", kx::kAppIdentifier}, {"data_dir", data_dir_}, {"debug_build", false}}
                               .dump()});
    }
    if (name == "rename_project") {
      if (!args.contains("id") || !args["id"].is_string())
        return answer({false, argument_error("id", name, "expected a string")});
      return answer({false, kx::AppError(kx::ErrorCode::NotFound, "no project with id " + args["id"].get<std::string>())
                                .to_json()});
    }
    if (name == "export_project_to_file" || name == "import_project_from_file") {
      // On a thread of its own, as an async command runs on the run time: it waits for the dialog
      // holding nothing, and answers from there.
      bool save = name == "export_project_to_file";
      std::string id = args.value("id", std::string());
      std::thread([this, save, id, answer = std::move(answer)] {
        std::promise<std::optional<std::string>> chosen;
        auto done = [&chosen](std::optional<std::string> path) { chosen.set_value(std::move(path)); };
        kx::FileDialogRequest request{save ? "Export project" : "Import project", {"Kestrelix project", {"json"}},
                                      save ? id + ".kestrelix.json" : ""};
        if (save) dialogs_.save_file(request, done);
        else dialogs_.open_file(request, done);
        std::optional<std::string> path = chosen.get_future().get();
        if (!path) return answer({true, "null"});
        if (save) {
          std::ofstream(*path) << json{{"kestrelix", "project"}, {"version", 2}, {"id", id}}.dump();
          return answer({true, json(*path).dump()});
        }
        std::ifstream in(*path);
        std::ostringstream text;
        text << in.rdbuf();
        answer({true, json(text.str()).dump()});
      }).detach();
      return;
    }
    answer({false, json(fmt::format("command {} not found", name)).dump()});
  }

  kx::TextStatus start_up() override {
    auto dir = kx::ensure_data_dir();
    if (!dir) return kx::fail(dir.error().message);
    auto store = kx::ProjectStore::open(*dir);
    if (!store) return kx::fail(store.error().message);
    data_dir_ = dir->string();
    store_ = std::make_unique<kx::ProjectStore>(std::move(*store));
    return {};
  }

 private:
  kx::FileDialogs& dialogs_;
  std::unique_ptr<kx::ProjectStore> store_;
  std::string data_dir_;
};

}  // namespace

int main(int argc, char** argv) {
  return kx::run(argc, argv, [](kx::FileDialogs& dialogs) { return std::make_unique<FakeLayer>(dialogs); });
}
