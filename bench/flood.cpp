// The memory of a browser step under a flood of DevTools events. The stand-in browser
// (tests/fake_browser, scenario "flood") sends N Network events within two seconds (for each
// request "Network.requestWillBeSent", "Network.responseReceived" and "Network.loadingFinished",
// with headers of a few hundred bytes), then the redirect back to the client. The step goes
// through the command router, as the page sends it, and its answer is the whole run as JSON.
//
// Each size runs in a fresh process (this program started again with --size N), which measures
// its own peak memory growth: VmHWM after the step and its answer, minus VmHWM before the step.
// The ratio of a size is that growth over the bytes the step wrote (the run file and the events
// file). The last line is "ratio: X", the larger of the two sizes' ratios. The program fails
// unless every size counts no lost event and every event sent is in its events file.
//
//   bench_flood              both sizes, 100,000 and 200,000 events
//   bench_flood --size N     one size, in this process
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"
#include "command_harness.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kRedirectUri = "http://127.0.0.1:9/cb";
constexpr std::size_t kSizes[] = {100000, 200000};

// The peak resident memory of this process so far, in bytes.
std::size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The flood's events in the events file ("flood-{n}" requests, each method once per request),
// read one event at a time.
std::size_t flood_events_in(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::set<std::string> seen;
  std::size_t repeated = 0;
  auto keep = [&](int depth, Json::parse_event_t event, Json& value) {
    if (depth != 1 || event != Json::parse_event_t::object_end) return true;
    const Json params = value.value("params", Json::object());
    std::string id = params.is_object() ? params.value("requestId", "") : "";
    if (id.rfind("flood-", 0) == 0 && !seen.insert(id + " " + value.value("method", "")).second) ++repeated;
    return false;  // nothing is kept
  };
  if (Json::parse(in, keep, false).is_discarded()) return 0;
  return repeated ? 0 : seen.size();
}

// One size in this process; prints its figures, gives the exit code.
int one_size(std::size_t count) {
  kx::test::TempDir data{"kx-bench-flood-data-"};
  kx::test::TempDir tmp{"kx-bench-flood-"};
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  ::setenv("KESTRELIX_CHROME", kx::test::fake_browser().c_str(), 1);
  ::setenv("KX_FAKE_SCENARIO", "flood", 1);
  ::setenv("KX_FAKE_FLOOD", std::to_string(count).c_str(), 1);
  fs::path log = tmp / "fake.log";
  ::setenv("KX_FAKE_LOG", log.c_str(), 1);

  kx::test::CommandHarness h(data.path());
  auto ok = [&](const std::string& name, const Json& args) {
    auto answer = h.call(name, args.dump(), {}, std::chrono::seconds(600));
    if (!answer.ok) {
      std::printf("%s failed: %s\n", name.c_str(), answer.json.substr(0, 300).c_str());
      std::exit(1);
    }
    return answer;
  };
  Json project = Json::parse(ok("create_project", {{"name", "Flood"}}).json);
  std::string id = project["id"];
  Json endpoints = {{"issuer", "http://127.0.0.1:9"}, {"authorization_endpoint", "http://127.0.0.1:9/auth"},
                    {"token_endpoint", "http://127.0.0.1:9/token"}, {"userinfo_endpoint", ""},
                    {"jwks_uri", ""}, {"end_session_endpoint", ""}};
  ok("update_project_config", {{"id", id}, {"discoveryUrl", ""}, {"config", endpoints}});
  Json settings = project["settings"];
  settings["client_id"] = "flood";
  settings["redirect_uri"] = kRedirectUri;
  settings["scope"] = "openid";
  settings["client_auth"] = "none";
  ok("update_project_settings", {{"id", id}, {"settings", settings}});
  Json run = Json::parse(ok("create_run", {{"setupId", project["setups"][0]["id"]}}).json);
  std::string run_id = run["id"];
  ::setenv("KX_FAKE_REDIRECT",
           (std::string(kRedirectUri) + "?code=flood-code&state=" + run["values"]["state"].get<std::string>()).c_str(),
           1);
  run = Json();

  std::size_t before = peak_memory();
  std::size_t answer_bytes = 0;
  {
    auto answer = ok("send_step", {{"runId", run_id}, {"step", "authorize"}, {"request", nullptr}});
    answer_bytes = answer.json.size();
  }
  std::size_t growth = peak_memory() - before;

  fs::path runs = data / "runs" / id;
  std::size_t run_bytes = fs::file_size(runs / (run_id + ".json"));
  std::size_t events_bytes = fs::file_size(runs / (run_id + ".authorize.events.json"));
  // The run file read without its hops, which the figures need not hold.
  std::ifstream run_file(runs / (run_id + ".json"), std::ios::binary);
  Json saved = Json::parse(run_file, [](int, Json::parse_event_t event, Json& value) {
    return event != Json::parse_event_t::key || value != "hops";
  });
  const Json& step = saved["steps"][1];
  std::string lost = "none";
  for (const Json& check : step["checks"])
    if (check["name"] == "every browser event recorded") lost = check["detail"];
  std::size_t in_file = flood_events_in(runs / (run_id + ".authorize.events.json"));
  std::string sent_ms = "?";
  std::ifstream fake(log);
  for (std::string line; std::getline(fake, line);)
    if (Json entry = Json::parse(line, nullptr, false); entry.contains("flood")) sent_ms = entry["ms"].dump();

  double ratio = static_cast<double>(growth) / static_cast<double>(run_bytes + events_bytes);
  std::printf("%zu events sent in %s ms; step %s; answer %zu bytes\n", count, sent_ms.c_str(),
              step["summary"].get<std::string>().c_str(), answer_bytes);
  std::printf("  lost events: %s\n", lost.c_str());
  std::printf("  sent events in the events file: %zu of %zu\n", in_file, count);
  std::printf("size %zu: growth %zu bytes, run file %zu bytes, events file %zu bytes, ratio %.3f\n", count, growth,
              run_bytes, events_bytes, ratio);
  return lost == "none" && in_file == count ? 0 : 1;
}

struct Figures {
  std::size_t growth = 0;
  double ratio = 0;
};

// Runs one size in a fresh process of this program and passes its lines on.
bool run_child(std::size_t count, Figures& figures) {
  std::string command = fs::read_symlink("/proc/self/exe").string() + " --size " + std::to_string(count);
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return false;
  char line[4096];
  bool found = false;
  while (std::fgets(line, sizeof line, child)) {
    std::fputs(line, stdout);
    std::size_t size = 0, run = 0, events = 0;
    if (std::sscanf(line, "size %zu: growth %zu bytes, run file %zu bytes, events file %zu bytes, ratio %lf", &size,
                    &figures.growth, &run, &events, &figures.ratio) == 5)
      found = true;
  }
  std::fflush(stdout);
  return ::pclose(child) == 0 && found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--size") return one_size(std::stoul(argv[2]));
  std::vector<Figures> figures(std::size(kSizes));
  bool passed = true;
  double largest = 0;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    passed &= run_child(kSizes[i], figures[i]);
    largest = std::max(largest, figures[i].ratio);
  }
  if (figures[0].growth > 0)
    std::printf("growth of %zu events over %zu events: %.3f (aim: at most 2.1)\n", kSizes[1], kSizes[0],
                static_cast<double>(figures[1].growth) / static_cast<double>(figures[0].growth));
  if (!passed) std::printf("FAILED: events were lost or are missing from the events file\n");
  std::printf("ratio: %.3f\n", largest);
  return passed ? 0 : 1;
}
