/*
 * Builds modal message boxes and either returns at once after showing them or runs a nested main
 * loop until the box is gone. Both ways share one builder, which makes any response destroy the
 * dialog. The waiting way listens for that destruction rather than for the response, so a parent
 * that takes the dialog down also ends the wait.
 */
#include "shell/message_dialogs_gtk.hpp"

#include "util/product.hpp"

namespace kx {
namespace {

// Walks the widget tree: a label is changed, a container is searched through its children, and
// other widgets are left alone.
void make_labels_selectable(GtkWidget* widget, gpointer) {
  if (GTK_IS_LABEL(widget)) {
    gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_foreach(GTK_CONTAINER(widget), make_labels_selectable, nullptr);
  }
}

void on_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

void quit_loop(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

GtkWidget* NativeMessageDialogs::build(GtkWindow* parent, const MessageDialogRequest& request) const {
  const bool error = request.kind == MessageKind::error;
  // The text goes in as an argument of "%s", since GTK reads this parameter as a printf format and
  // a "%" in a file name would be taken for a directive.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", request.text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  make_labels_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)), nullptr);
  // A selectable label takes the focus with its text selected; the button keeps it instead.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) gtk_widget_grab_focus(ok);
  // Any answer (the button, Escape, the window manager's close) ends the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  return dialog;
}

void NativeMessageDialogs::show(GtkWindow* parent, const MessageDialogRequest& request) {
  GtkWidget* dialog = build(parent, request);
  if (answers_) {
    answers_->message_dialog(request);
    gtk_widget_destroy(dialog);
    return;
  }
  gtk_widget_show(dialog);
}

void NativeMessageDialogs::show_and_wait(GtkWindow* parent, const MessageDialogRequest& request) {
  GtkWidget* dialog = build(parent, request);
  if (answers_) {
    answers_->message_dialog(request);
    gtk_widget_destroy(dialog);
    return;
  }
  // The dialog's end, however it comes (its answer, or its parent's end), ends the wait.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Connected before the dialog is shown and the loop runs, so that its end cannot be missed.
  g_signal_connect(dialog, "destroy", G_CALLBACK(quit_loop), loop);
  gtk_widget_show(dialog);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace kx
