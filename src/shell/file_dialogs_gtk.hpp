#pragma once
// The native file dialogs of the command layer's FileDialogs, as GtkFileChooserNative on the
// GTK main thread. A request may come from any thread: it is handed to the main thread, shows
// its dialog without blocking the loop, and calls its done function there once the user has
// answered. The command that asked waits for done holding no lock. With the dialog seam the
// dialog is built the same way but answered by the seam instead of being shown.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/shell_port.hpp"
#include "shell/seams.hpp"

namespace kx {

class NativeFileDialogs : public FileDialogs {
 public:
  // answers: the dialog seam, or none for dialogs that are shown.
  explicit NativeFileDialogs(std::shared_ptr<DialogAnswers> answers) : answers_(std::move(answers)) {}
  // The window the dialogs belong to; main thread only.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void save_file(FileDialogRequest request, DialogDone done) override;
  void open_file(FileDialogRequest request, DialogDone done) override;

 private:
  void show(GtkFileChooserAction action, FileDialogRequest request, DialogDone done);

  GtkWindow* parent_ = nullptr;
  std::shared_ptr<DialogAnswers> answers_;  // asked on the main thread only
};

}  // namespace kx
