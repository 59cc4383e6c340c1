#pragma once
// The one way back to the GTK main thread: every answer of an asynchronous command, every dialog
// and every release of a WebKit object taken on another thread goes through here. From the main
// thread itself (while its loop runs) the function runs at once.
#include <functional>

namespace kx {

void on_main_thread(std::function<void()> fn);
bool is_main_thread();

}  // namespace kx
