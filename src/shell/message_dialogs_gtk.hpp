#pragma once
// The shell's native message dialogs (GtkMessageDialog), on the GTK main thread: a notice shown
// over the window without waiting, which its button or the window's end closes; and an error that
// is waited for, in a loop of its own, before the program ends. Their texts can be selected and
// copied (they name files). With the dialog seam each is built the same way but handed to the seam
// instead of being shown.
#include <gtk/gtk.h>

#include <memory>

#include "shell/seams.hpp"

namespace kx {

class NativeMessageDialogs {
 public:
  explicit NativeMessageDialogs(std::shared_ptr<DialogAnswers> answers) : answers_(std::move(answers)) {}

  // Over parent (none: a dialog of its own), modal; returns at once.
  void show(GtkWindow* parent, const MessageDialogRequest& request);
  // Returns once the dialog was answered or closed, whatever ended it. Not from inside a handler
  // that the event loop would need to run meanwhile.
  void show_and_wait(GtkWindow* parent, const MessageDialogRequest& request);

 private:
  GtkWidget* build(GtkWindow* parent, const MessageDialogRequest& request) const;

  std::shared_ptr<DialogAnswers> answers_;
};

}  // namespace kx
