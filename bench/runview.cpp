// The run's page with a big run: a run of an authorization-code flow read back from disk, every
// step failed (so every card opens by itself), with 2,000 hops over its steps. In the real window
// (the test program under an Xvfb of the benchmark's own, driven through WebKitWebDriver), two
// times: from the click on the run's row in the tree to the frame after every card is drawn with
// its hop list (main hops), and from a click on each "Show N subresources" button to the frame
// after those rows are drawn. Each beside a bare page in the same window that makes the same
// get_run call and draws the same cards' rows and hop lines with plain DOM calls: the work that
// the page cannot avoid. Every round begins with a fresh load of the page; rounds are
// interleaved at random. The last line is the larger of the two ratios of medians.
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

// This host goes into the issuer and every provider URL, and kClient into the redirect URI and the
// caught redirects. back_hop's form body spells the client's address out again, percent-encoded,
// so a change of kClient has to be made there as well.
constexpr const char* kProvider = "id.bench.test";
constexpr const char* kClient = "127.0.0.1:8400";
// Hops per step, in the run's order: Configure, Request authorization, token, userinfo, refresh,
// logout; 2,000 in all.
constexpr int kHopsPerStep[] = {0, 1000, 300, 200, 200, 300};
// Must equal the sum of kHopsPerStep: 0 + 1000 + 300 + 200 + 200 + 300. BigRun compares it with
// the number of hops read back, and the scripts wait for this many hop rows once the subresources
// are shown.
constexpr int kHops = 2000;

// Attributes and blocking reasons are optional because most cookies here need only a name. The
// bare page puts them in a tag's tooltip: reasons in square brackets if there are any, otherwise
// attributes in parentheses.
kx::Cookie cookie(std::string name, std::vector<std::string> attributes = {}, std::vector<std::string> blocked = {}) {
  return kx::Cookie{std::move(name), std::move(attributes), std::move(blocked), std::nullopt};
}

