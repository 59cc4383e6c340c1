// The start-up benchmark's reference: the least a program can do to show the same page. One GTK
// window with a WebKitGTK view that serves the same embedded brotli files, decompressed for
// each request, from a custom scheme, and a message handler that ends the process when the
// page's first message arrives (its script has run). No context thread, no policy, no data
// directory, no store.
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "shell/page_files.hpp"

namespace {

const kx::EmbeddedFile* find(std::string_view path) {
  for (const kx::EmbeddedFile& f : kx::embedded_page().files)
    if (f.path == path) return &f;
  return nullptr;
}

const char* type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const kx::EmbeddedFile* file = find(path);
  if (!file) file = find("/index.html");
  auto* body = static_cast<char*>(g_malloc(file->size ? file->size : 1));
  std::size_t size = file->size;
  BrotliDecoderDecompress(file->brotli.size(), file->brotli.data(), &size, reinterpret_cast<std::uint8_t*>(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type_of(file->path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) { ::_exit(0); }

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "kestrelix", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kestrelix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kestrelix");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::kestrelix", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kestrelix", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kestrelix://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
