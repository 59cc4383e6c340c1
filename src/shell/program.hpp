#pragma once
// The program's start: `run` builds the application context on a thread of its own (8 MiB of
// stack), opens the shell and its window "main", builds the command layer over the shell's file
// dialogs, runs the setup hook (the command layer's start-up, then the window title) and the
// event loop until the window closes. Every failure before the loop ends the process with one
// line on the error stream and a non-zero status; nothing is flushed or closed at the end,
// since every change was saved when it was made.
#include <functional>
#include <memory>
#include <string_view>

#include "commands/router.hpp"
#include "commands/shell_port.hpp"
#include "util/result.hpp"

namespace kx {

// What the program puts behind the shell: the commands and their start-up.
class CommandLayer {
 public:
  virtual ~CommandLayer() = default;
  // Answers exactly once, on any thread.
  virtual void handle(std::string_view name, std::string_view args_json, const CallContext& context,
                      AnswerFn answer) = 0;
  // The data directory, the store, the application state and the profile sweep; the text of the
  // failure ends start-up. Runs on the main thread before any command is delivered.
  virtual TextStatus start_up() = 0;
};

using CommandLayerFactory = std::function<std::unique_ptr<CommandLayer>(FileDialogs& dialogs)>;

// The process's exit status; on a normal close the process ends inside.
int run(int argc, char** argv, const CommandLayerFactory& make_layer);

}  // namespace kx
