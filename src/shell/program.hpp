#pragma once
// The program's start. `run` first starts opening the store on a thread of its own, then builds
// the application context on another (8 MiB of stack) and waits for that one, opens the shell
// and its window "main", puts the command router behind it over the shell's file dialogs, and
// runs the setup hook: the start-up (which waits for the store there), then the window title,
// then the notice of a workspace moved aside when the store moved one. Then the event loop, until
// the window closes (by its user, or on SIGTERM, SIGINT or SIGHUP), and the shut-down of the
// browser steps still open (at most 3 s). The page's calls go from the shell to the router
// directly.
//
// Every failure before the loop ends the process with a non-zero status after one line on the
// error stream; a failure of start-up (the data directory, the store, the threads it needs)
// shows the same text in a native error dialog as well, and ends the process once that dialog
// has been answered or closed. Nothing else is flushed or closed at the end, since every change
// was saved when it was made.
#include "shell/seams.hpp"

namespace kx {

// The process's exit status; on a normal close the process ends inside. The shipped program
// passes no seams.
int run(int argc, char** argv, ShellSeams seams);

}  // namespace kx
