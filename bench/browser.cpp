// The Request authorization step through send_step against the local provider in headless
// Chromium, beside a bare driver in the same process that does only the work the step cannot
// avoid: start the same Chromium the same way (its command line, and its XDG folders in its
// profile), read its DevTools port, connect, attach, enable the network and page events and the
// interception, navigate, read the events, fulfil the caught redirect with the same page and
// headers, close the browser, remove its profile, and write an events file and a run file of the
// same sizes. Rounds are interleaved; the capture page's pause is 0 on both sides. The ratio is
// the median of send_step over the median of the bare driver.
//
//   bench_browser [ROUNDS]   (KESTRELIX_CHROME names the browser; tests/support/chromium-headless
//                             when unset)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "browser/browser_step.hpp"
#include "browser/discovery.hpp"
#include "browser/process.hpp"
#include "commands/driver.hpp"
#include "node_process.hpp"
#include "protocol/catch_url.hpp"
#include "protocol/requests.hpp"
#include "steps/workflow.hpp"
#include "store/atomic_write.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"
#include "util/base64.hpp"
#include "util/runtime.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bare driver: blocking calls on this thread, nothing it could leave out.
class BareDriver {
 public:
  BareDriver(fs::path exe, fs::path tmp) : exe_(std::move(exe)), tmp_(std::move(tmp)) {}

  // One sign-in; gives the caught URL, or an empty text when it went wrong.
  std::string run(const std::string& open_url, const std::string& catch_url, const fs::path& events_file,
                  std::size_t events_size, const fs::path& run_file, std::size_t run_size) {
    fs::path profile = tmp_ / ("bare-profile-" + std::to_string(++count_));
    fs::create_directories(profile);
    pid_t pid = start(profile);
    std::string caught;
    if (pid > 0) {
      if (auto port = wait_for_port(profile)) caught = drive(*port, open_url, catch_url);
      if (caught.empty()) ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);  // closed by Browser.close
      ::kill(-pid, SIGKILL);       // what may be left of its helpers
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
    (void)kx::write_file_atomic(events_file, std::string(events_size, 'e'));
    (void)kx::write_file_atomic(run_file, std::string(run_size, 'r'));
    return caught;
  }

 private:
  pid_t start(const fs::path& profile) {
    std::vector<std::string> args = kx::browser_arguments(profile);
    std::vector<char*> argv;
    std::string program = exe_.string();
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // The browser's own XDG folders in its profile, as the step gives them.
    std::vector<std::string> env = kx::browser_environment(profile, environ);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
  }

