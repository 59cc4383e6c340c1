// The page's start with a big workspace: 200 projects, 2,000 setups and 10,000 runs, every
// project and setup unfolded. In the real window (the program under an Xvfb of the benchmark's
// own, driven through WebKitWebDriver), the time from the page's module start to the frame after
// the tree is drawn, read from the page's performance marks, beside a bare page in the same
// window that calls the same commands through the bridge and draws the same rows with plain DOM
// calls: the work that the page cannot avoid. Rounds are interleaved at random; each begins with
// a fresh load of the page. The ratio is the page's median over the bare page's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_ratio.hpp"
#include "display.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"
#include "webdriver.hpp"
#include "window_app.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kProjects = 200;
constexpr int kSetupsPerProject = 10;
constexpr int kRunsPerSetup = 5;
constexpr int kRows = kProjects + kProjects * kSetupsPerProject + kProjects * kSetupsPerProject * kRunsPerSetup;

// Ids of 12 characters, as the store makes them.
std::string project_id(int p) { return fmt::format("proj{:03d}xxxxx", p); }
std::string setup_id(int p, int s) { return fmt::format("p{:03d}set{:02d}xxx", p, s); }
std::string run_id(int p, int s, int r) { return fmt::format("p{:03d}s{:02d}run{:d}x", p, s, r); }

// The data directory: one project with its setups and runs made by the store, then copied under
// new ids into the projects file and the runs folders, so that making it takes seconds.
struct BigWorkspace {
  kx::test::TempDir dir{"kx-bench-page-"};
  json expanded = json::array();
  std::string error;  // empty once it reads back whole

  BigWorkspace() {
    {
      auto store = kx::ProjectStore::open(dir.path()).value();
      kx::Project p = store.create_project("Template").value();
      const kx::WorkflowId workflows[] = {kx::WorkflowId::authorization_code, kx::WorkflowId::jwt_bearer,
                                          kx::WorkflowId::client_credentials};
      for (int s = 1; s < kSetupsPerProject; ++s)
        p = store.create_setup(p.id, fmt::format("Setup {}", s), workflows[s % 3]).value();
      for (const kx::Setup& setup : p.setups)
        for (int r = 0; r < kRunsPerSetup; ++r) (void)store.create_run(setup.id).value();
    }
    std::ifstream in(dir / "projects.json");
    json file = json::parse(in);
    const json tmpl = file["projects"][0];
    const std::string tmpl_id = tmpl["id"];
    std::vector<std::vector<json>> tmpl_runs(kSetupsPerProject);
    for (const auto& entry : fs::directory_iterator(dir / "runs" / tmpl_id)) {
      std::ifstream run_in(entry.path());
      json run = json::parse(run_in);
      for (int s = 0; s < kSetupsPerProject; ++s)
        if (run["setup_id"] == tmpl["setups"][s]["id"]) tmpl_runs[static_cast<std::size_t>(s)].push_back(run);
    }
    fs::remove_all(dir / "runs" / tmpl_id);
    file["projects"] = json::array();
    for (int p = 0; p < kProjects; ++p) {
      json project = tmpl;
      project["id"] = project_id(p);
      project["name"] = fmt::format("Project {:03d}", p);
      expanded.push_back(project_id(p));
      fs::create_directories(dir / "runs" / project_id(p));
      for (int s = 0; s < kSetupsPerProject; ++s) {
        json& setup = project["setups"][s];
        setup["id"] = setup_id(p, s);
        setup["next_run_number"] = kRunsPerSetup + 1;
        expanded.push_back(setup_id(p, s));
        int r = 0;
        for (json run : tmpl_runs[static_cast<std::size_t>(s)]) {
          run["id"] = run_id(p, s, r);
          run["project_id"] = project_id(p);
          run["setup_id"] = setup_id(p, s);
          run["number"] = r + 1;
          std::ofstream(dir / "runs" / project_id(p) / (run_id(p, s, r) + ".json")) << run.dump(2);
          ++r;
        }
      }
      file["projects"].push_back(project);
    }
    std::ofstream(dir / "projects.json") << file.dump(2);
    auto reopened = kx::ProjectStore::open(dir.path());
    if (!reopened || reopened->projects().size() != kProjects ||
        reopened->list_runs(setup_id(kProjects - 1, kSetupsPerProject - 1)).value().size() != kRunsPerSetup)
      error = "the benchmark's data directory does not read back";
  }
};

