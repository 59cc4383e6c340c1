// The run graph of a big run: a run read back from disk with 2,000 hops over five hosts, four in
// five of them main hops. In the real window (the program under an Xvfb of the benchmark's own,
// driven through WebKitWebDriver), two times on the run's page: from the click on "Graph" to the
// frame after the graph is drawn, and from the click on "Show N subresources" to the frame after
// its rows are drawn again. Each beside a bare page in the same window that takes the same
// get_run answer and draws the same rows, arrows and tags with plain DOM calls, working out the
// same order, lanes and placements by hand. Every round begins with a fresh load of the page;
// rounds are interleaved at random. The last line is the larger of the two ratios of medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "display.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"
#include "webdriver.hpp"
#include "window_bench.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kHops = 2000;
constexpr int kBackHops = 500;  // the token, userinfo and refresh steps', all main hops
constexpr const char* kProvider = "id.bench.test";
constexpr const char* kClient = "127.0.0.1:8400";
// The browser's main hops go to the provider and two upstream hosts; its subresources to two more.
constexpr const char* kFrontHosts[] = {"id.bench.test", "login.partner.test", "mfa.vendor.test"};
constexpr const char* kSubresourceHosts[] = {"cdn.bench.test", "fonts.bench.test:8443"};

kx::Cookie cookie(std::string name, std::vector<std::string> attributes = {}, std::vector<std::string> blocked = {}) {
  return kx::Cookie{std::move(name), std::move(attributes), std::move(blocked), std::nullopt};
}

