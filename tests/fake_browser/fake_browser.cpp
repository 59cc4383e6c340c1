// A stand-in for a Chromium-family browser, for the browser step's tests: started with the
// browser's command line, it writes DevToolsActivePort into the profile named by
// --user-data-dir and serves DevTools as KX_FAKE_SCENARIO says. What it was started with and
// every message it receives go to KX_FAKE_LOG, one JSON value a line.
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_devtools.hpp"

namespace {

using nlohmann::json;
using kx::test::FakeDevTools;
using kx::test::FakePeer;

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::mutex log_mutex;
void log_line(const json& value) {
  std::string path = env("KX_FAKE_LOG");
  if (path.empty()) return;
  std::lock_guard lock(log_mutex);
  std::ofstream out(path, std::ios::app);
  out << value.dump() << "\n";
}

std::string profile_dir(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--user-data-dir=", 0) == 0) return a.substr(16);
  }
  return ".";
}

void write_port_file(const std::string& dir, const std::string& text) {
  std::string tmp = dir + "/DevToolsActivePort.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), (dir + "/DevToolsActivePort").c_str());
}

// What it was started with: arguments, open descriptors, where the standard streams lead, and the
// environment variables that say where its files go and where its display is.
void log_start(int argc, char** argv) {
  json homes = json::object();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    homes[name] = v ? json(v) : json(nullptr);
  }
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  json fds = json::array();
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(d);
  }
  json streams = json::array();
  for (int fd = 0; fd < 3; ++fd) {
    char target[256] = {};
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    streams.push_back(n > 0 ? std::string(target, n) : std::string());
  }
  log_line({{"args", args},
            {"fds", fds},
            {"streams", streams},
            {"own_group", ::getpgrp() == ::getpid()},
            {"env", homes}});
}

// Answers everything; "Browser.close" is answered by the peer below.
void serve_until_close(FakePeer& peer) {
  while (auto request = peer.read()) {
    if (request->is_object() && request->contains("id")) peer.reply(*request, json::object());
  }
}

// Every request logged as it came; "Browser.close" answered and the process ended, as a browser
// does (unless KX_FAKE_SCENARIO is "ignore-close").
class LoggingPeer : public FakePeer {
 public:
  explicit LoggingPeer(FakePeer& inner, bool ignore_close) : inner_(inner), ignore_close_(ignore_close) {}
  std::optional<std::string> read_text() override {
    for (;;) {
      auto text = inner_.read_text();
      if (!text) return text;
      log_line({{"raw", *text}});
      auto value = json::parse(*text, nullptr, false);
      if (value.is_object() && value.value("method", "") == "Browser.close") {
        if (ignore_close_) continue;
        inner_.send(json{{"id", value["id"]}, {"result", json::object()}});
        std::_Exit(0);
      }
      return text;
    }
  }
  void send_text(const std::string& t) override { inner_.send_text(t); }
  void send_binary(const std::string& b) override { inner_.send_binary(b); }
  void close() override { inner_.close(); }

 private:
  FakePeer& inner_;
  bool ignore_close_;
};

json event(const std::string& method, json params, const std::string& session = "session-1") {
  return {{"method", method}, {"params", std::move(params)}, {"sessionId", session}};
}

