#include <glib.h>

#include <thread>

#include "shell/main_thread.hpp"

namespace kx {
namespace {

// The thread that started the shell; set before any other thread exists.
const std::thread::id kMainThread = std::this_thread::get_id();

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool is_main_thread() { return std::this_thread::get_id() == kMainThread; }

void on_main_thread(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  // Not g_main_context_invoke: from another thread it would run the function right there
  // whenever the main thread is outside its loop (before it starts, after it ends).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace kx
