#pragma once
// What the environment may change in the shell. One product switch, KESTRELIX_COLOR_SCHEME
// ("light" or "dark"), forces the page's colour scheme at start, for screenshots of either
// theme. The others are seams for the tests and the start-up benchmark only: each is off unless
// its variable is set, and none changes what a user's window does.
//   KESTRELIX_TEST_REQUEST_LOG=FILE       every page-file request's URL is appended to FILE
//   KESTRELIX_TEST_CONSOLE=1              the page's console messages go to standard output
//   KESTRELIX_TEST_DIALOGS=DIR            file dialogs are answered from DIR/answers (one JSON
//                                         line each: a path, or null for a cancel) and each
//                                         request is appended to DIR/asked as a JSON line
//   KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND=1  the process exits (status 0) when the page's first
//                                         command arrives: the page has loaded and its script run
//   KESTRELIX_TEST_FOREIGN_ORIGIN=ORIGIN  navigation to ORIGIN is let through, so that a test
//                                         can show that its pages reach no command
#include <optional>
#include <string>

#include "commands/shell_port.hpp"

namespace kx {

enum class ColorScheme { system, light, dark };

struct ShellSeams {
  ColorScheme color_scheme = ColorScheme::system;
  std::string request_log;
  bool console_to_stdout = false;
  std::string dialogs_dir;
  bool exit_on_first_command = false;
  std::string foreign_origin;

  static ShellSeams from_environment();
};

// The dialog seam: the next answer of DIR/answers (none left counts as a cancel), after the
// request has been appended to DIR/asked.
class DialogSeam {
 public:
  explicit DialogSeam(std::string dir) : dir_(std::move(dir)) {}
  std::optional<std::string> answer(const char* kind, const FileDialogRequest& request);

 private:
  std::string dir_;
  std::size_t taken_ = 0;
};

}  // namespace kx