// The three Network events a browser sends for one request of a busy page, as Chromium writes
// them, with headers of a few hundred bytes; "@N@" stands for the request's number and "@T@" for
// its time.
constexpr std::array<std::string_view, 3> kFloodEvents = {
    R"({"method":"Network.requestWillBeSent","params":{"requestId":"flood-@N@","loaderId":"7BDAD18377817F4E67A78250DBC19C58",)"
    R"("documentURL":"http://127.0.0.1:8080/app","request":{"url":"http://127.0.0.1:8080/static/chunk-@N@.js?v=3f2a9c",)"
    R"("method":"GET","headers":{"Accept":"*/*","Referer":"http://127.0.0.1:8080/app","User-Agent":"Mozilla/5.0 (X11; )"
    R"(Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36","sec-ch-ua":)"
    R"("\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\"","sec-ch-ua-mobile":"?0","sec-ch-ua-platform":"\"Linux\""},)"
    R"("mixedContentType":"none","initialPriority":"High","referrerPolicy":"strict-origin-when-cross-origin",)"
    R"("isSameSite":true},"timestamp":@T@,"wallTime":1798295753.108067,"initiator":{"type":"script"},)"
    R"("redirectHasExtraInfo":false,"type":"Script","frameId":"4A65661DC9BF55FC3345522B4B7F207D","hasUserGesture":false},)"
    R"("sessionId":"session-1"})",
    R"({"method":"Network.responseReceived","params":{"requestId":"flood-@N@","loaderId":"7BDAD18377817F4E67A78250DBC19C58",)"
    R"("timestamp":@T@,"type":"Script","response":{"url":"http://127.0.0.1:8080/static/chunk-@N@.js?v=3f2a9c",)"
    R"("status":200,"statusText":"OK","headers":{"cache-control":"public, max-age=31536000, immutable",)"
    R"("content-length":"14302","content-type":"application/javascript; charset=utf-8","date":"Sat, 26 Dec 2026 )"
    R"(14:35:53 GMT","etag":"W/\"37de-18d2f1\"","server":"nginx"},"mimeType":"application/javascript",)"
    R"("charset":"utf-8","connectionReused":true,"connectionId":42,"remoteIPAddress":"127.0.0.1","remotePort":8080,)"
    R"("fromDiskCache":false,"fromServiceWorker":false,"encodedDataLength":312,"protocol":"http/1.1",)"
    R"("securityState":"neutral"},"hasExtraInfo":false,"frameId":"4A65661DC9BF55FC3345522B4B7F207D"},)"
    R"("sessionId":"session-1"})",
    R"({"method":"Network.loadingFinished","params":{"requestId":"flood-@N@","timestamp":@T@,)"
    R"("encodedDataLength":14614},"sessionId":"session-1"})",
};

// The i-th event of a flood: request i / 3, its request, response or finish.
std::string flood_event(std::size_t i) {
  std::string_view pattern = kFloodEvents[i % 3];
  std::string number = std::to_string(i / 3);
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", 1450.0 + static_cast<double>(i) * 1e-5);
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t at = 0;;) {
    std::size_t marker = pattern.find('@', at);
    if (marker == std::string_view::npos) {
      out.append(pattern.substr(at));
      return out;
    }
    out.append(pattern.substr(at, marker - at));
    out.append(pattern[marker + 1] == 'N' ? std::string_view(number) : std::string_view(time));
    at = marker + 3;
  }
}

// Sends count flood events spread evenly over two seconds (as fast as it can when that is too
// fast), and logs how long it took.
void flood(FakePeer& peer, std::size_t count) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto spread = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(2));
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 64 == 0) std::this_thread::sleep_until(start + spread * static_cast<double>(i) / static_cast<double>(count));
    peer.send_text(flood_event(i));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  log_line({{"flood", count}, {"ms", ms}});
}

void scenario(const std::string& name, FakePeer& raw) {
  LoggingPeer peer(raw, name == "ignore-close");
  if (name == "serve") {
    if (!kx::test::prepare_page(peer)) return;
    serve_until_close(peer);
  } else if (name == "ignore-close") {
    if (!kx::test::prepare_page(peer)) return;
    serve_until_close(peer);
  } else if (name == "redirect") {
    if (!kx::test::prepare_page(peer)) return;
    // What a browser or page may send that is no use: text that is not JSON, a binary frame, a
    // reply nobody waits for, an event of another session; and with KX_FAKE_BIG an event of 50 MB.
    peer.send_text("this is not JSON {");
    peer.send_binary(std::string("\x00\x01\x02binary", 9));
    peer.send({{"id", 999999}, {"result", {}}});
    peer.send(event("Network.requestWillBeSent", {{"requestId", "other"}}, "session-2"));
    if (!env("KX_FAKE_BIG").empty())
      peer.send(event("Network.dataReceived", {{"requestId", "big"}, {"filler", std::string(50u << 20, 'x')}}));
    peer.send(event("Network.requestWillBeSentExtraInfo",
                    {{"requestId", "r1"},
                     {"associatedCookies", json::array({{{"cookie", {{"name", "sid"}, {"value", "cookie-value-1"}, {"domain", "127.0.0.1"}, {"path", "/"}}},
                                                         {"blockedReasons", json::array()}}})},
                     {"headers", {{"Cookie", "sid=cookie-value-1"}}}}));
    std::string url = env("KX_FAKE_CATCH") + "?code=fake-code&state=s";
    peer.send(event("Fetch.requestPaused", {{"requestId", "interception-1"}, {"request", {{"url", url}}}}));
    // A reload of the redirect, and a request that only begins with the catch URL.
    peer.send(event("Fetch.requestPaused",
                    {{"requestId", "interception-2"}, {"request", {{"url", env("KX_FAKE_CATCH") + "?code=again"}}}}));
    peer.send(event("Fetch.requestPaused",
                    {{"requestId", "interception-3"}, {"request", {{"url", env("KX_FAKE_CATCH") + "2?code=no"}}}}));
    serve_until_close(peer);
  } else if (name == "icon") {
    // A sign-in whose redirect is caught at once; with KX_FAKE_ICON the browser then asks the
    // client's origin for its icon, the caught URL as its Referer, as one that ignores the capture
    // page's empty icon and its referrer policy would.
    if (!kx::test::prepare_page(peer)) return;
    std::string catch_url = env("KX_FAKE_CATCH");
    std::string url = catch_url + "?code=fake-code&state=s";
    peer.send(event("Network.requestWillBeSent",
                    {{"requestId", "r1"}, {"type", "Document"}, {"request", {{"url", url}, {"method", "GET"}}}}));
    peer.send(event("Fetch.requestPaused", {{"requestId", "interception-1"}, {"request", {{"url", url}}}}));
    while (auto request = peer.read()) {
      if (!request->is_object() || !request->contains("id")) continue;
      peer.reply(*request, json::object());
      if (request->value("method", "") != "Fetch.fulfillRequest" || env("KX_FAKE_ICON").empty()) continue;
      std::string origin = catch_url.substr(0, catch_url.find('/', catch_url.find("//") + 2));
      peer.send(event("Network.requestWillBeSent",
                      {{"requestId", "r2"},
                       {"type", "Other"},
                       {"request", {{"url", origin + "/favicon.ico"}, {"method", "GET"}, {"headers", {{"Referer", url}}}}}}));
      peer.send(event("Network.responseReceived", {{"requestId", "r2"}, {"response", {{"status", 404}, {"headers", json::object()}}}}));
    }
  } else if (name == "flood") {
    // KX_FAKE_FLOOD Network events within two seconds, then the redirect KX_FAKE_REDIRECT.
    if (!kx::test::prepare_page(peer)) return;
    flood(peer, std::stoul(env("KX_FAKE_FLOOD", "0")));
    peer.send(event("Fetch.requestPaused", {{"requestId", "interception-1"}, {"request", {{"url", env("KX_FAKE_REDIRECT")}}}}));
    serve_until_close(peer);
  } else if (name == "deep") {
    if (!kx::test::prepare_page(peer)) return;
    // Messages nested past the reader's limit of 127 levels: one of 150,000 levels (about 300 KB),
    // a flood of 50 of 20,000 levels, one of 128 levels, and a paused request of the redirect of
    // 128 levels, which stays paused; beside them one of 127 levels, which is read. Then the
    // redirect as a browser sends it.
    auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    peer.send_text(R"({"method":"Network.dataReceived","sessionId":"session-1","params":)" + deep(150000) + "}");
    for (int i = 0; i < 50; ++i) peer.send_text(deep(20000));
    peer.send_text(R"({"method":"Page.too_deep","sessionId":"session-1","params":)" + deep(127) + "}");
    peer.send_text(R"({"method":"Page.deep","sessionId":"session-1","params":)" + deep(126) + "}");
    std::string url = env("KX_FAKE_CATCH") + "?code=fake-code&state=s";
    peer.send_text(R"({"method":"Fetch.requestPaused","sessionId":"session-1","params":{"requestId":"deep-1",)"
                   R"("request":{"url":")" + url + R"("},"frame":)" + deep(126) + "}}");
    peer.send(event("Fetch.requestPaused", {{"requestId", "interception-1"}, {"request", {{"url", url}}}}));
    serve_until_close(peer);
  } else if (name == "gone-at-enable") {
    // A browser that goes away while the step prepares its page, "Network.enable" unanswered.
    while (auto request = peer.read()) {
      std::string method = request->value("method", "");
      if (method == "Target.getTargets")
        peer.reply(*request, {{"targetInfos", json::array({{{"targetId", "page-1"}, {"type", "page"}}})}});
      else if (method == "Target.attachToTarget")
        peer.reply(*request, {{"sessionId", "session-1"}});
      else
        std::_Exit(1);
    }
  } else if (name == "no-session") {
    while (auto request = peer.read()) {
      std::string method = request->value("method", "");
      if (method == "Target.getTargets")
        peer.reply(*request, {{"targetInfos", json::array({{{"targetId", "ui-1"}, {"type", "browser_ui"}}})}});
      else if (method == "Target.createTarget")
        peer.reply(*request, {{"targetId", "made-1"}});
      else if (method == "Target.attachToTarget")
        peer.reply(*request, {{"sessionId", 7}});
      else
        peer.reply(*request, json::object());
    }
  } else if (name == "error-reply") {
    while (auto request = peer.read()) {
      std::string method = request->value("method", "");
      if (method == "Target.getTargets")
        peer.reply(*request, {{"targetInfos", json::array({{{"targetId", "page-1"}, {"type", "page"}}})}});
      else if (method == "Target.attachToTarget")
        peer.reply(*request, {{"sessionId", "session-1"}});
      else if (method == "Network.enable")
        peer.send({{"id", request->at("id")}, {"error", {{"code", -32000}, {"message", "not today"}}}});
      else
        peer.reply(*request, json::object());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  log_start(argc, argv);
  std::string name = env("KX_FAKE_SCENARIO", "serve");
  std::string dir = profile_dir(argc, argv);
  if (name == "exit") return std::atoi(env("KX_FAKE_EXIT_CODE", "1").c_str());
  if (name == "no-port") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (name == "half-port") {
    write_port_file(dir, "9\n");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  auto mode = name == "no-handshake" ? FakeDevTools::Mode::no_handshake : FakeDevTools::Mode::serve;
  FakeDevTools peer([&](FakePeer& p) { scenario(name, p); }, mode,
                    [&](int port) { write_port_file(dir, std::to_string(port) + "\n/devtools/browser/fake"); });
  peer.join();
  // The connection is gone: a browser whose DevTools client left stays open until closed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