// The browser step's hops: page loads and posts to three hosts, the caught redirect now and
// then, and every fifth hop a script, style sheet, font or image from two more hosts.
kx::Hop front_hop(int i, std::int64_t at) {
  kx::Hop h;
  h.lane = kx::Lane::front;
  h.at = at;
  h.request_headers = {{"Accept", "text/html,application/xhtml+xml"}, {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0"}};
  h.response_headers = {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}};
  if (i % 5 == 4) {
    const char* kinds[] = {"Script", "Stylesheet", "Font", "Image"};
    h.kind = kinds[(i / 5) % 4];
    h.method = "GET";
    h.url = fmt::format("https://{}/static/asset-{}.bin", kSubresourceHosts[(i / 5) % 2], i);
    h.status = 200;
    return h;
  }
  h.kind = "Document";
  if (i % 50 == 48) {
    h.kind = "Other";
    h.method = "GET";
    h.url = fmt::format("http://{}/cb?code=c{}&state=s{}&iss=https%3A%2F%2F{}%2Frealms%2Fbench", kClient, i, i, kProvider);
    h.status = 200;
    h.caught = true;
    return h;
  }
  const char* host = kFrontHosts[i % 3];
  h.method = i % 7 == 0 ? "POST" : "GET";
  h.url = fmt::format("https://{}/realms/bench/protocol/openid-connect/auth?client_id=bench&state=s{}&scope=openid%20profile", host, i);
  h.status = static_cast<std::uint16_t>(i % 11 == 0 ? 302 : i % 97 == 0 ? 400 : 200);
  if (*h.status == 302) h.location = fmt::format("https://{}/realms/bench/login?step={}", host, i);
  if (h.method == "POST") h.body = "username=user&password=%E2%80%A2%E2%80%A2%E2%80%A2";
  h.cookies_sent = {cookie("KC_RESTART"), cookie("AUTH_SESSION_ID")};
  if (i % 4 == 0) h.cookies_set = {cookie("KEYCLOAK_SESSION", {"Path=/realms/bench", "Secure", "SameSite=None"}), cookie("KC_STATE_CHECKER")};
  if (i % 13 == 0) h.cookies_not_sent = {cookie("legacy", {"Path=/"}, {"SameSiteStrict"})};
  return h;
}

kx::Hop back_hop(int i, std::int64_t at) {
  kx::Hop h;
  h.lane = kx::Lane::back;
  h.at = at;
  const char* kinds[] = {"token", "keys", "userinfo"};
  h.kind = kinds[i % 3];
  h.method = h.kind == "token" ? "POST" : "GET";
  h.url = fmt::format("https://{}/realms/bench/protocol/openid-connect/{}", kProvider,
                      h.kind == "token" ? "token" : h.kind == "keys" ? "certs" : "userinfo");
  h.status = static_cast<std::uint16_t>(i % 29 == 0 ? 401 : 200);
  h.ms = static_cast<std::uint32_t>(10 + i % 40);
  if (h.kind == "token") h.body = "grant_type=authorization_code&code=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A8400%2Fcb";
  h.request_headers = {{"Accept", "application/json"}, {"User-Agent", "kestrelix/0.1.0"}};
  h.response_headers = {{"content-type", "application/json"}};
  return h;
}

// The data directory: one project with its authorization-code setup and one run of it, whose
// steps carry the hops. The program reads it back at its start, so the run is not live.
struct BigRun {
  kx::test::TempDir dir{"kx-bench-graph-"};
  std::string run_id;
  std::string setup_id;
  int main_hops = 0;
  std::string error;  // empty once it reads back whole

  BigRun() {
    auto store = kx::ProjectStore::open(dir.path());
    if (!store) {
      error = store.error().message;
      return;
    }
    kx::Project project = store->create_project("Bench").value();
    setup_id = project.setups.at(0).id;
    kx::Run run = store->create_run(setup_id).value();
    run_id = run.id;
    run.config.endpoints.issuer = fmt::format("https://{}/realms/bench", kProvider);
    run.config.endpoints.authorization_endpoint = fmt::format("https://{}/realms/bench/protocol/openid-connect/auth", kProvider);
    run.config.client.redirect_uri = fmt::format("http://{}/cb", kClient);
    std::int64_t at = run.started_at;
    for (kx::Step& step : run.steps) {
      step.status = kx::StepStatus::ok;
      step.summary = "done";
    }
    // Configure, Request authorization, token, userinfo, refresh, logout.
    for (int i = 0; i < kHops - kBackHops; ++i) {
      kx::Hop h = front_hop(i, at += 7);
      if (h.lane == kx::Lane::back || h.kind == "Document" || h.caught) ++main_hops;
      run.steps.at(1).hops.push_back(std::move(h));
    }
    for (int i = 0; i < kBackHops; ++i) {
      run.steps.at(2 + static_cast<std::size_t>(i % 3)).hops.push_back(back_hop(i, at += 7));
      ++main_hops;
    }
    if (auto saved = store->save_run(run); !saved) {
      error = saved.error().message;
      return;
    }
    auto reopened = kx::ProjectStore::open(dir.path());
    if (!reopened) {
      error = reopened.error().message;
      return;
    }
    auto back = reopened->get_run(run_id);
    std::size_t count = 0;
    if (back)
      for (const kx::Step& step : back->steps) count += step.hops.size();
    if (!back || count != kHops) error = "the benchmark's run does not read back";
  }
};

// Common to our rounds: the run page shown once the page is loaded, the Graph tab, and a wait of
// two frames after a click, the second of which begins once the first has been drawn.
const char* kSetup = R"JS(
  window.kxFrames = (start, count, expected, done) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const drawn = document.getElementsByClassName(count).length;
    done(drawn === expected ? performance.now() - start : 'drew ' + drawn + ' ' + count + ' of ' + expected);
  }));
  window.kxTab = (name) => [...document.querySelectorAll('.view-switch [role=tab]')].find((b) => b.textContent.trim() === name);
)JS";

const char* kOursGraph = R"JS(
  const [main, all, done] = arguments;
  const start = performance.now();
  window.kxTab('Graph').click();
  window.kxFrames(start, 'graph-row', main, done);
)JS";

const char* kOursSubresources = R"JS(
  const [main, all, done] = arguments;
  window.kxTab('Graph').click();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const button = [...document.querySelectorAll('.graph button')].find((b) => b.textContent.startsWith('Show '));
    if (!button || document.getElementsByClassName('graph-row').length !== main) return done('no graph with its button');
    const start = performance.now();
    button.click();
    window.kxFrames(start, 'graph-row', all, done);
  }));
)JS";

