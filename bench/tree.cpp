// The tree answers as fast with a big workspace as with a small one. Two windows of the program
// under one Xvfb of the benchmark's own, driven through WebKitWebDriver: one over 200 projects,
// 2,000 setups and 10,000 runs, one over a project of 10 setups, every project and setup unfolded
// in both. Each round loads both pages afresh, in an order drawn at random, and times in each:
//   start   from the module's start to the frame after the workspace is drawn (the page's marks);
//   select  a click on a setup's row to the frame after its page is shown and list_runs answered;
//   fold    a click on the first project's chevron to the frame after the fold is drawn;
//   unfold  the same click again;
//   commit  an override of the setup's scope committed on its page to the frame after the answer
//           is drawn;
//   memory  the web process's resident memory once the tree is drawn (in MB).
// Beside them, how long the commit's command took from the call to its answer (no aim).
// A time ends at the second animation frame after what it waits for is in the document (the
// first frame that has painted it), and waits for every command the action sent to be answered.
// Each figure is the median over the rounds; its ratio is large over small, and the last line
// is the largest ratio.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "big_workspace.hpp"
#include "display.hpp"
#include "temp_dir.hpp"
#include "webdriver.hpp"
#include "window_bench.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRounds = 15;
const std::vector<std::string> kMeasures = {"start", "select", "fold", "unfold", "commit", "memory"};

// The page's start, once a fresh load has drawn the tree.
const char* kStart = R"JS(
  const [done] = arguments;
  const started = performance.getEntriesByName('kestrelix:module-start')[0];
  const poll = () => {
    const drawn = performance.getEntriesByName('kestrelix:workspace-drawn')[0];
    if (!drawn) return setTimeout(poll, 20);
    if (!document.querySelector('.tree-row.depth-2')) return done('no run row drawn');
    done(drawn.startTime - started.startTime);
  };
  poll();
)JS";

// The four actions, one after the other, each timed from its click (or its commit) to the second
// frame after what it waits for is in the document and every command it sent is answered.
const char* kActions = R"JS(
  const [round, done] = arguments;
  const bridge = window.webkit.messageHandlers.kestrelix;
  const calls = { pending: 0, answered: 0, longest: 0 };
  const post = bridge.postMessage.bind(bridge);
  bridge.postMessage = (text) => {
    calls.pending += 1;
    const sent = performance.now();
    return post(text).finally(() => {
      calls.pending -= 1;
      calls.answered += 1;
      calls.longest = Math.max(calls.longest, performance.now() - sent);
    });
  };
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const timed = (act, ready, commands) => new Promise((resolve) => {
    const before = calls.answered;
    const readyNow = () => { try { return ready(); } catch { return false; } };
    const settled = () => (!commands || (calls.answered > before && calls.pending === 0)) && readyNow();
    let finished = false;
    const finish = async () => {
      if (finished || !settled()) return;
      finished = true;
      watcher.disconnect();
      await frames();
      resolve(performance.now() - t0);
    };
    const watcher = new MutationObserver(finish);
    watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    const t0 = performance.now();
    act();
    const check = () => { if (!finished) { finish(); setTimeout(check, 5); } };
    check();
    setTimeout(() => {
      if (finished) return;
      finished = true;
      watcher.disconnect();
      const rows = [...document.querySelectorAll('.tree-row')].slice(0, 4).map((row) => row.textContent.trim());
      resolve('timed out: ' + JSON.stringify({ calls, heading: document.querySelector('.page-header h2')?.textContent, rows }));
    }, 10000);
  });
  const rowNamed = (name) => [...document.querySelectorAll('.tree-row')].find((row) => row.querySelector('.tree-label')?.textContent === name);
  (async () => {
    const figures = {};
    const setup = round % 2 === 0 ? 'Setup 1' : 'Setup 2';
    figures.select = await timed(() => rowNamed(setup).click(),
        () => document.querySelector('.page-header h2')?.textContent === setup, true);
    await frames();
    const scope = document.querySelector(".fields input[id$='-scope']");
    const value = 'openid r' + round;
    scope.value = value;
    scope.dispatchEvent(new Event('input'));
    calls.longest = 0;
    figures.commit = await timed(() => scope.dispatchEvent(new Event('change')),
        () => scope.isConnected && scope.value === value && scope.nextElementSibling?.textContent.trim() === '↺ overridden', true);
    figures.commit_command = calls.longest;
    await frames();
    const chevron = () => document.querySelector('.tree-row.depth-0 .chevron');
    const second = () => document.querySelectorAll('.tree-row')[1];
    figures.fold = await timed(() => chevron().click(),
        () => chevron().getAttribute('aria-expanded') === 'false' && !second()?.classList.contains('depth-1'), false);
    await frames();
    figures.unfold = await timed(() => chevron().click(),
        () => chevron().getAttribute('aria-expanded') === 'true' && second()?.classList.contains('depth-1'), false);
    bridge.postMessage = post;
    done(figures);
  })().catch((e) => done('failed: ' + e));
)JS";

