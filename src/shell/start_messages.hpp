#pragma once
// What the program tells its user about its start, on the error stream and in a native dialog:
// a start-up that ends the program, and a workspace that this version could not read and moved
// aside. Each is one message (a line in the program's lower-case style, written to the error
// stream after "kestrelix: ") and a dialog whose sentence says what happened, with the message or
// the moves as its detail. No GTK here: the texts are tested without a window.
#include <string>
#include <string_view>
#include <vector>

#include "shell/seams.hpp"
#include "store/project_store.hpp"

namespace kx {

// "kestrelix: start-up failed: {message}", with its line break.
std::string start_up_failure_line(std::string_view message);
MessageDialogRequest start_up_failure_dialog(std::string_view message);

// One line naming every move, ending in "Kestrelix started with an empty workspace".
std::string moved_aside_message(const std::vector<MovedAside>& moved);
// "kestrelix: " and the message, with its line break.
std::string moved_aside_line(const std::vector<MovedAside>& moved);
MessageDialogRequest moved_aside_dialog(const std::vector<MovedAside>& moved);

}  // namespace kx
