/*
 * Builds a GTK file chooser for saving or opening and passes the chosen path, or none, to the
 * caller's function. Both public methods end in one builder, whose work runs on the main thread. A
 * shown dialog outlives that work, so the caller's function waits in a heap object that the
 * response handler takes over and frees.
 */
#include "shell/file_dialogs_gtk.hpp"

#include <memory>
#include <utility>

#include "shell/main_thread.hpp"

namespace kx {
namespace {

struct Pending {
  DialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the object allocated when the signal was connected, so that it is freed on return.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A location that is no local file (a remote folder of the file chooser) has no path.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // A native chooser is no widget that a parent would destroy; this drops the reference held since
  // its creation.
  g_object_unref(dialog);
  pending->done(std::move(path));
}

}  // namespace

void NativeFileDialogs::save_file(FileDialogRequest request, DialogDone done) {
  show(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(request), std::move(done));
}

void NativeFileDialogs::open_file(FileDialogRequest request, DialogDone done) {
  show(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(request), std::move(done));
}

void NativeFileDialogs::show(GtkFileChooserAction action, FileDialogRequest request, DialogDone done) {
  // The request and done move into the function, as it may run after this call has returned;
  // mutable lets done be moved out again.
  on_main_thread([this, action, request = std::move(request), done = std::move(done)]() mutable {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent_, action,
                                                               save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter.name.c_str());
    for (const std::string& ext : request.filter.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    // The answer is known at once here, so no signal is connected and the dialog is released on
    // the spot.
    if (answers_) {
      std::optional<std::string> answer = answers_->file_dialog(save ? "save" : "open", request);
      g_object_unref(dialog);
      done(std::move(answer));
      return;
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace kx