// A browser step's hops: page loads and posts, the caught redirect now and then, and every fifth
// hop a script, style sheet, font or image.
kx::Hop front_hop(int i, std::int64_t at) {
  // Everything below follows from i alone, apart from the time, so two runs of the benchmark draw
  // the same rows. The tests go from the rarest shape of row to the common one: subresource, then
  // caught redirect, then ordinary page load, with an early return from the first two.
  kx::Hop h;
  h.lane = kx::Lane::front;
  h.at = at;
  h.request_headers = {{"Accept", "text/html,application/xhtml+xml"}, {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0"}};
  h.response_headers = {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}};
  // i = 4, 9, 14 and 19 give Script, Stylesheet, Font and Image, and i = 24 starts again at
  // Script. These hops are in the front lane, not Document and not caught, so they stay hidden
  // until the button is clicked: 200 of the 1,000 in the authorization step and 60 of the 300 in
  // logout.
  if (i % 5 == 4) {
    const char* kinds[] = {"Script", "Stylesheet", "Font", "Image"};
    h.kind = kinds[(i / 5) % 4];
    h.method = "GET";
    h.url = fmt::format("https://cdn.bench.test/static/asset-{}.bin?v={}", i, i * 7);
    h.status = 200;
    return h;
  }
  h.kind = "Document";
  // i = 48, 98, 148 and so on. The remainder 48 leaves 3 when divided by 5, so the subresource
  // branch above never takes one of these. That gives 20 caught redirects in the authorization
  // step and 6 in logout. They carry no cookies, so their rows have no cookie tags.
  if (i % 50 == 48) {
    h.method = "GET";
    h.url = fmt::format("http://{}/cb?code=c{}&state=s{}&iss=https%3A%2F%2F{}%2Frealms%2Fbench", kClient, i, i, kProvider);
    h.status = 200;
    h.caught = true;
    return h;
  }
  // i = 0, 7, 21 and so on are posts. i = 14 is a multiple of 7 too, but it has already left as a
  // subresource.
  h.method = i % 7 == 0 ? "POST" : "GET";
  h.url = fmt::format("https://{}/realms/bench/protocol/openid-connect/auth?client_id=bench&state=s{}&scope=openid%20profile%20email"
                      "&redirect_uri=http%3A%2F%2F{}%2Fcb&nonce=n{}",
                      kProvider, i, kClient, i);
  // The order of the tests matters where both match: i = 0 is a multiple of 11 and of 97 and
  // becomes a 302. i = 97 becomes a 400, while i = 194 doesn't get this far, since 194 % 5 is 4.
  h.status = static_cast<std::uint16_t>(i % 11 == 0 ? 302 : i % 97 == 0 ? 400 : 200);
  // Status is set just above, so reading it here is valid. A location and an error each add a
  // second line under the hop's row in the bare page, which makes these rows taller and costlier
  // than a plain 200.
  if (*h.status == 302) h.location = fmt::format("https://{}/realms/bench/login-actions/authenticate?execution=e{}", kProvider, i);
  if (*h.status == 400) h.error = "net::ERR_HTTP_RESPONSE_CODE_FAILURE";
  if (h.method == "POST") h.body = "username=user&password=%E2%80%A2%E2%80%A2%E2%80%A2";
  // Cookies turn into tags on the row. The two sent here show only as a count, "sends 2".
  h.cookies_sent = {cookie("KC_RESTART"), cookie("AUTH_SESSION_ID")};
  // Three cookies are one more than the bare page names in a tag, so it writes "sets 3:
  // KEYCLOAK_SESSION, KC_STATE_CHECKER +1" and the shortening is exercised too.
  if (i % 4 == 0) h.cookies_set = {cookie("KEYCLOAK_SESSION", {"Path=/realms/bench", "Secure", "SameSite=None"}), cookie("KC_STATE_CHECKER"), cookie("KEYCLOAK_IDENTITY")};
  // The bare page joins unsent and refused cookies in one tag, here "blocked 1: legacy". Its
  // tooltip reads "legacy [SameSiteStrict]", because a blocking reason is shown in preference to
  // the path.
  if (i % 13 == 0) h.cookies_not_sent = {cookie("legacy", {"Path=/"}, {"SameSiteStrict"})};
  return h;
}

// A hop of a step without a browser. The kind decides the rest: "userinfo" gives a GET without a
// body to the userinfo endpoint, and any other kind a POST to the token endpoint. Back-lane hops
// count as main hops whatever their kind, so these rows are drawn before any button is clicked.
kx::Hop back_hop(const char* kind, int i, std::int64_t at) {
  kx::Hop h;
  h.lane = kx::Lane::back;
  h.at = at;
  h.kind = kind;
  h.method = h.kind == "userinfo" ? "GET" : "POST";
  h.url = fmt::format("https://{}/realms/bench/protocol/openid-connect/{}", kProvider, h.kind == "userinfo" ? "userinfo" : "token");
  // Both outcomes are errors, so every back-lane row is drawn with the bad status: 401 for i = 0,
  // 29, 58 and so on, otherwise 400.
  h.status = static_cast<std::uint16_t>(i % 29 == 0 ? 401 : 400);
  // Runs from 10 to 49 and starts over at i = 40. Front hops leave this field unset, and the bare
  // page then leaves out the duration.
  h.ms = static_cast<std::uint32_t>(10 + i % 40);
  if (h.method == "POST") h.body = "grant_type=authorization_code&code=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A8400%2Fcb";
  h.request_headers = {{"Accept", "application/json"}, {"User-Agent", "kestrelix/0.1.0"}, {"Authorization", "•••"}};
  h.response_headers = {{"content-type", "application/json"}};
  return h;
}

// A parameter whose value came from an earlier step. The source is looked at before the value when
// the bare page draws it, so it shows a tag such as "the code from step 2" instead of the masked
// text. The step number counts from one, as the cards do.
kx::Param sourced(std::string name, std::string what, std::uint32_t step) {
  kx::Param p = kx::new_param(std::move(name), "•••");
  p.source = kx::Source{std::move(what), step};
  return p;
}

// The data directory: one project with its authorization-code setup and one run of it, every
// step failed with its request, answer, checks and hops. The program reads it back at its start,
// so the run is not live.
struct BigRun {
  // The object owns the directory that the program under test is started on, so a BigRun has to
  // live as long as the window. The ids below are what the scripts and the seeded selection use to
  // find the run again.
  kx::test::TempDir dir{"kx-bench-runview-"};
  std::string project_id, setup_id, run_id;
  // Counted while the hops are made and passed to the scripts, which wait for exactly this many
  // rows. With the table above it comes to 1,740: the 700 back-lane hops, 800 of the authorization
  // step and 240 of logout.
  int main_hops = 0;
  std::string error;  // empty once it reads back whole

  // Builds the run in memory, saves it, then reads it back through a second store. A failure to
  // open, save or read back is left in error, which Window checks before it starts anything on the
  // directory.
  BigRun() {
    auto store = kx::ProjectStore::open(dir.path());
    if (!store) {
      error = store.error().message;
      return;
    }
    kx::Project project = store->create_project("Bench").value();
    project_id = project.id;
    // Relies on a new project coming with at least one setup; at() throws if there is none.
    setup_id = project.setups.at(0).id;
    kx::Run run = store->create_run(setup_id).value();
    run_id = run.id;
    const std::string issuer = fmt::format("https://{}/realms/bench", kProvider);
    // These endpoints and the client are set by hand so that the Configure card has values to list
    // and the steps below can take their URLs from the same place.
    run.config.endpoints.issuer = issuer;
    run.config.endpoints.authorization_endpoint = issuer + "/protocol/openid-connect/auth";
    run.config.endpoints.token_endpoint = issuer + "/protocol/openid-connect/token";
    run.config.client.client_id = "bench";
    run.config.client.redirect_uri = fmt::format("http://{}/cb", kClient);
    // One clock for the whole run: it moves on by 7 before each hop and isn't reset between steps,
    // so times rise strictly through all six steps and the last hop is at started_at + 14000.
    std::int64_t at = run.started_at;
    // Indexed by step like kHopsPerStep. An empty string marks a step that gets front hops or
    // none, and the refresh step, at index 4, uses "token" again. Both tables need an entry for
    // every step of the run, since the loop below goes by the run's own number of steps.
    const char* back_kinds[] = {"", "", "token", "userinfo", "token", ""};
    for (std::size_t s = 0; s < run.steps.size(); ++s) {
      kx::Step& step = run.steps[s];
      step.status = kx::StepStatus::failed;
      // s counts from zero and the cards from one, hence s + 1 in the texts.
      step.summary = fmt::format("failed at step {}", s + 1);
      step.error = fmt::format("the provider answered 400: invalid_request (step {} of the benchmark)", s + 1);
      // One check of each outcome (pass, fail and warning), so that every card draws all three
      // marks, two of them with a detail text.
      step.checks = {kx::check("the answer is JSON", true, ""), kx::check("state matches", false, "the redirect carries another state"),
                     kx::warn_check("validation ignored", "client_id is empty")};
      // The Configure step has an answer but no request and no hops, which agrees with the 0 at
      // the head of kHopsPerStep. Its card shows the answer as the discovery document, in a closed
      // details element.
      if (s == 0) {
        step.response = kx::HttpResponse{404, 12, "text/html", "<html><body><h1>Not Found</h1></body></html>"};
        continue;
      }
      kx::HttpRequest request;
      // Authorization and logout happen in the browser, so they get a GET with eight query
      // parameters and no answer of their own. A value looks like "state-value-of-the-benchmark".
      if (s == 1 || s == 5) {
        request.method = "GET";
        request.url = s == 1 ? run.config.endpoints.authorization_endpoint : issuer + "/protocol/openid-connect/logout";
        for (const char* name : {"response_type", "client_id", "redirect_uri", "scope", "state", "nonce", "code_challenge", "code_challenge_method"})
          request.params.push_back(kx::new_param(name, fmt::format("{}-value-of-the-benchmark", name)));
      } else {
        // Steps 2, 3 and 4 remain here: token, userinfo and refresh. Only userinfo, at index 3, is
        // a GET.
        request.method = s == 3 ? "GET" : "POST";
        request.url = s == 3 ? issuer + "/protocol/openid-connect/userinfo" : run.config.endpoints.token_endpoint;
        kx::Param basic = kx::new_param("Authorization", "•••");
        // The fill wins over the masked value when the parameter is drawn: the bare page writes a
        // description of the Basic credentials instead of the dots.
        basic.fill = kx::Fill::basic_auth;
        request.headers = {basic};
        request.params = {kx::new_param("grant_type", s == 4 ? "refresh_token" : "authorization_code"), sourced("code", "the code", 2),
                          kx::new_param("redirect_uri", run.config.client.redirect_uri)};
        kx::Param verifier = kx::new_param("code_verifier", "•••");
        // The flag has no effect on the bare page's text here: it tests for the masked value first
        // and writes "not kept on disk", and only other secret values are shortened or dotted.
        verifier.secret = true;
        request.params.push_back(verifier);
        // The body is JSON on a single line, which the bare page parses and indents before
        // drawing, so that work is part of its time.
        step.response = kx::HttpResponse{400, 31, "application/json",
                                         R"({"error":"invalid_grant","error_description":"Code not valid","session_state":"0b7f"})"};
      }
      step.request = request;
      // i starts from zero in each step, so logout repeats the pattern of the authorization step's
      // first 300 hops.
      for (int i = 0; i < kHopsPerStep[s]; ++i) {
        // Only the chosen branch is evaluated, so at moves on once per hop although the increment
        // is written twice.
        kx::Hop h = back_kinds[s][0] != '\0' ? back_hop(back_kinds[s], i, at += 7) : front_hop(i, at += 7);
        // The same rule as isMain in the bare page's script, and the two have to agree. If this
        // count were off, the wait for that many rows would never be met and each round would end
        // in a "drew ... of ..." text instead of a time. It has to come before the push_back,
        // which moves h away.
        if (h.lane == kx::Lane::back || h.kind == "Document" || h.caught) ++main_hops;
        step.hops.push_back(std::move(h));
      }
    }
    if (auto saved = store->save_run(run); !saved) {
      error = saved.error().message;
      return;
    }
    // A fresh store is opened on the same directory, so the check goes through what was saved and
    // not through the run object built above.
    auto reopened = kx::ProjectStore::open(dir.path());
    if (!reopened) {
      error = reopened.error().message;
      return;
    }
    auto back = reopened->get_run(run_id);
    // Stays 0 when the run can't be read. Comparing the total with kHops also catches a run that
    // comes back with fewer hops than were written, which would otherwise show up only as rounds
    // that never finish drawing.
    std::size_t count = 0;
    if (back)
      for (const kx::Step& step : back->steps) count += step.hops.size();
    if (!back || count != kHops) error = "the benchmark's run does not read back";
  }
};

// Common to both pages: a wait, frame by frame, until the page shows `count` elements of a class
// and `steps` step bodies, then one frame more, so that the frame that showed them was drawn.
const char* kSetup = R"JS(
  window.kxDrawn = (start, count, expected, steps, done) => {
    let frames = 0;
    const poll = () => {
      const drawn = document.getElementsByClassName(count).length;
      if (drawn === expected && document.getElementsByClassName('step-body').length === steps) {
        requestAnimationFrame(() => done(performance.now() - start));
      } else if (++frames > 1200) {
        done('drew ' + drawn + ' ' + count + ' of ' + expected);
      } else {
        requestAnimationFrame(poll);
      }
    };
    requestAnimationFrame(poll);
  };
)JS";

