#include "shell/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/context_thread.hpp"
#include "shell/shell.hpp"

namespace kx {
namespace {

ShellOptions options_from(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  return options;
}

}  // namespace

int run(int argc, char** argv, const CommandLayerFactory& make_layer) {
  const ShellOptions options = options_from(argc, argv);
  auto context = build_context_on_thread(build_app_context);
  if (!context) return context.error();

  auto shell = Shell::create(*context, options, argc, argv);
  if (!shell) {
    std::fprintf(stderr, "kestrelix: %s\n", shell.error().c_str());
    return 1;
  }
  std::unique_ptr<CommandLayer> layer = make_layer((*shell)->dialogs());
  (*shell)->set_command_handler(
      [&layer](std::string_view name, std::string_view args, const CallContext& call, AnswerFn answer) {
        layer->handle(name, args, call, std::move(answer));
      });

  const std::string& label = context->window.label;
  auto started = (*shell)->open([&](Shell& s) -> TextStatus {
    KX_TRY(layer->start_up());
    if (s.has_window(label)) KX_TRY(s.set_window_title(label, context->package.product_name));
    return {};
  });
  if (!started) {
    std::fprintf(stderr, "kestrelix: start-up failed: %s\n", started.error().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  (*shell)->run();
  // Browser steps still open are left as they are, and nothing waits for the run time's tasks.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kx
