#pragma once
// The seams of the test program (kestrelix_test_app), which the window tests and the benchmarks
// start in place of the shipped program: the same program, with these variables read.
//   KESTRELIX_TEST_REQUEST_LOG=FILE       every page-file request's URL is appended to FILE
//   KESTRELIX_TEST_CONSOLE=1              the page's console messages go to standard output
//   KESTRELIX_TEST_DIALOGS=DIR            the dialogs are answered instead of shown: each is
//                                         appended to DIR/asked as a JSON line; a file dialog
//                                         takes the next line of DIR/answers (a path, or null
//                                         for a cancel; none left is a cancel), a message
//                                         dialog's one button counts as pressed
//   KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND=1  the process exits (status 0) when the page's first
//                                         command arrives: the page has loaded and its script run
//   KESTRELIX_TEST_FOREIGN_ORIGIN=ORIGIN  navigation to ORIGIN is let through, so that a test
//                                         can show that its pages reach no command
#include <cstddef>
#include <optional>
#include <string>

#include "shell/seams.hpp"

namespace kx::test {

ShellSeams seams_from_environment();

// The dialog seam over DIR.
class DialogSeam : public DialogAnswers {
 public:
  explicit DialogSeam(std::string dir) : dir_(std::move(dir)) {}
  std::optional<std::string> file_dialog(const char* kind, const FileDialogRequest& request) override;
  void message_dialog(const MessageDialogRequest& request) override;

 private:
  std::string dir_;
  std::size_t taken_ = 0;
};

}  // namespace kx::test