// Ours: the run chosen in the tree, then, once its page is drawn, its subresource buttons.
const char* kOurs = R"JS(
  const [main, all, steps, timed, done] = arguments;
  const row = document.querySelector('.tree-row.depth-2');
  if (!row) return done('no run in the tree');
  const start = performance.now();
  row.click();
  if (timed === 'page') return window.kxDrawn(start, 'hop', main, steps, done);
  window.kxDrawn(start, 'hop', main, steps, (ms) => {
    if (typeof ms !== 'number') return done(ms);
    const buttons = [...document.querySelectorAll('.hop-list > button.icon')].filter((b) => b.textContent.startsWith('Show '));
    const from = performance.now();
    for (const b of buttons) b.click();
    window.kxDrawn(from, 'hop', all, steps, done);
  });
)JS";

// The bare page: the page taken out of the document, the same get_run answer through the
// bridge, and a frame of the same shape (header, sidebar, main column) with the run's cards:
// their headers, errors, requests, answers, checks and hop lines, drawn with plain DOM calls.
const char* kBare = R"JS(
  const [runId, main, all, steps, timed, done] = arguments;
  const host = document.querySelector('#app');
  host.__vue_app__?.unmount();
  host.replaceChildren();
  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const isMain = (hop) => hop.lane === 'back' || hop.kind === 'Document' || hop.caught === true;
  const shortUrl = (url) => {
    const [first, second = ''] = url.split('?', 2);
    return second.length <= 60 ? url : first + '?' + second.slice(0, 60) + '…';
  };
  const names = (list) => list.slice(0, 2).map((c) => c.name).join(', ') + (list.length > 2 ? ' +' + (list.length - 2) : '');
  const note = (c) => c.blocked.length ? '[' + c.blocked.join(', ') + ']' : c.attributes.length ? '(' + c.attributes.join(', ') + ')' : '';
  const lines = (list) => list.map((c) => (c.name + ' ' + note(c)).trim()).join('\n');
  const fills = { client_secret: '‹client secret›', basic_auth: 'Basic ‹client id and secret›', client_assertion: '‹client assertion, signed when sent›' };
  const display = (p) => p.fill ? fills[p.fill] : p.value === '•••' ? 'not kept on disk' : p.secret ? (p.value.length > 20 ? p.value.slice(0, 12) + ' ••••••• ' + p.value.slice(-4) : '•••••••') : p.value;
  const marks = { pass: '✓', warn: '!', fail: '✗' };

  const hopBox = (hop) => {
    const box = el('div', hop.caught ? 'hop caught' : 'hop');
    const line = el('div', 'hop-line');
    line.setAttribute('role', 'button');
    line.tabIndex = 0;
    line.title = 'Show this request in full';
    line.setAttribute('aria-expanded', 'false');
    const url = el('code', 'hop-url', shortUrl(hop.url));
    url.title = hop.url;
    line.append(el('span', 'badge', hop.lane === 'back' ? hop.kind : 'browser'), el('code', '', hop.method), url,
      el('b', hop.status >= 400 || hop.error ? 'status bad' : 'status', String(hop.status ?? '…')));
    if (hop.ms != null) line.append(el('span', 'dim', hop.ms + ' ms'));
    if (hop.caught) line.append(el('span', 'tag source', 'caught: never left the browser'));
    const blocked = hop.cookies_not_sent.concat(hop.cookies_refused);
    if (hop.cookies_set.length || hop.cookies_sent.length || blocked.length) {
      const tags = el('span', 'cookie-marks');
      const tag = (list, className, text) => { const t = el('span', className, text); t.title = lines(list); tags.append(t); };
      if (hop.cookies_set.length) tag(hop.cookies_set, 'tag ok', 'sets ' + hop.cookies_set.length + ': ' + names(hop.cookies_set));
      if (hop.cookies_sent.length) tag(hop.cookies_sent, 'tag', 'sends ' + hop.cookies_sent.length);
      if (blocked.length) tag(blocked, 'tag bad', 'blocked ' + blocked.length + ': ' + names(blocked));
      line.append(tags);
    }
    box.append(line);
    if (hop.location && !hop.caught) box.append(el('div', 'dim hop-note', '→ ' + shortUrl(hop.location)));
    if (hop.error) box.append(el('div', 'bad hop-note', hop.error));
    return box;
  };
  const hopList = (hops) => {
    const list = el('div', 'hop-list');
    const boxes = el('div', 'hops');
    const subresources = hops.filter((h) => !isMain(h)).length;
    const draw = (all) => boxes.replaceChildren(...(all ? hops : hops.filter(isMain)).map(hopBox));
    draw(false);
    list.append(boxes);
    if (subresources) {
      const button = el('button', 'icon', 'Show ' + subresources + ' subresources (scripts, styles, fonts, images)');
      button.type = 'button';
      let shown = false;
      button.addEventListener('click', () => {
        shown = !shown;
        draw(shown);
        button.textContent = (shown ? 'Hide ' : 'Show ') + subresources + ' subresources (scripts, styles, fonts, images)';
      });
      list.append(button);
    }
    return list;
  };
  const requestBox = (request) => {
    const box = el('div', 'request');
    const line = el('div', 'request-line');
    line.append(el('span', 'method', request.method), el('span', 'mono wrap', request.url));
    box.append(line);
    for (const [key, label] of [['headers', 'headers'], ['params', request.method.toUpperCase() === 'GET' ? 'query' : 'form body']]) {
      if (!request[key].length) continue;
      const list = el('div', 'request-list');
      list.append(el('span', 'dim small', label));
      for (const p of request[key]) {
        const row = el('div', 'param');
        row.append(el('span', 'mono name', p.name));
        row.append(p.source ? el('span', 'tag source', p.source.what + ' from step ' + p.source.step) : el('span', p.fill ? 'mono wrap dim' : 'mono wrap', display(p)));
        list.append(row);
      }
      box.append(list);
    }
    return box;
  };
  const checksList = (checks) => {
    const list = el('ul', 'checks');
    for (const c of checks) {
      const item = el('li', c.status);
      item.append(el('span', 'mark', marks[c.status]), document.createTextNode(' ' + c.name + ' '));
      if (c.detail) item.append(el('span', 'dim wrap', c.detail));
      list.append(item);
    }
    return list;
  };
  const card = (run, step, n, next) => {
    const section = el('section', 'step status-' + step.status + (next ? ' next' : ''));
    const header = el('div', 'step-header');
    header.setAttribute('role', 'button');
    header.tabIndex = 0;
    header.append(el('span', 'step-number', step.status === 'ok' ? '✓' : step.status === 'failed' ? '✗' : String(n)), el('span', 'step-title', n + '. ' + step.title));
    if (step.optional) header.append(el('span', 'tag', 'optional'));
    header.append(el('span', 'step-summary', step.summary), el('span', 'spacer'), el('span', 'dim', '▾'));
    const body = el('div', 'step-body');
    if (step.error) body.append(el('p', 'error-banner wrap', step.error));
    if (step.key === 'configure') {
      const summary = el('dl', 'summary');
      const c = run.config;
      for (const [name, value] of [['issuer', c.issuer], ['token_endpoint', c.token_endpoint], ['client_id', c.client_id], ['redirect_uri', c.redirect_uri],
        ['scope', c.scope], ['client authentication', c.client_auth]]) summary.append(el('dt', 'mono dim', name), el('dd', 'mono wrap', value || '—'));
      const row = el('div', 'row');
      row.append(el('span', 'dim small', "This run's copy of the project's endpoints and the setup's client, taken when it started."), el('span', 'spacer'));
      body.append(summary, row, checksList(step.checks));
      if (step.response) {
        const details = el('details', 'detail');
        details.append(el('summary', 'dim small', 'Discovery document (' + step.response.status + ' in ' + step.response.ms + ' ms)'), el('pre', 'code mono wrap', step.response.body));
        body.append(details);
      }
    } else {
      const browser = step.key === 'authorize' || step.key === 'logout';
      if (step.request) body.append(el('span', 'dim small', (browser ? (step.key === 'authorize' ? 'Authorize request' : 'Logout request') : 'Request') + ', as it was sent'), requestBox(step.request));
      if (!browser && step.response) {
        body.append(el('span', 'dim small', 'Response: ' + step.response.status + ' in ' + step.response.ms + ' ms'));
        let text = step.response.body;
        try { text = JSON.stringify(JSON.parse(text), null, 2); } catch {}
        body.append(el('pre', 'code mono wrap', text));
      }
      body.append(checksList(step.checks));
      if (step.hops.length) {
        if (browser) body.append(el('span', 'dim small', 'What the browser did'));
        body.append(hopList(step.hops));
      }
    }
    section.append(header, body);
    return section;
  };

  const start = performance.now();
  window.webkit.messageHandlers.kestrelix.postMessage(JSON.stringify({ name: 'get_run', args: { runId } })).then((text) => {
    const run = JSON.parse(text).ok;
    const shell = el('div', 'app-shell');
    const workspace = el('div', 'workspace');
    workspace.style.gridTemplateColumns = '290px 6px minmax(0, 1fr)';
    const page = el('div', 'page run-view');
    const mainColumn = el('main', 'main');
    mainColumn.append(page);
    workspace.append(el('aside', 'sidebar'), el('div', 'splitter'), mainColumn);
    shell.append(el('header', 'app-header'), workspace);
    host.append(shell);
    const head = el('div', 'run-header');
    head.append(el('span', 'chip', 'Authorization code'), el('span', 'chip', 'PKCE'), el('span', 'spacer'), el('button', 'primary', 'Run again'));
    const tabs = el('div', 'row view-switch');
    const list = el('div', 'segmented');
    list.append(el('button', 'on', 'Steps'), el('button', '', 'Graph'));
    const box = el('label', 'check small');
    const input = el('input');
    input.type = 'checkbox';
    box.append(input, document.createTextNode(' Allow showing cookie values'));
    tabs.append(list, el('span', 'spacer'), box);
    const cards = el('div', 'steps');
    const next = run.steps.findIndex((s) => s.status !== 'ok');
    run.steps.forEach((step, i) => cards.append(card(run, step, i + 1, i === next)));
    page.append(head, el('p', 'dim small', 'Read back from disk, where tokens are not kept: it can be read, not continued. "Run again" starts a new run with its settings.'), tabs, cards);
    if (timed === 'page') return window.kxDrawn(start, 'hop', main, steps, done);
    window.kxDrawn(start, 'hop', main, steps, (ms) => {
      if (typeof ms !== 'number') return done(ms);
      const from = performance.now();
      for (const b of document.querySelectorAll('.hop-list > button.icon')) b.click();
      window.kxDrawn(from, 'hop', all, steps, done);
    });
  }).catch((e) => done('failed: ' + e));
)JS";