  // Polls the port file as often as is reasonable.
  static std::optional<std::pair<std::string, std::string>> wait_for_port(const fs::path& profile) {
    for (int i = 0; i < 4000; ++i) {
      std::string text = slurp(profile / "DevToolsActivePort");
      auto lf = text.find('\n');
      if (lf != std::string::npos && lf + 1 < text.size()) return std::pair{text.substr(0, lf), text.substr(lf + 1)};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  std::string drive(const std::pair<std::string, std::string>& port, const std::string& open_url,
                    const std::string& catch_url) {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port.first, ec), ec);
    if (ec) return {};
    ws.read_message_max(std::size_t{256} << 20);
    ws.handshake("127.0.0.1:" + port.first, port.second, ec);
    if (ec) return {};
    std::vector<Json> events;
    std::uint64_t next = 1;
    std::string session;
    std::string caught;
    std::function<Json(const std::string&, Json, bool)> call;
    // A paused request is answered at once: the navigation waits for it.
    auto answer_paused = [&](const Json& m) {
      const Json& params = m["params"];
      std::string url = params["request"].value("url", "");
      if (kx::matches_catch_url(url, catch_url)) {
        call("Fetch.fulfillRequest",
             {{"requestId", params["requestId"]},
              {"responseCode", 200},
              {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}},
                                               {{"name", "Referrer-Policy"}, {"value", "no-referrer"}}})},
              {"body", kx::base64_encode(kx::kCapturePage)}},
             true);
        if (caught.empty()) caught = url;
      } else {
        call("Fetch.continueRequest", {{"requestId", params["requestId"]}}, true);
      }
    };
    auto read_one = [&]() -> Json {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) return Json();
      Json m = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (m.is_object() && !m.contains("id")) {
        events.push_back(m);
        if (m.value("method", "") == "Fetch.requestPaused") answer_paused(m);
      }
      return m;
    };
    // Sends one command and reads until its reply, keeping the events that come meanwhile.
    call = [&](const std::string& method, Json params, bool with_session) -> Json {
      Json request = {{"id", next}, {"method", method}, {"params", std::move(params)}};
      if (with_session) request["sessionId"] = session;
      std::uint64_t id = next++;
      ws.write(asio::buffer(request.dump()), ec);
      while (!ec) {
        Json m = read_one();
        if (m.is_object() && m.contains("id") && m["id"] == id) return m.value("result", Json());
      }
      return Json();
    };
    Json targets = call("Target.getTargets", Json::object(), false);
    Json target_id;
    for (const auto& t : targets.value("targetInfos", Json::array()))
      if (t.value("type", "") == "page") {
        target_id = t["targetId"];
        break;
      }
    session = call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, false).value("sessionId", "");
    call("Network.enable", Json::object(), true);
    call("Page.enable", Json::object(), true);
    call("Fetch.enable",
         {{"patterns", Json::array({{{"urlPattern", kx::escape_url_pattern(catch_url)}, {"requestStage", "Request"}}})}},
         true);
    call("Page.navigate", {{"url", open_url}}, true);
    while (caught.empty() && !ec) read_one();
    call("Browser.close", Json::object(), false);
    return caught;
  }

  fs::path exe_;
  fs::path tmp_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  kx::test::TempDir tmp{"kx-bench-browser-"};
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  if (!std::getenv("KESTRELIX_CHROME"))
    ::setenv("KESTRELIX_CHROME", (kx::test::source_dir() + "/tests/support/chromium-headless").c_str(), 1);
  auto exe = kx::find_browser_executable();
  if (!exe) {
    std::printf("%s\nratio: unavailable\n", exe.error().c_str());
    return 1;
  }
  auto provider = kx::test::TestProvider::start();
  if (!provider) {
    std::printf("the provider did not start: %s\nratio: unavailable\n", provider.error().c_str());
    return 1;
  }
  const auto& op = provider->info();
  kx::test::TempDir dir{"kx-bench-browser-data-"};
  kx::AppState state{kx::ProjectStore::open(dir.path()).value()};
  kx::BrowserStepSeams seams;
  seams.linger = std::chrono::milliseconds(0);
  state.set_browser_step_seams(seams);
  kx::Runtime runtime{4, 4};
  kx::Project p = state.with_store([](kx::ProjectStore& s) { return s.create_project("Bench"); }).value();
  kx::Endpoints e{op.issuer, op.authorization_endpoint, op.token_endpoint, op.userinfo_endpoint, op.jwks_uri,
                  op.end_session_endpoint};
  state.with_store([&](kx::ProjectStore& s) { return s.update_project_config(p.id, op.discovery_url, e); }).value();
  kx::ClientSettings settings = p.settings;
  settings.client_id = op.basic.client_id;
  settings.redirect_uri = op.basic.redirect_uri;
  settings.scope = "openid";
  settings.client_auth = kx::ClientAuth::client_secret_basic;
  state.with_store([&](kx::ProjectStore& s) { return s.update_project_settings(p.id, settings); }).value();
  std::string setup = p.setups.front().id;
  kx::Run run = state.with_store([&](kx::ProjectStore& s) { return s.create_run(setup); }).value();

  auto ours = [&] {
    auto r = runtime.run_blocking_task(kx::send_step(state, run.id, kx::StepKey::authorize, std::nullopt));
    return r && r->steps[1].status == kx::StepStatus::ok;
  };
  if (!ours()) {
    std::printf("send_step did not sign in\nratio: unavailable\n");
    return 1;
  }
  fs::path runs = dir / "runs" / p.id;
  std::size_t events_size = fs::file_size(runs / (run.id + ".authorize.events.json"));
  std::size_t run_size = fs::file_size(runs / (run.id + ".json"));

  kx::StepRequest built = kx::workflow_for(run.workflow).build_request(kx::StepKey::authorize, run);
  std::string open_url = kx::url_with_params(std::get<kx::StepRequest::Ready>(built.state).request).value();
  std::string catch_url = kx::catch_url_for(op.basic.redirect_uri);
  BareDriver driver(*exe, tmp.path());
  auto bare = [&] {
    return !driver.run(open_url, catch_url, tmp / "bare.events.json", events_size, tmp / "bare.run.json", run_size)
                .empty();
  };

  std::vector<double> ours_ms, bare_ms;
  auto time = [](auto&& fn, std::vector<double>& into) {
    auto t0 = Clock::now();
    if (!fn()) {
      std::printf("a round failed\nratio: unavailable\n");
      std::exit(1);
    }
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  for (int i = 0; i < 2; ++i) {  // warm-up: the disk cache, the provider's first requests
    ours();
    bare();
  }
  for (int i = 0; i < rounds; ++i) {
    if (i % 2) {
      time(ours, ours_ms);
      time(bare, bare_ms);
    } else {
      time(bare, bare_ms);
      time(ours, ours_ms);
    }
  }
  double a = median(ours_ms), b = median(bare_ms);
  std::printf("events file %zu bytes, run file %zu bytes, %d rounds each\n", events_size, run_size, rounds);
  std::printf("send_step (Request authorization) median %.1f ms; bare driver median %.1f ms\n", a, b);
  std::printf("ratio: %.3f\n", a / b);
  return 0;
}
