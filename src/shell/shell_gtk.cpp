// The GTK 3 + WebKitGTK 4.1 side of the shell (shell.hpp): the window, the web view with its
// website data, the page-file scheme, the navigation policy and the command bridge.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "shell/bridge.hpp"
#include "shell/file_dialogs_gtk.hpp"
#include "shell/main_thread.hpp"
#include "shell/message_dialogs_gtk.hpp"
#include "shell/seams.hpp"
#include "shell/serving.hpp"
#include "shell/shell.hpp"
#include "util/product.hpp"
#include "util/secret.hpp"

namespace kx {
namespace {

// The web view's own folder for the application id: local storage and the rest of its website
// data, beside (never inside) the store's projects file and runs.
std::string webview_folder(const char* base) {
  return fmt::format("{}/{}/webview", base, kAppIdentifier);
}

// One page call's reply, held until its answer comes back. It may be answered and released on
// any thread; WebKit only ever sees it on the main thread.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* js = js_;
    on_main_thread([reply, js] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  // The envelope text; its buffer is wiped once WebKit has its copy. Only the first answer of a
  // call goes to the page: WebKit takes one.
  static void send(std::shared_ptr<Reply> self, std::string envelope) {
    if (self->sent_.exchange(true)) {
      cleanse_string(envelope);
      return;
    }
    on_main_thread([self = std::move(self), envelope = std::move(envelope)]() mutable {
      GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
      JSCValue* value = jsc_value_new_string_from_bytes(self->js_, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(self->reply_, value);
      g_object_unref(value);
      cleanse_string(envelope);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> sent_{false};
};

}  // namespace

struct Shell::Impl {
  const AppContext& context;
  ShellOptions options;
  const ShellSeams& seams = options.seams;
  NativeFileDialogs dialogs{options.seams.dialogs};
  NativeMessageDialogs messages{options.seams.dialogs};
  CommandRouter* router = nullptr;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  Impl(const AppContext& c, ShellOptions o) : context(c), options(std::move(o)) {}

  void build_web_context();
  void build_window();

  bool allowed_url(const char* url) const {
    if (url == nullptr) return false;
    std::string_view u(url);
    if (is_app_origin_url(u)) return true;
    const std::string& foreign = seams.foreign_origin;
    return !foreign.empty() && u.starts_with(foreign) &&
           (u.size() == foreign.size() || u[foreign.size()] == '/' || u[foreign.size()] == '?');
  }

  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
};

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell::Impl*>(data)->serve(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  static_cast<Shell::Impl*>(data)->on_message(value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Every frame's navigation: a link, a script, a dropped file (which would open it), the
      // driver's own requests. Only our origin is let through.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (impl->allowed_url(url)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing is downloaded: an answer the view cannot show is dropped.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The context menu keeps the editing entries and loses those that would navigate, open windows
// or download; the inspector entry stays only where the developer extras are on.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        webkit_context_menu_remove(menu, item);
        break;
#ifndef KX_DEBUG_BUILD
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        webkit_context_menu_remove(menu, item);
        break;
#endif
      default:
        break;
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The driver's session asks for the view it drives: the one of window "main".
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.package.product_name.c_str());
  const SemVer& v = impl->context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  if (impl->window) gtk_widget_destroy(impl->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  // The window may go while start-up waits for its failure's dialog, before the loop runs.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// A signal to end closes the window, as its user would: the event loop ends with it. One that
// comes while the program ends finds the loop gone and changes nothing.
gboolean on_end_signal(gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  if (impl->window) gtk_widget_destroy(impl->window);
  else if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

void apply_color_scheme(ColorScheme scheme) {
  if (scheme == ColorScheme::system) return;
  // The web view's prefers-color-scheme follows GTK's dark preference.
  GtkSettings* settings = gtk_settings_get_default();
  if (scheme == ColorScheme::dark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  } else {
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita", nullptr);
  }
}

}  // namespace

void Shell::Impl::build_web_context() {
  std::string data = webview_folder(g_get_user_data_dir());
  std::string cache = webview_folder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // No favicon database: WebKitGTK loads the icons of http pages only, so the page's icon link is
  // never fetched on our scheme, and opening the database would cost start-up time for nothing.

  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content = webkit_user_content_manager_new();
  std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeHandler).c_str(),
                                                                         nullptr);
}

void Shell::Impl::build_window() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
#ifdef KX_DEBUG_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, seams.console_to_stdout);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                      "settings", settings, "is-controlled-by-automation", options.automation,
                                      nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  if (context.window_icon_size > 0 &&
      context.window_icon_rgba.size() ==
          static_cast<std::size_t>(context.window_icon_size) * static_cast<std::size_t>(context.window_icon_size) * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context.window_icon_size, context.window_icon_size,
                                               context.window_icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  dialogs.set_parent(GTK_WINDOW(window));

  webkit_web_view_load_uri(view, context.start_url().c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* url = webkit_uri_scheme_request_get_uri(request);
  if (seams.page_requested) seams.page_requested(url ? url : "");
  PageAnswer answer = serve_page_file(context, url);

  // The decompressed bytes go to WebKit without another copy, and are freed when it is done.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Shell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
  if (seams.exit_on_first_command) {
    std::fflush(nullptr);
    ::_exit(0);
  }
  auto reply = std::make_shared<Reply>(webkit_reply, jsc_value_get_context(value));
  // The calling page must be of our origin, in a window granted the commands. Navigation outside
  // the origin is refused for every frame, so the view's page is the caller's.
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr || !is_app_origin_url(page) || !context.grants_commands(context.window.label)) {
    Reply::send(reply, bridge_refusal(origin_refusal()));
    return;
  }
  if (!jsc_value_is_string(value)) {
    Reply::send(reply, bridge_refusal(not_a_string_refusal()));
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::size_t size = std::strlen(text);
  auto call = read_bridge_message(std::string_view(text, size));
  if (!call) {
    Reply::send(reply, bridge_refusal(call.error()));
  } else if (!router) {
    Reply::send(reply, bridge_refusal(fmt::format("{} is refused: Kestrelix is still starting", call->name)));
  } else if (!router->handle(call->name, call->args, CallContext{true},
                             [reply](CommandAnswer answer) { Reply::send(reply, bridge_reply(answer)); })) {
    // A name that is no command: the router left the call to us.
    Reply::send(reply, bridge_reply(CommandAnswer{false, unknown_command_answer(call->name)}));
  }
  // The message may have carried a client secret or a private key.
  cleanse(text, size);
  g_free(text);
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

TextResult<std::unique_ptr<Shell>> Shell::create(const AppContext& context, ShellOptions options, int& argc,
                                                 char**& argv) {
  // The window's class (WM_CLASS, both parts) and its Wayland application id are the identifier,
  // whatever the program file is called: the desktop entry of that name (its StartupWMClass)
  // gives the running window its icon and its place in the menu. The toolkit's start sets the
  // class from the program's name, so the class is set after it.
  g_set_prgname(context.package.identifier.c_str());
  g_set_application_name(context.package.product_name.c_str());
  if (!gtk_init_check(&argc, &argv))
    return fail("cannot open a display: Kestrelix needs a desktop session (DISPLAY or WAYLAND_DISPLAY)");
  gdk_set_program_class(context.package.identifier.c_str());
  auto impl = std::make_unique<Impl>(context, std::move(options));
  apply_color_scheme(impl->options.color_scheme);
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

FileDialogs& Shell::dialogs() { return impl_->dialogs; }

void Shell::set_router(CommandRouter& router) { impl_->router = &router; }

TextStatus Shell::open(const SetupHook& setup) {
  impl_->build_web_context();
  impl_->build_window();
  return setup(*this);
}

bool Shell::has_window(std::string_view label) const {
  return impl_->window != nullptr && label == impl_->context.window.label;
}

TextStatus Shell::set_window_title(std::string_view label, std::string_view title) {
  if (!has_window(label)) return fail(fmt::format("there is no window \"{}\"", label));
  gtk_window_set_title(GTK_WINDOW(impl_->window), std::string(title).c_str());
  return {};
}

void Shell::show_notice(const MessageDialogRequest& request) {
  impl_->messages.show(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, request);
}

void Shell::show_start_up_failure(const MessageDialogRequest& request) {
  // The page would only show a program that has no state: the window stays empty behind the
  // dialog, and nothing more reaches the commands.
  impl_->router = nullptr;
  if (impl_->view) {
    gtk_widget_destroy(GTK_WIDGET(impl_->view));
    impl_->view = nullptr;
  }
  impl_->messages.show_and_wait(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, request);
}

void Shell::run() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, impl_.get());
  gtk_main();
}

}  // namespace kx