// The window and what it shows. A start that fails leaves its reason in `error`; main then
// returns, so that the window's processes and folders go with it.
struct Window {
  // The order of the members matters. They're destroyed from last to first, so the session ends
  // before the run's directory and the home folder are removed, and the display goes last. In the
  // other direction, data is complete before the constructor's body starts the program on it.
  kx::test::Xvfb xvfb;
  kx::test::TempDir home{"kx-bench-runview-home-"};
  BigRun data;
  std::optional<kx::test::WebDriverSession> session;
  std::string error;

  // Any failure returns early and leaves session empty or unseeded. round() uses session without a
  // test, so it may be called only when error is empty; main makes sure of that.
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
    if (auto seeded = seed(); !seeded) error = seeded.error();
  }

  // The setup selected, its project and itself unfolded, so that the next load of the page shows
  // the run's row in the tree (our rounds select the run, which the page keeps).
  kx::test::WebDriverSession::Expected<json> seed() {
    // localStorage holds only strings, so each value is dumped to JSON text first and the outer
    // array carries two strings as the script's arguments. The selection is an object with kind
    // and id; the unfolded ids are an array of two, the project's and the setup's.
    return session->execute("localStorage.setItem('kestrelix:selection', arguments[0]);"
                            "localStorage.setItem('kestrelix:tree-expanded', arguments[1])",
                            json::array({json({{"kind", "setup"}, {"id", data.setup_id}}).dump(),
                                         json::array({data.project_id, data.setup_id}).dump()}));
  }

  // A fresh load of the page with the setup's page and the run's row drawn, then the script; the
  // milliseconds it gave, or a failure text.
  kx::test::RoundMs round(const char* script, const char* timed) {
    // Seeding comes before the load because the page takes its selection and unfolded ids from
    // localStorage as it starts. One of our earlier rounds will have left the run selected.
    if (auto seeded = seed(); !seeded) return seeded.error();
    if (auto loaded = session->navigate("kestrelix://localhost/index.html"); !loaded) return loaded.error();
    // Waits for both the run's row, which our script clicks, and the heading of the setup's page,
    // so that drawing of the starting page doesn't run into the measured time.
    auto shown = session->wait_for("return document.querySelector('.tree-row.depth-2') !== null && "
                                   "document.querySelector('.page-header h2') !== null",
                                   120000);
    if (!shown) return "the setup's page did not show: " + shown.error();
    // Has to follow the load, since a new document starts with a new window object and a kxDrawn
    // set earlier would be gone.
    if (auto set = session->execute(kSetup); !set) return set.error();
    // Six, the Configure step included: every card has a step body, even the one without hops.
    const int steps = static_cast<int>(std::size(kHopsPerStep));
    // This compares pointers, not text, which works because the script passed in is one of the two
    // constants themselves. The bare page needs the run's id in front, as it asks for the run
    // itself. The order must match the names each script unpacks, with WebDriver adding the
    // callback, done, as the last argument.
    auto ms = script == kBare ? session->execute_async(script, json::array({data.run_id, data.main_hops, kHops, steps, timed}))
                              : session->execute_async(script, json::array({data.main_hops, kHops, steps, timed}));
    // The scripts hand back a number of milliseconds, or a string when a wait ran out or a call
    // failed.
    return kx::test::round_ms(ms);
  }
};

