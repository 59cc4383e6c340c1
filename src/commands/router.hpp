#pragma once
// The command router: the only way from the page to the core. A call is a command name, the
// argument object as JSON text and an answer callback that takes exactly one answer. The router
// finds the command by its exact name, reads the arguments by key, runs the body and answers:
// the result as compact JSON, or a rejection (an AppError object, or a plain JSON string for the
// router's own argument errors). Synchronous commands run on the calling thread (the shell's
// main thread) and are answered before handle() returns; the asynchronous ones are moved into a
// task on the run time and answered from there, on one of its threads. The table it routes by is
// also given as data (command_shapes), so that the page's client can be held to it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/runtime.hpp"

namespace kx {

class AppState;
class FileDialogs;

// One answer of a call: ok with the result's JSON text, or a rejection whose JSON text is an
// AppError object ({"code","message"}) or a JSON string.
struct CommandAnswer {
  bool ok = false;
  std::string json;
};
using AnswerFn = std::function<void(CommandAnswer)>;

// What the shell supplies to the commands besides their JSON arguments.
struct CallContext {
  // The calling view is a window (toggle_devtools asks for one).
  bool from_window = true;
};

class CommandRouter {
 public:
  CommandRouter(Runtime& runtime, FileDialogs& dialogs);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Registers the application state once start-up has made it; calls before then that need the
  // state are refused with the router's own text.
  void set_state(std::shared_ptr<AppState> state);

  // Handles one call. False when the name is no command (the shell then answers the call itself);
  // true otherwise, whatever became of the call: answer is then called exactly once.
  bool handle(std::string_view name, std::string_view args_json, const CallContext& context, AnswerFn answer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A command as its callers see it: its name, whether it is answered from a task of the run time,
// and the keys of its JSON arguments in the order they are read (the state, the application
// handle and the calling window are supplied, not read, and have none).
struct CommandShape {
  std::string_view name;
  bool async = false;
  std::vector<std::string_view> keys;
};

// Every command of the router's table, in the table's order.
std::vector<CommandShape> command_shapes();

// The plain JSON string the shell answers for a name that is no command.
std::string unknown_command_answer(std::string_view name);

}  // namespace kx
