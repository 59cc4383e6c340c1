// The process entry of Kestrelix: run the program with the command router behind the shell.
#include <memory>

#include "commands/router.hpp"
#include "commands/startup.hpp"
#include "shell/program.hpp"
#include "util/runtime.hpp"

namespace {

class RouterLayer : public kx::CommandLayer {
 public:
  explicit RouterLayer(kx::FileDialogs& dialogs) : router_(runtime_, dialogs) {}

  void handle(std::string_view name, std::string_view args, const kx::CallContext& context,
              kx::AnswerFn answer) override {
    // The router drops the answer channel of a name that is no command; the shell answers that.
    auto shared = std::make_shared<kx::AnswerFn>(std::move(answer));
    if (!router_.handle(name, args, context, [shared](kx::CommandAnswer a) { (*shared)(std::move(a)); }))
      (*shared)(kx::CommandAnswer{false, kx::unknown_command_answer(name)});
  }

  kx::TextStatus start_up() override {
    auto state = kx::start_up(router_);
    if (!state) return kx::fail(state.error().message);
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