// The bare page: the page taken out of the document, the same get_run answer through the
// bridge, and a frame of the same shape (header, sidebar, main column) so the graph is as wide.
// draw(all) works the graph out by hand and draws it with plain DOM calls.
const char* kBare = R"JS(
  const [runId, main, all, timed, done] = arguments;
  const host = document.querySelector('#app');
  host.__vue_app__?.unmount();
  host.replaceChildren();
  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const parse = (url) => { try { return new URL(url); } catch { return null; } };
  const hostOf = (url) => parse(url)?.host ?? '';
  const isMain = (hop) => hop.lane === 'back' || hop.kind === 'Document' || hop.caught === true;
  const names = (list) => list.slice(0, 2).map((c) => c.name).join(', ') + (list.length > 2 ? ' +' + (list.length - 2) : '');
  const note = (c) => c.blocked.length ? '[' + c.blocked.join(', ') + ']' : c.attributes.length ? '(' + c.attributes.join(', ') + ')' : '';
  const lines = (list) => list.map((c) => (c.name + ' ' + note(c)).trim()).join('\n');
  window.webkit.messageHandlers.kestrelix.postMessage(JSON.stringify({ name: 'get_run', args: { runId } })).then((text) => {
    const run = JSON.parse(text).ok;
    const shell = el('div', 'app-shell');
    const workspace = el('div', 'workspace');
    workspace.style.gridTemplateColumns = '290px 6px minmax(0, 1fr)';
    const page = el('div', 'page');
    const mainColumn = el('main', 'main');
    mainColumn.append(page);
    workspace.append(el('aside', 'sidebar'), el('div', 'splitter'), mainColumn);
    shell.append(el('header', 'app-header'), workspace);
    host.append(shell);
    const section = el('section', 'graph');
    page.append(section);

    const draw = (withSubresources) => {
      const entries = [];
      run.steps.forEach((step, i) => step.hops.forEach((hop, j) => entries.push({ hop, step: i + 1, position: j })));
      entries.sort((a, b) => a.hop.at - b.hop.at || a.step - b.step || a.position - b.position);
      const subresources = entries.filter((e) => !isMain(e.hop)).length;
      const shown = withSubresources ? entries : entries.filter((e) => isMain(e.hop));
      const client = hostOf(run.config.redirect_uri);
      const provider = hostOf(run.config.issuer) || hostOf(run.config.authorization_endpoint);
      const issuerPath = (parse(run.config.issuer)?.pathname ?? '').replace(/\/$/, '');
      const toClient = (hop) => hop.lane !== 'back' && (hop.caught || (client !== '' && hostOf(hop.url) === client));
      const hosts = [];
      const add = (h) => { if (h !== '' && !hosts.includes(h)) hosts.push(h); };
      add(provider);
      for (const e of shown) if (!toClient(e.hop)) add(hostOf(e.hop.url));
      if (!hosts.length) hosts.push('');
      const drawn = hosts.length <= 3 ? hosts : hosts.slice(0, 2);
      const lanes = [{ kind: 'client', title: 'Client app', caption: client || 'no redirect URI' }, { kind: 'browser', title: 'Browser', caption: '' },
        { kind: 'provider', host: drawn[0], title: 'Provider', caption: drawn[0] }];
      for (const h of drawn.slice(1)) {
        const rest = h.replace(/:\d+$/, ''), parts = rest.split('.');
        lanes.push({ kind: 'upstream', host: h, title: parts.length >= 2 && !/^[\d.]+$/.test(rest) ? parts[parts.length - 2] : rest, caption: h });
      }
      if (hosts.length > drawn.length) lanes.push({ kind: 'other', title: 'Other hosts', caption: (hosts.length - drawn.length) + ' more' });
      lanes.push({ kind: 'kestrelix', title: 'Kestrelix', caption: '' });
      const columns = 'repeat(' + lanes.length + ', minmax(0, 1fr))';
      const hostLane = new Map(lanes.map((l, i) => [l.host, i]).filter(([h, i]) => lanes[i].kind === 'provider' || lanes[i].kind === 'upstream'));
      const otherLane = lanes.findIndex((l) => l.kind === 'other');

      const legend = el('div', 'row small graph-legend');
      legend.append(el('span', 'tag ok', 'sets cookies'), el('span', 'tag', 'sends cookies'), el('span', 'tag bad', 'cookie blocked'), el('span', 'spacer'));
      const key = el('span', 'dim', 'solid: the browser · dashed: Kestrelix');
      legend.append(key);
      const heads = el('div', 'lanes');
      heads.style.gridTemplateColumns = columns;
      for (const lane of lanes) {
        const head = el('div', 'lane');
        head.append(el('div', 'lane-title', lane.title));
        if (lane.caption && lane.caption !== lane.title) {
          const caption = el('div', 'lane-caption', lane.caption);
          caption.title = lane.caption;
          head.append(caption);
        }
        heads.append(head);
      }
      const rows = el('div', 'graph-rows');
      lanes.forEach((_, i) => {
        const guide = el('span', 'guide');
        guide.style.left = ((i + 0.5) / lanes.length) * 100 + '%';
        rows.append(guide);
      });
      let dotted = false;
      shown.forEach((e, i) => {
        const hop = e.hop;
        const back = hop.lane === 'back';
        const from = back ? lanes.length - 1 : 1;
        let to = toClient(hop) ? 0 : hostLane.get(hostOf(hop.url)) ?? (otherLane >= 0 ? otherLane : 2);
        const kind = lanes[to].kind;
        const share = !back && (kind === 'upstream' || kind === 'other') ? Number((((to - 1 - from) / (to - from)) * 100).toFixed(2)) : 0;
        if (share) dotted = true;
        const lo = Math.min(from, to), hi = Math.max(from, to), right = to > from;
        const row = el('div', 'graph-row');
        row.style.gridTemplateColumns = columns;
        row.setAttribute('role', 'button');
        row.tabIndex = 0;
        const arrow = el('div', right ? 'arrow right' : 'arrow');
        arrow.style.gridColumn = (lo + 1) + ' / ' + (hi + 2);
        const url = parse(hop.url);
        let path = url ? url.pathname : hop.url;
        if (url && issuerPath !== '' && issuerPath !== '/' && path.startsWith(issuerPath)) path = '…' + path.slice(issuerPath.length);
        if (url && url.search) path += '?…';
        const label = el('div', 'label', (i + 1) + ' ' + hop.method + ' ' + path);
        label.title = hop.url;
        const line = el('div', 'line' + (back ? ' back' : '') + (share ? ' deeper' : '') + (right ? ' right' : ''));
        const inset = 50 / (hi - lo + 1) + '%';
        line.style.marginLeft = inset;
        line.style.marginRight = inset;
        if (share) line.style.setProperty('--deeper', share + '%');
        line.append(el('span', 'head', right ? '▶' : '◀'));
        const pills = el('div', 'pills');
        const status = (hop.status ?? (hop.error ? 'failed' : '…')) + (hop.ms != null ? ', ' + hop.ms + ' ms' : '');
        pills.append(el('span', hop.status >= 400 || hop.error ? 'tag bad' : 'tag', String(status)));
        if (hop.caught) pills.append(el('span', 'tag source', 'caught, never left the browser'));
        if (kind === 'other' && hostOf(hop.url)) pills.append(el('span', 'tag warn', hostOf(hop.url)));
        const blocked = hop.cookies_not_sent.concat(hop.cookies_refused);
        if (hop.cookies_set.length || hop.cookies_sent.length || blocked.length) {
          const marks = el('span', 'cookie-marks');
          if (hop.cookies_set.length) { const t = el('span', 'tag ok', 'sets ' + hop.cookies_set.length + ': ' + names(hop.cookies_set)); t.title = lines(hop.cookies_set); marks.append(t); }
          if (hop.cookies_sent.length) { const t = el('span', 'tag', 'sends ' + hop.cookies_sent.length); t.title = lines(hop.cookies_sent); marks.append(t); }
          if (blocked.length) { const t = el('span', 'tag bad', 'blocked ' + blocked.length + ': ' + names(blocked)); t.title = lines(blocked); marks.append(t); }
          pills.append(marks);
        }
        arrow.append(label, line, pills);
        row.append(arrow);
        rows.append(row);
      });
      if (dotted) key.textContent += ' · dotted: passing the providers before an upstream one';
      const more = el('div');
      const button = el('button', 'icon', (withSubresources ? 'Hide ' : 'Show ') + subresources + ' subresource' + (subresources === 1 ? '' : 's') + ' (scripts, styles, fonts, images)');
      button.type = 'button';
      button.addEventListener('click', () => draw(!withSubresources));
      more.append(button);
      section.replaceChildren(legend, heads, rows, more);
    };

    const frames = (start, expected) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const drawn = document.getElementsByClassName('graph-row').length;
      done(drawn === expected ? performance.now() - start : 'drew ' + drawn + ' graph-row of ' + expected);
    }));
    const tab = el('button', '', 'Graph');
    tab.addEventListener('click', () => draw(false));
    page.prepend(tab);
    if (timed === 'graph') {
      const start = performance.now();
      tab.click();
      frames(start, main);
      return;
    }
    tab.click();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const start = performance.now();
      section.querySelector('button').click();
      frames(start, all);
    }));
  }).catch((e) => done('failed: ' + e));
)JS";

