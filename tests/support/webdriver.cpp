/*
 * Runs a WebKitGTK application under WebKitWebDriver and steers it over the WebDriver HTTP
 * protocol. The session starts the driver as a child process on a free port, polls it until it
 * reports ready, then asks it to open a session with the application. After that a call goes
 * through command, which adds the session path and unwraps the answer, to request, which does one
 * curl exchange and turns a failure into an error text. The session id, base URL, driver process
 * and output path are the shared state; an empty session id means no session is open, and quit
 * empties it.
 */
#include "webdriver.hpp"

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/base64.hpp"

namespace kx::test {
namespace {

using Json = nlohmann::json;

// The W3C key of an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// curl may hand over an answer in several pieces, so each is appended. Returning less than size *
// n would make curl fail the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A non-zero return makes curl abort the transfer. The pointed-to function must live until
// curl_easy_perform returns.
int on_progress(void* give_up, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(give_up))() ? 1 : 0;
}

// Taken from the steady clock, so a change of the wall clock can't move a deadline; only
// differences between two values mean something.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WebDriverSession::Expected<WebDriverSession> WebDriverSession::start(const SessionOptions& options) {
  WebDriverSession s;
  s.output_path_ = options.output_path;
  int port = free_port();
  auto driver = ChildProcess::start({"WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
                                    options.env, options.output_path);
  if (!driver) return std::unexpected(driver.error());
  s.driver_ = std::move(*driver);
  s.base_url_ = "http://127.0.0.1:" + std::to_string(port);

  // The driver is ready once it answers its status; one that ended will never be.
  long long deadline = now_ms() + options.timeout_ms;
  while (true) {
    // The short limit keeps one stuck attempt from using up the whole wait. The deadline is looked
    // at only afterwards: with timeout_ms 5000, an attempt begun at 4990 may last until about
    // 5990.
    auto status = s.request("GET", "/status", nullptr, 1000);
    if (status && status->value("value", Json::object()).value("ready", false)) break;
    if (auto ended = s.driver_.wait(0))
      return std::unexpected("WebKitWebDriver ended (status " + std::to_string(*ended) + "): " + s.output());
    if (now_ms() > deadline) return std::unexpected("WebKitWebDriver did not start: " + s.output());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Each brace level is one JSON object: {"capabilities": {"alwaysMatch":
  // {"webkitgtk:browserOptions": {"binary": ..., "args": ...}}}}. Dropping a pair of braces would
  // turn an object into an array.
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", options.binary}, {"args", options.args}}}}}}}};
  // The driver does not notice an application that ends before its session has begun, and would
  // wait for it to the end: that wait is given up once the application was seen and is gone.
  const pid_t group = s.driver_.pid();
  // Without seen, the first check would give up before the driver had launched anything. If
  // running goes false, true, false, then ended goes false, false, true.
  bool seen = false, ended = false;
  const std::function<bool()> application_ended = [&] {
    bool running = false;
    // Counts whatever shares the driver's process group, except the driver itself and zombies,
    // which have already ended.
    for (const ProcessEntry& p : running_processes()) running |= p.pgrp == group && p.pid != group && p.state != 'Z';
    seen |= running;
    ended = (seen && !running) || s.driver_.wait(0).has_value();
    return ended;
  };
  auto created = s.request("POST", "/session", &caps, options.timeout_ms, &application_ended);
  // Checked before created, because a wait given up this way also comes back as a curl error,
  // whose text would hide the real reason.
  if (ended) return std::unexpected("no session: the application or the driver ended\n" + s.output());
  if (!created) return std::unexpected("no session: " + created.error() + "\n" + s.output());
  const Json& value = (*created)["value"];
  // If the answer has no "value", the lookup above yields null, and contains is false on null, so
  // that case ends here too.
  if (!value.contains("sessionId")) return std::unexpected("no session: " + created->dump() + "\n" + s.output());
  s.session_ = value["sessionId"].get<std::string>();
  // No time-out of ours on scripts: the tests set their own.
  Json timeouts = {{"script", 60000}};
  (void)s.command("POST", "/timeouts", &timeouts);
  return s;
}

// A failure to quit can't be reported from here and is dropped. After an explicit quit the id is
// empty and nothing is sent.
WebDriverSession::~WebDriverSession() {
  if (!session_.empty()) (void)quit();
}

// Gives the whole answer, still wrapped in "value". A transport failure, an answer that is not
// JSON and an HTTP status from 400 up all become error texts.
WebDriverSession::Expected<Json> WebDriverSession::request(const char* method, const std::string& path,
                                                           const Json* body, long timeout_ms,
                                                           const std::function<bool()>* give_up) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string url = base_url_ + path, answer, text = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy overrides proxy settings from the environment, so the loopback address is
  // reached directly.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (give_up) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, give_up);
    // curl calls the progress function only when NOPROGRESS is off. It does so even while no data
    // arrives, which lets give_up end a silent wait.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (body) {
    // curl keeps this pointer without copying the text, so text has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Read before the cleanup, which invalidates the handle. Both frees come before the first return
  // below, so no path leaks.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(std::string(method) + " " + path + ": " + curl_easy_strerror(rc));
  // The false turns exceptions off: bad input gives a discarded value instead.
  Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(std::string(method) + " " + path + ": not JSON: " + answer);
  // An error body such as {"value": {"error": "no such element", "message": "m"}} becomes "no such
  // element: m".
  if (status >= 400) {
    const Json& v = parsed.value("value", Json::object());
    return std::unexpected(v.value("error", std::string("error")) + ": " + v.value("message", std::string()));
  }
  return parsed;
}

// Needs an open session, as session_ is part of the path. A POST without a body, such as click's,
// gets {} because WebDriver expects a JSON object there.
WebDriverSession::Expected<Json> WebDriverSession::command(const char* method, const std::string& path,
                                                           const Json* body) {
  Json empty = Json::object();
  if (!body && std::string_view(method) == "POST") body = &empty;
  auto answer = request(method, "/session/" + session_ + path, body);
  if (!answer) return std::unexpected(answer.error());
  return (*answer)["value"];
}

// The script is run as a function body, so it must use return to give a value; args reach it as
// arguments.
WebDriverSession::Expected<Json> WebDriverSession::execute(const std::string& script, const Json& args) {
  Json body = {{"script", script}, {"args", args}};
  return command("POST", "/execute/sync", &body);
}

// The script ends by calling the callback passed as its last argument, which is arguments[0] when
// args is empty.
WebDriverSession::Expected<Json> WebDriverSession::execute_async(const std::string& script, const Json& args) {
  Json body = {{"script", script}, {"args", args}};
  return command("POST", "/execute/async", &body);
}

WebDriverSession::Expected<Json> WebDriverSession::wait_for(const std::string& script, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  std::string last;
  while (true) {
    auto v = execute(script);
    // Null, false, "" and 0 mean not yet, as does a failed script; an empty array or object counts
    // as a result. The script runs at least once, even with a zero time-out.
    if (v && !v->is_null() && *v != false && *v != "" && *v != 0) return v;
    last = v ? v->dump() : v.error();
    if (now_ms() > deadline) return std::unexpected("timed out waiting for " + script + " (last: " + last + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

WebDriverSession::Expected<std::string> WebDriverSession::find_element(const std::string& css) {
  Json body = {{"using", "css selector"}, {"value", css}};
  auto v = command("POST", "/element", &body);
  if (!v) return std::unexpected(v.error());
  // The object test comes first because looking up a key in, say, a string would throw. A missing
  // key reads as null and is refused as well.
  if (!v->is_object() || !(*v)[kElementKey].is_string()) return std::unexpected("no element reference: " + v->dump());
  return (*v)[kElementKey].get<std::string>();
}

WebDriverSession::Expected<void> WebDriverSession::click(const std::string& element) {
  auto v = command("POST", "/element/" + element + "/click");
  if (!v) return std::unexpected(v.error());
  return {};
}

WebDriverSession::Expected<void> WebDriverSession::send_keys(const std::string& element, const std::string& text) {
  Json body = {{"text", text}};
  auto v = command("POST", "/element/" + element + "/value", &body);
  if (!v) return std::unexpected(v.error());
  return {};
}

WebDriverSession::Expected<std::string> WebDriverSession::title() {
  auto v = command("GET", "/title");
  if (!v) return std::unexpected(v.error());
  return v->get<std::string>();
}

WebDriverSession::Expected<std::string> WebDriverSession::url() {
  auto v = command("GET", "/url");
  if (!v) return std::unexpected(v.error());
  return v->get<std::string>();
}

WebDriverSession::Expected<void> WebDriverSession::navigate(const std::string& url) {
  Json body = {{"url", url}};
  auto v = command("POST", "/url", &body);
  if (!v) return std::unexpected(v.error());
  return {};
}

WebDriverSession::Expected<WindowRect> WebDriverSession::window_rect() {
  auto v = command("GET", "/window/rect");
  if (!v) return std::unexpected(v.error());
  return WindowRect{v->value("x", 0), v->value("y", 0), v->value("width", 0), v->value("height", 0)};
}

// No position is sent. The result is the rectangle the driver reports afterwards, which need not
// match the size asked for.
WebDriverSession::Expected<WindowRect> WebDriverSession::set_window_size(int width, int height) {
  Json body = {{"width", width}, {"height", height}};
  auto v = command("POST", "/window/rect", &body);
  if (!v) return std::unexpected(v.error());
  return WindowRect{v->value("x", 0), v->value("y", 0), v->value("width", 0), v->value("height", 0)};
}

WebDriverSession::Expected<void> WebDriverSession::screenshot(const std::string& png_path) {
  // The first callback runs before the next frame is painted and the second in the frame after it,
  // so the picture shows the page's latest changes.
  auto painted = execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
  if (!painted) return std::unexpected(painted.error());
  auto v = command("GET", "/screenshot");
  if (!v) return std::unexpected(v.error());
  auto bytes = kx::base64_decode(v->get<std::string>());
  if (!bytes) return std::unexpected("the screenshot is not base64");
  std::ofstream(png_path, std::ios::binary) << *bytes;
  return {};
}

// Leaves session_ set, so quit still has to end the session and stop the driver.
WebDriverSession::Expected<void> WebDriverSession::close_window() {
  auto v = command("DELETE", "/window");
  if (!v) return std::unexpected(v.error());
  return {};
}

WebDriverSession::Expected<void> WebDriverSession::wait_for_application_exit(int timeout_ms) {
  // The driver runs in a process group of its own, which everything it starts shares.
  const pid_t group = driver_.pid();
  long long deadline = now_ms() + timeout_ms;
  while (true) {
    // Rebuilt on each round, so a time-out names just the processes found in the last look.
    std::vector<std::string> left;
    for (const ProcessEntry& p : running_processes())
      if (p.pgrp == group && p.pid != group && p.state != 'Z') left.push_back(std::to_string(p.pid) + " (" + p.comm + ")");
    if (left.empty()) return {};
    if (now_ms() > deadline) {
      std::string text = "processes of the application still run:";
      for (const std::string& p : left) text += "\n  " + p;
      return std::unexpected(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Calling it again is harmless and succeeds. It uses request directly to set its own limit of 20
// seconds.
WebDriverSession::Expected<void> WebDriverSession::quit() {
  if (session_.empty()) return {};
  auto v = request("DELETE", "/session/" + session_, nullptr, 20000);
  // The id is cleared and the driver stopped even when the DELETE failed; that error is returned
  // only afterwards. The driver must still be running for the DELETE, hence the order.
  session_.clear();
  driver_.stop();
  if (!v) return std::unexpected(v.error());
  return {};
}

// Reads the file afresh on each call; one that can't be opened gives an empty string.
std::string WebDriverSession::output() const {
  std::ifstream in(output_path_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Searches from the start of the output, so text printed before the call also counts.
WebDriverSession::Expected<void> WebDriverSession::wait_for_output(const std::string& text, int timeout_ms) const {
  long long deadline = now_ms() + timeout_ms;
  while (output().find(text) == std::string::npos) {
    if (now_ms() > deadline) return std::unexpected("no \"" + text + "\" in the output:\n" + output());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace kx::test