// main asks for the window first, before any benchmark runs, so starting it is in no round's time.
std::optional<Window>& window() { return kx::test::bench_window<Window>(); }

// The text in what reaches the script as its timed argument. The scripts compare it with "page"
// only, so any other text means the subresource measurement.
void timed(benchmark::State& state, const char* script, const char* what) {
  kx::test::time_rounds(state, [&] { return window()->round(script, what); });
}

void run_page(benchmark::State& state) { timed(state, kOurs, "page"); }
void bare_run_page(benchmark::State& state) { timed(state, kBare, "page"); }
// These rounds draw the run's page first as well, but start the clock again just before the
// buttons are clicked, so only the added rows are timed.
void run_subresources(benchmark::State& state) { timed(state, kOurs, "subresources"); }
void bare_run_subresources(benchmark::State& state) { timed(state, kBare, "subresources"); }

// With manual time the figure reported is the one the script measured, which leaves out the page
// load and the waiting around it. One iteration is one round; without that limit the library would
// choose the number of iterations itself and repeat the load each time.
BENCHMARK(run_page)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_run_page)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(run_subresources)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_run_subresources)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The two tests come in this order because error can be read only if there is a window at all.
// Past them, the session is open and seeded, which the rounds depend on.
int main(int argc, char** argv) {
  if (!window()) return 1;
  if (!window()->error.empty()) {
    std::fprintf(stderr, "the window did not start: %s\n", window()->error.c_str());
    return 1;
  }
  // With the tables above, this prints 2000 hops, 1740 of them main.
  std::printf("a read-back run of %d hops (%d main), every step failed; display %s\n", kHops, window()->data.main_hops,
              window()->xvfb.display().c_str());
  // Each pair names our benchmark first and its bare page second, by the names of the functions
  // registered above; renaming a function means changing it here too.
  return kx::test::run_interleaved_and_report_ratios(argc, argv,
                                                     {{"run_page", "bare_run_page"}, {"run_subresources", "bare_run_subresources"}}, 15);
}
