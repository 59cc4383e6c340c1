#pragma once
// What the command layer needs of the desktop shell, as a plain interface with no GTK in it:
// the native file dialogs and the facts about the calling view. The shell implements it; the
// tests supply their own (a chosen path or a cancel).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct DialogFilter {
  std::string name;                     // e.g. "Kestrelix project"
  std::vector<std::string> extensions;  // without the dot, e.g. {"json"}
};

struct FileDialogRequest {
  std::string title;
  DialogFilter filter;
  std::string proposed_name;  // save dialogs only; empty for an open dialog
};

// The chosen path, or none when the user cancelled.
using DialogDone = std::function<void(std::optional<std::string>)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Each call shows one dialog and calls done exactly once, on any thread. The caller waits for
  // done holding no lock.
  virtual void save_file(FileDialogRequest request, DialogDone done) = 0;
  virtual void open_file(FileDialogRequest request, DialogDone done) = 0;
};

// The application handle that the commands asking for "app" receive: the shell's dialogs.
struct AppHandle {
  FileDialogs& dialogs;
};

// Given to the command that asks for the calling window; only calls from a window have one.
struct CallingWindow {};

}  // namespace kx