// The window and what it shows. A start that fails leaves its reason in `error`; main then
// returns, so that the window's processes and folders go with it.
struct Window {
  kx::test::Xvfb xvfb;
  kx::test::TempDir home{"kx-bench-graph-home-"};
  BigRun data;
  std::optional<kx::test::WebDriverSession> session;
  std::string error;

  explicit Window(kx::test::Xvfb x) : xvfb(std::move(x)) {
    if (!data.error.empty()) {
      error = data.error;
      return;
    }
    auto started = kx::test::start_bench_window(xvfb, home.path(), data.dir.path());
    if (!started) {
      error = started.error();
      return;
    }
    session.emplace(std::move(*started));
    // The run selected, so that each load of the page shows its page.
    auto seeded = session->execute("localStorage.setItem('kestrelix:selection', arguments[0])",
                                   json::array({json({{"kind", "run"}, {"id", data.run_id}}).dump()}));
    if (!seeded) error = seeded.error();
  }

  // A fresh load of the page with the run's page drawn, then the script; the milliseconds it
  // gave, or a failure text.
  kx::test::RoundMs round(const char* script, const char* timed) {
    if (auto loaded = session->navigate("kestrelix://localhost/index.html"); !loaded) return loaded.error();
    auto shown = session->wait_for("return document.querySelector('.view-switch [role=tab]') !== null", 120000);
    if (!shown) return "the run's page did not show: " + shown.error();
    if (auto set = session->execute(kSetup); !set) return set.error();
    int all = kHops;
    auto ms = script == kBare ? session->execute_async(script, json::array({data.run_id, data.main_hops, all, timed}))
                              : session->execute_async(script, json::array({data.main_hops, all}));
    return kx::test::round_ms(ms);
  }
};

std::optional<Window>& window() { return kx::test::bench_window<Window>(); }

void timed(benchmark::State& state, const char* script, const char* what) {
  kx::test::time_rounds(state, [&] { return window()->round(script, what); });
}

void graph_tab(benchmark::State& state) { timed(state, kOursGraph, "graph"); }
void bare_graph_tab(benchmark::State& state) { timed(state, kBare, "graph"); }
void graph_subresources(benchmark::State& state) { timed(state, kOursSubresources, "subresources"); }
void bare_graph_subresources(benchmark::State& state) { timed(state, kBare, "subresources"); }

BENCHMARK(graph_tab)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_graph_tab)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(graph_subresources)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_graph_subresources)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!window()) return 1;
  if (!window()->error.empty()) {
    std::fprintf(stderr, "the window did not start: %s\n", window()->error.c_str());
    return 1;
  }
  std::printf("a run of %d hops (%d main) over five hosts; display %s\n", kHops, window()->data.main_hops,
              window()->xvfb.display().c_str());
  return kx::test::run_interleaved_and_report_ratios(argc, argv,
                                                     {{"graph_tab", "bare_graph_tab"}, {"graph_subresources", "bare_graph_subresources"}}, 15);
}
