#pragma once
// Test support: a small WebDriver client (W3C protocol over libcurl, JSON by nlohmann) that
// drives a WebKitGTK application through WebKitWebDriver. One session owns its driver process:
// start() launches WebKitWebDriver on a free loopback port with the given environment (which the
// application it starts inherits: DISPLAY, HOME, data folders, test seams) and opens a session
// on the application binary with its arguments; quit() or the destructor ends both.
//
// WebKitWebDriver offers no log endpoint: the application's standard output and error (where
// the web view writes console messages when asked to) go to the session's output file.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display.hpp"

namespace kx::test {

struct SessionOptions {
  std::string binary;             // the application, started by the driver
  std::vector<std::string> args;  // its arguments (e.g. --automation)
  EnvChanges env;                 // for the driver and so for the application
  std::string output_path;        // where the driver's and the application's output go
  // For the driver and the session to start: a start is slow when the machine is busy; one that
  // fails (a driver or an application that ends) fails at once.
  int timeout_ms = 120000;
};

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class WebDriverSession {
 public:
  using Json = nlohmann::json;
  template <class T>
  using Expected = std::expected<T, std::string>;

  static Expected<WebDriverSession> start(const SessionOptions& options);
  WebDriverSession(WebDriverSession&&) = default;
  WebDriverSession& operator=(WebDriverSession&&) = default;
  ~WebDriverSession();

  // The script's return value; a script that throws gives its error text.
  Expected<Json> execute(const std::string& script, const Json& args = Json::array());
  // The script gets a callback as its last argument and answers by calling it.
  Expected<Json> execute_async(const std::string& script, const Json& args = Json::array());
  // Polls a script until it returns a truthy value; that value.
  Expected<Json> wait_for(const std::string& script, int timeout_ms = 30000);

  Expected<std::string> find_element(const std::string& css);  // the element id
  Expected<void> click(const std::string& element);
  Expected<void> send_keys(const std::string& element, const std::string& text);
  Expected<std::string> title();
  Expected<std::string> url();
  Expected<void> navigate(const std::string& url);
  Expected<WindowRect> window_rect();
  Expected<WindowRect> set_window_size(int width, int height);
  // The view as a PNG file, taken once the page has painted what it drew last (two animation
  // frames later); earlier, WebKit may hand back a view not yet painted.
  Expected<void> screenshot(const std::string& png_path);
  // Closes the window as its user would (the application then ends by itself).
  Expected<void> close_window();
  // Waits until every process the driver started (the application and its web view's helpers)
  // has ended; the driver itself stays.
  Expected<void> wait_for_application_exit(int timeout_ms = 20000);
  // Ends the session (the driver closes the application) and the driver.
  Expected<void> quit();

  // What the driver and the application wrote so far.
  std::string output() const;
  // Waits until the output holds text.
  Expected<void> wait_for_output(const std::string& text, int timeout_ms = 30000) const;
  pid_t driver_pid() const { return driver_.pid(); }

 private:
  WebDriverSession() = default;
  // give_up, when given, is asked about once a second while the answer is awaited; true ends the
  // wait.
  Expected<Json> request(const char* method, const std::string& path, const Json* body, long timeout_ms = 60000,
                         const std::function<bool()>* give_up = nullptr);
  Expected<Json> command(const char* method, const std::string& path, const Json* body = nullptr);

  ChildProcess driver_;
  std::string base_url_;
  std::string session_;
  std::string output_path_;
};

}  // namespace kx::test
