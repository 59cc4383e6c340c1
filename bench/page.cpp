// The page's start with a big workspace: 200 projects, 2,000 setups and 10,000 runs, every
// project and setup unfolded. In the real window (the program under an Xvfb of the benchmark's
// own, driven through WebKitWebDriver), the time from the page's module start to the frame after
// the tree is drawn, read from the page's performance marks, beside a bare page in the same
// window that calls the same commands through the bridge and draws the same rows with plain DOM
// calls: the work that the page cannot avoid. The page draws only the tree's rows in and near the
// view, while the bare page keeps drawing every row, so the ratio may fall below 1. Rounds are
// interleaved at random; each begins with a fresh load of the page. The ratio is the page's
// median over the bare page's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "big_workspace.hpp"
#include "display.hpp"
#include "temp_dir.hpp"
#include "webdriver.hpp"
#include "window_bench.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kProjects = 200;
constexpr int kSetupsPerProject = 10;
constexpr int kRunsPerSetup = 5;

// The page, timed from its marks once a fresh load has drawn the tree. It draws only the rows in
// and near the view: the rows' box is as high as all the rows, and those drawn are the first ones.
const char* kOurs = R"JS(
  const [rows, done] = arguments;
  const started = performance.getEntriesByName('kestrelix:module-start')[0];
  const poll = () => {
    const drawn = performance.getEntriesByName('kestrelix:workspace-drawn')[0];
    if (!drawn) return setTimeout(poll, 20);
    const box = document.querySelector('.tree-rows');
    const first = box?.querySelector('.tree-row');
    if (!first) return done('no tree row drawn');
    const height = first.getBoundingClientRect().height;
    const total = box.getBoundingClientRect().height;
    const labels = [...box.querySelectorAll('.tree-row .tree-label')].map((label) => label.textContent);
    if (Math.abs(total - rows * height) > 1) return done('the rows take ' + total + ' px, not ' + rows + ' × ' + height);
    if (box.firstElementChild !== first || labels[0] !== 'Project 000') return done('the first rows are not drawn first: ' + labels[0]);
    done(drawn.startTime - started.startTime);
  };
  poll();
)JS";

// The bare page: once the page has been taken out of the document, the same commands through
// the bridge and the same rows drawn with plain DOM calls, timed from its start to the frame
// after the rows are drawn.
const char* kBare = R"JS(
  const [rows, done] = arguments;
  const host = document.querySelector('#app');
  host.__vue_app__?.unmount();
  host.replaceChildren();
  const start = performance.now();
  const call = (name, args = {}) => window.webkit.messageHandlers.kestrelix
      .postMessage(JSON.stringify({ name, args })).then((text) => JSON.parse(text).ok);
  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  (async () => {
    const info = call('app_info');
    await call('set_keep_cookie_values', { keep: false });
    const catalogue = await call('list_workflows');
    const projects = await call('list_projects');
    const expanded = JSON.parse(localStorage.getItem('kestrelix:tree-expanded') || '[]');
    const setups = projects.flatMap((p) => p.setups).filter((s) => expanded.includes(s.id));
    const lists = await Promise.all(setups.map((s) => call('list_runs', { setupId: s.id })));
    const runs = new Map(setups.map((s, i) => [s.id, lists[i]]));
    const notes = new Map(catalogue.map((w) => [w.id, w.note]));
    await info;
    const shell = el('div', 'app-shell');
    const workspace = el('div', 'workspace');
    workspace.style.gridTemplateColumns = '290px 6px minmax(0, 1fr)';
    const sidebar = el('aside', 'sidebar');
    const tree = el('nav', 'tree');
    const row = (depth, parts) => {
      const r = el('div', 'tree-row depth-' + depth);
      for (const [tag, className, text] of parts) r.append(el(tag, className, text));
      tree.append(r);
    };
    for (const p of projects) {
      row(0, [['button', 'chevron', '▾'], ['span', 'tree-label strong', p.name], ['span', 'tree-note', p.provider.toUpperCase()], ['button', 'menu-button', '⋯']]);
      for (const s of p.setups) {
        row(1, [['button', 'chevron', '▾'], ['span', 'tree-label', s.name], ['span', 'tree-note', notes.get(s.workflow) ?? ''], ['button', 'menu-button', '⋯']]);
        for (const r of (runs.get(s.id) ?? []).slice(0, 5))
          row(2, [['span', 'run-mark dim', '•'], ['span', 'tree-label', 'Run ' + r.number], ['span', 'tree-note', 'step 1 of ' + r.steps.length], ['button', 'menu-button', '⋯']]);
      }
    }
    sidebar.append(tree);
    workspace.append(sidebar, el('div', 'splitter'), el('main', 'main'));
    shell.append(el('header', 'app-header'), workspace);
    host.append(shell);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const count = document.getElementsByClassName('tree-row').length;
      done(count === rows ? performance.now() - start : 'drew ' + count + ' rows of ' + rows);
    }));
  })().catch((e) => done('failed: ' + e));
)JS";

// The window and what it shows. A start that fails leaves its reason in `error`; main then
// returns, so that the window's processes and folders go with it (an exit from here would leave
// the X server, the driver and the program running).
struct Window {
  kx::test::Xvfb xvfb;
  kx::test::TempDir home{"kx-bench-page-home-"};
  kx::test::BigWorkspace workspace{kProjects, kSetupsPerProject, kRunsPerSetup};
  std::optional<kx::test::WebDriverSession> session;
  std::string error;

  explicit Window(kx::test::Xvfb x) : xvfb(std::move(x)) {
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
    // Once the first start is over (it prunes the unfolded ids): every project and setup
    // unfolded, and no selection, so that the first project is shown.
    auto seeded = session->execute("localStorage.setItem('kestrelix:tree-expanded', arguments[0]);"
                                   "localStorage.removeItem('kestrelix:selection')",
                                   json::array({workspace.expanded.dump()}));
    if (!seeded) error = seeded.error();
  }

  // A fresh load of the page, drawn whole; the milliseconds the script gave, or a failure text.
  kx::test::RoundMs round(const char* script) {
    if (auto loaded = session->navigate("kestrelix://localhost/index.html"); !loaded) return loaded.error();
    auto drawn = session->execute_async(kOurs, json::array({workspace.rows()}));
    if (script == kOurs || !drawn) return kx::test::round_ms(drawn);
    return kx::test::round_ms(session->execute_async(script, json::array({workspace.rows()})));
  }
};

// The window of the whole run, or the reason there is none.
std::optional<Window>& window() { return kx::test::bench_window<Window>(); }

void timed(benchmark::State& state, const char* script) {
  kx::test::time_rounds(state, [&] { return window()->round(script); });
}

void page_start(benchmark::State& state) { timed(state, kOurs); }
void bare_page_start(benchmark::State& state) { timed(state, kBare); }

BENCHMARK(page_start)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_page_start)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!window()) return 1;
  if (!window()->error.empty()) {
    std::fprintf(stderr, "the window did not start: %s\n", window()->error.c_str());
    return 1;
  }
  std::printf("%d projects, %d setups, %d runs, %d tree rows; display %s\n", kProjects, kProjects * kSetupsPerProject,
              kProjects * kSetupsPerProject * kRunsPerSetup, window()->workspace.rows(), window()->xvfb.display().c_str());
  return kx::test::run_interleaved_and_report_ratios(argc, argv, {{"page_start", "bare_page_start"}}, 15);
}
