#include "shell/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commands/router.hpp"
#include "commands/startup.hpp"
#include "shell/context_thread.hpp"
#include "shell/shell.hpp"
#include "shell/start_messages.hpp"
#include "util/runtime.hpp"

namespace kx {
namespace {

bool has_argument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], wanted) == 0) return true;
  return false;
}

[[noreturn]] void exit_now(int status) {
  // Nothing waits for the run time's tasks; a browser still running is killed by the kernel
  // (its parent-death signal).
  std::fflush(nullptr);
  std::_Exit(status);
}

// Start-up ends before any window: what the store did meanwhile still reaches the user.
[[noreturn]] void exit_before_window(StoreOpening& opening, int status) {
  if (auto store = opening.wait(); store && !store->moved_aside().empty())
    std::fputs(moved_aside_line(store->moved_aside()).c_str(), stderr);
  exit_now(status);
}

}  // namespace

int run(int argc, char** argv, ShellSeams seams) {
  // First: the store's files are read while the context, the toolkit and the web view start.
  StoreOpening opening = StoreOpening::start();

  ShellOptions options;
  options.automation = has_argument(argc, argv, "--automation");
  options.color_scheme = color_scheme_setting();
  options.seams = std::move(seams);
  auto context = build_context_on_thread(build_app_context);
  if (!context) exit_before_window(opening, context.error());

  auto shell = Shell::create(*context, std::move(options), argc, argv);
  if (!shell) {
    std::fprintf(stderr, "kestrelix: %s\n", shell.error().c_str());
    exit_before_window(opening, 1);
  }
  // The command router behind the shell, over its file dialogs; the run time and the router
  // last until the process ends.
  Runtime runtime;
  CommandRouter router(runtime, (*shell)->dialogs());
  (*shell)->set_router(router);

  const std::string& label = context->window.label;
  std::vector<MovedAside> moved;
  std::shared_ptr<AppState> state;
  auto started = (*shell)->open([&](Shell& s) -> TextStatus {
    // The data directory, the store, the application state and the profile sweep; what the
    // store moved aside, or the text of the failure that ends start-up.
    auto up = kx::start_up(router, opening);
    if (!up) return fail(std::move(up.error().message));
    moved = std::move(up->moved_aside);
    state = up->state;
    if (s.has_window(label)) KX_TRY(s.set_window_title(label, context->package.product_name));
    return {};
  });
  if (!started) {
    if (!moved.empty()) std::fputs(moved_aside_line(moved).c_str(), stderr);
    std::fputs(start_up_failure_line(started.error()).c_str(), stderr);
    std::fflush(stderr);
    (*shell)->show_start_up_failure(start_up_failure_dialog(started.error()));
    exit_now(1);
  }
  if (!moved.empty()) {
    std::fputs(moved_aside_line(moved).c_str(), stderr);
    std::fflush(stderr);
    (*shell)->show_notice(moved_aside_dialog(moved));
  }
  (*shell)->run();
  // The window is gone: the browser step still open ends with the program.
  if (state) shut_down(*state);
  exit_now(0);
}

}  // namespace kx
