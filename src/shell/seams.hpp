#pragma once
// What may change the shell from outside. One product setting, KESTRELIX_COLOR_SCHEME ("light"
// or "dark"), forces the page's colour scheme at start, for screenshots of either theme.
//
// The rest are seams for the tests and the benchmarks, handed to the shell as a value. The
// shipped program passes none (every seam off) and reads no variable for them; only the test
// program (tests/window_app) fills them in, from variables of its own. None changes what a
// user's window does.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/shell_port.hpp"

namespace kx {

enum class ColorScheme { system, light, dark };

// KESTRELIX_COLOR_SCHEME as the program reads it: any other value follows the desktop.
ColorScheme color_scheme_setting();

// A native message dialog of the shell: a sentence that says what happened, and its detail.
enum class MessageKind { notice, error };
struct MessageDialogRequest {
  MessageKind kind = MessageKind::notice;
  std::string text;    // the dialog's primary text, a whole sentence
  std::string detail;  // the secondary text
  bool operator==(const MessageDialogRequest&) const = default;
};

// Answers the native dialogs in place of a user: each dialog is built as it would be shown, then
// handed here instead of being shown. Main thread only.
class DialogAnswers {
 public:
  virtual ~DialogAnswers() = default;
  // kind is "save" or "open"; the chosen path, or none for a cancel.
  virtual std::optional<std::string> file_dialog(const char* kind, const FileDialogRequest& request) = 0;
  // The dialog has one button; it counts as pressed when this returns.
  virtual void message_dialog(const MessageDialogRequest& request) = 0;
};

struct ShellSeams {
  // Told every page-file request's URL, on the main thread.
  std::function<void(std::string_view url)> page_requested;
  // The page's console messages go to standard output.
  bool console_to_stdout = false;
  // The dialogs are answered here instead of being shown.
  std::shared_ptr<DialogAnswers> dialogs;
  // The process exits (status 0) when the page's first command arrives: the page has loaded and
  // its script has run.
  bool exit_on_first_command = false;
  // Navigation to this origin is let through, so that a test can show that its pages reach no
  // command.
  std::string foreign_origin;
};

}  // namespace kx
