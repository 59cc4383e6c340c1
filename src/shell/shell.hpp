#pragma once
// The desktop shell: one GTK 3 window "main" with a WebKitGTK web view that shows the embedded
// page under our own origin. It serves the page files, refuses every navigation and new window
// outside the origin, carries the page's command calls to the command router and their answers
// back (a name the router does not know it answers itself), and offers the native file and
// message dialogs. Everything here runs on the GTK main thread, except the answers and dialog
// requests that other threads hand over through on_main_thread().
//
// This header has no GTK in it, so that the program's start-up is written without it.
#include <functional>
#include <memory>
#include <string_view>

#include "commands/router.hpp"
#include "commands/shell_port.hpp"
#include "shell/app_context.hpp"
#include "shell/seams.hpp"
#include "util/result.hpp"

namespace kx {

struct ShellOptions {
  // WebKitWebDriver drives the window (the --automation argument): the web view is created as
  // one controlled by automation and handed to the driver's session.
  bool automation = false;
  // The product setting KESTRELIX_COLOR_SCHEME, read by the program.
  ColorScheme color_scheme = ColorScheme::system;
  // The tests' seams; the shipped program leaves them off.
  ShellSeams seams;
};

class Shell;
// Runs once, when window "main" exists and before any command is delivered; an error ends
// start-up.
using SetupHook = std::function<TextStatus(Shell&)>;

class Shell {
 public:
  // Opens the display; fails with one line of text when there is none.
  static TextResult<std::unique_ptr<Shell>> create(const AppContext& context, ShellOptions options, int& argc,
                                                   char**& argv);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The native file dialogs; they may be asked from any thread.
  FileDialogs& dialogs();
  // The router the page's calls go to from now on; it outlives the shell. Until it is set, a call
  // is refused as made while the program starts.
  void set_router(CommandRouter& router);

  // Creates window "main" from the context with the shell's default title, starts loading the
  // page, then runs the setup hook once.
  TextStatus open(const SetupHook& setup);

  bool has_window(std::string_view label) const;
  TextStatus set_window_title(std::string_view label, std::string_view title);

  // A notice over window "main" (a dialog of its own when there is none); returns at once.
  void show_notice(const MessageDialogRequest& request);
  // The failure that ends start-up: window "main" loses its page, and the dialog is shown over
  // it and waited for until it is answered or closed, or the window goes. Before the event loop
  // runs.
  void show_start_up_failure(const MessageDialogRequest& request);

  // Runs the event loop until the window closes; SIGTERM, SIGINT and SIGHUP close it.
  void run();

  // The GTK side, reached by the GTK callbacks.
  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
