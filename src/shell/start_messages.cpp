/*
 * Builds start-up texts purely from the arguments, with no shared state, so calls may come in any
 * order. The error-stream line for moved files wraps the one-line message, while the dialog words
 * the same moves itself, so a change of wording has to be made in both.
 */
#include "shell/start_messages.hpp"

#include <fmt/format.h>

#include "util/path_text.hpp"

namespace kx {

std::string start_up_failure_line(std::string_view message) {
  return fmt::format("kestrelix: start-up failed: {}\n", message);
}

MessageDialogRequest start_up_failure_dialog(std::string_view message) {
  return {MessageKind::error, "Kestrelix could not start.", std::string(message)};
}

std::string moved_aside_message(const std::vector<MovedAside>& moved) {
  std::string moves;
  for (std::size_t i = 0; i < moved.size(); ++i) {
    // The separator goes before each move but the first: three read "a to b, c to d and e to f",
    // two get only " and ".
    if (i > 0) moves += i + 1 == moved.size() ? " and " : ", ";
    moves += fmt::format("{} to {}", path_text(moved[i].from), path_text(moved[i].to));
  }
  return fmt::format("the projects file could not be read by this version: moved {}; Kestrelix started with an "
                     "empty workspace",
                     moves);
}

std::string moved_aside_line(const std::vector<MovedAside>& moved) {
  return fmt::format("kestrelix: {}\n", moved_aside_message(moved));
}

MessageDialogRequest moved_aside_dialog(const std::vector<MovedAside>& moved) {
  std::string detail =
      "The projects file could not be read by this version of Kestrelix. Nothing was deleted: the files were moved "
      "aside.\n";
  // The leading break follows the one ending the text above, leaving a blank line before the first
  // move and none trailing.
  for (const MovedAside& m : moved) detail += fmt::format("\n{} was moved to {}.", path_text(m.from), path_text(m.to));
  return {MessageKind::notice, "Kestrelix started with an empty workspace.", std::move(detail)};
}

}  // namespace kx