// One window of the program over its own data directory and local storage.
struct Window {
  std::string name;
  kx::test::BigWorkspace workspace;
  kx::test::TempDir home{"kx-bench-tree-home-"};
  std::optional<kx::test::WebDriverSession> session;
  std::string error;

  Window(std::string name_, const kx::test::Xvfb& xvfb, int projects, int setups, int runs)
      : name(std::move(name_)), workspace(projects, setups, runs) {
    if (!workspace.error.empty()) {
      error = workspace.error;
      return;
    }
    auto started = kx::test::start_bench_window(xvfb, home.path(), workspace.dir.path());
    if (!started) {
      error = started.error();
      return;
    }
    session.emplace(std::move(*started));
    // Once the first start is over (it prunes the unfolded ids): everything unfolded, no selection.
    auto seeded = session->execute("localStorage.setItem('kestrelix:tree-expanded', arguments[0]);"
                                   "localStorage.removeItem('kestrelix:selection')",
                                   json::array({workspace.expanded.dump()}));
    if (!seeded) error = seeded.error();
  }

  // The resident memory of the window's web process, in MB; 0 when it is not found.
  double web_memory_mb() const {
    std::map<pid_t, pid_t> parent;
    std::vector<pid_t> web;
    for (const auto& p : kx::test::running_processes()) {
      parent[p.pid] = p.ppid;
      if (p.comm.starts_with("WebKitWebProces")) web.push_back(p.pid);
    }
    for (pid_t pid : web) {
      for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
        if (up != session->driver_pid()) continue;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
      }
    }
    return 0;
  }

  // One round: a fresh load, its start, its memory, then the actions. Empty on success.
  std::string round(int number, std::map<std::string, std::vector<double>>& figures) {
    if (auto loaded = session->navigate("kestrelix://localhost/index.html"); !loaded) return loaded.error();
    auto start = session->execute_async(kStart);
    if (!start) return start.error();
    if (!start->is_number()) return start->dump();
    figures["start"].push_back(start->get<double>());
    double memory = web_memory_mb();
    if (memory <= 0) return "the web process was not found";
    figures["memory"].push_back(memory);
    auto actions = session->execute_async(kActions, json::array({number}));
    if (!actions) return actions.error();
    for (const char* measure : {"select", "commit", "fold", "unfold", "commit_command"}) {
      const json& ms = (*actions)[measure];
      if (!actions->is_object() || !ms.is_number()) return std::string(measure) + ": " + actions->dump();
      figures[measure].push_back(ms.get<double>());
    }
    return {};
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto xvfb = kx::test::Xvfb::start();
  if (!xvfb) {
    std::fprintf(stderr, "the window did not start: %s\n", xvfb.error().c_str());
    return 1;
  }
  // The windows go before their X server does (main's locals end in reverse order).
  std::vector<std::unique_ptr<Window>> windows;
  windows.push_back(std::make_unique<Window>("large", *xvfb, 200, 10, 5));
  windows.push_back(std::make_unique<Window>("small", *xvfb, 1, 10, 5));
  for (const auto& w : windows) {
    if (!w->error.empty()) {
      std::fprintf(stderr, "the %s window did not start: %s\n", w->name.c_str(), w->error.c_str());
      return 1;
    }
  }
  std::printf("large: %d tree rows; small: %d tree rows; %d rounds; display %s\n", windows[0]->workspace.rows(),
              windows[1]->workspace.rows(), kRounds, xvfb->display().c_str());
  std::map<std::string, std::map<std::string, std::vector<double>>> figures;  // window → measure → values
  std::mt19937 order(static_cast<unsigned>(::getpid()));
  for (int r = 0; r < kRounds; ++r) {
    std::vector<Window*> turn = {windows[0].get(), windows[1].get()};
    std::shuffle(turn.begin(), turn.end(), order);
    for (Window* w : turn) {
      if (std::string failed = w->round(r, figures[w->name]); !failed.empty()) {
        std::fprintf(stderr, "round %d of the %s window: %s\n", r + 1, w->name.c_str(), failed.c_str());
        std::printf("ratio: unavailable\n");
        return 1;
      }
    }
  }
  double largest = 0;
  std::printf("%-8s %12s %12s %8s\n", "measure", "large", "small", "ratio");
  for (const std::string& m : kMeasures) {
    double large = median(figures["large"][m]), small = median(figures["small"][m]);
    double ratio = small > 0 ? large / small : 0;
    largest = std::max(largest, ratio);
    std::printf("%-8s %9.1f %s %9.1f %s %8.3f\n", m.c_str(), large, m == "memory" ? "MB" : "ms", small,
                m == "memory" ? "MB" : "ms", ratio);
  }
  // Not a figure of the aim: how long the commit's command took from the page's call to its answer.
  std::printf("(the commit's command, call to answer: %.1f ms large, %.1f ms small)\n",
              median(figures["large"]["commit_command"]), median(figures["small"]["commit_command"]));
  std::printf("ratio: %.3f\n", largest);
  return 0;
}
