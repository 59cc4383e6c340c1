// The process entry of Kestrelix: run the program with the command router behind the shell.
#include <memory>
#include <system_error>
#include <thread>

#include "app/state.hpp"
#include "browser/discovery.hpp"
#include "commands/router.hpp"
#include "shell/program.hpp"
#include "store/data_dir.hpp"
#include "store/project_store.hpp"
#include "util/runtime.hpp"

namespace {

class RouterLayer : public kx::CommandLayer {
 public:
  explicit RouterLayer(kx::FileDialogs& dialogs) : router_(runtime_, dialogs) {}

  void handle(std::string_view name, std::string_view args, const kx::CallContext& context,
              kx::AnswerFn answer) override {
    // The router gives the answer channel back untouched when the name is no command.
    auto shared = std::make_shared<kx::AnswerFn>(std::move(answer));
    if (!router_.handle(name, args, context, [shared](kx::CommandAnswer a) { (*shared)(std::move(a)); }))
      (*shared)(kx::CommandAnswer{false, kx::unknown_command_answer(name)});
  }

  kx::TextStatus start_up() override {
    auto dir = kx::ensure_data_dir();
    if (!dir) return kx::fail(dir.error().message);
    auto store = kx::ProjectStore::open(*dir);
    if (!store) return kx::fail(store.error().message);
    router_.set_state(std::make_shared<kx::AppState>(std::move(*store)));
    try {
      std::thread(kx::profile_sweep_thread).detach();
    } catch (const std::system_error& e) {
      return kx::fail(std::string("the profile sweep thread cannot be started: ") + e.what());
    }
    return {};
  }

 private:
  kx::Runtime runtime_;
  kx::CommandRouter router_;
};

}  // namespace

int main(int argc, char** argv) {
  return kx::run(argc, argv, [](kx::FileDialogs& dialogs) { return std::make_unique<RouterLayer>(dialogs); });
}