// The page, timed from its marks once a fresh load has drawn the whole tree.
const char* kOurs = R"JS(
  const [rows, done] = arguments;
  const started = performance.getEntriesByName('kestrelix:module-start')[0];
  const poll = () => {
    const drawn = performance.getEntriesByName('kestrelix:workspace-drawn')[0];
    if (!drawn) return setTimeout(poll, 20);
    const count = document.getElementsByClassName('tree-row').length;
    done(count === rows ? drawn.startTime - started.startTime : 'drawn ' + count + ' rows of ' + rows);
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
  BigWorkspace workspace;
  std::optional<kx::test::WebDriverSession> session;
  std::string error;

  explicit Window(kx::test::Xvfb x) : xvfb(std::move(x)) {
    if (!workspace.error.empty()) {
      error = workspace.error;
      return;
    }
    kx::test::EnvChanges env = xvfb.program_env(home.path());
    env["KESTRELIX_DATA_DIR"] = workspace.dir.path().string();
    kx::test::SessionOptions options{kx::test::window_app(), {"--automation"}, env, (home / "output.log").string()};
    auto started = kx::test::WebDriverSession::start(options);
    if (!started) {
      error = started.error();
      return;
    }
    session.emplace(std::move(*started));
    // Once the first start is over (it prunes the unfolded ids): every project and setup
    // unfolded, and no selection, so that the first project is shown.
    if (auto ready = session->wait_for("return document.querySelector('#app')?.getAttribute('data-started')", 120000);
        !ready) {
      error = ready.error();
      return;
    }
    auto seeded = session->execute("localStorage.setItem('kestrelix:tree-expanded', arguments[0]);"
                                   "localStorage.removeItem('kestrelix:selection')",
                                   json::array({workspace.expanded.dump()}));
    if (!seeded) error = seeded.error();
  }

  // A fresh load of the page, drawn whole; the milliseconds the script gave, or a failure text.
  std::variant<double, std::string> round(const char* script) {
    if (auto loaded = session->navigate("kestrelix://localhost/index.html"); !loaded) return loaded.error();
    auto drawn = session->execute_async(kOurs, json::array({kRows}));
    if (!drawn) return drawn.error();
    if (script == kOurs) return drawn->is_number() ? std::variant<double, std::string>(drawn->get<double>()) : drawn->dump();
    auto bare = session->execute_async(script, json::array({kRows}));
    if (!bare) return bare.error();
    return bare->is_number() ? std::variant<double, std::string>(bare->get<double>()) : bare->dump();
  }
};

// The window of the whole run, or the reason there is none.
std::optional<Window>& window() {
  static std::optional<Window> w = []() -> std::optional<Window> {
    auto x = kx::test::Xvfb::start();
    if (!x) {
      std::fprintf(stderr, "the window did not start: %s\n", x.error().c_str());
      return std::nullopt;
    }
    return std::optional<Window>(std::in_place, std::move(*x));
  }();
  return w;
}

void timed(benchmark::State& state, const char* script) {
  for (auto _ : state) {
    auto ms = window()->round(script);
    if (auto* why = std::get_if<std::string>(&ms)) {
      state.SkipWithError(why->c_str());
      break;
    }
    state.SetIterationTime(std::get<double>(ms) / 1000.0);
  }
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
              kProjects * kSetupsPerProject * kRunsPerSetup, kRows, window()->xvfb.display().c_str());
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  return kx::test::run_and_report_ratio(static_cast<int>(args.size()), args.data(), "page_start", "bare_page_start", 15);
}
