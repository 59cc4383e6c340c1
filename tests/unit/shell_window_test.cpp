// The real window: the program under Xvfb, driven through WebKitWebDriver. Each test has its own
// X server, HOME, XDG folders and data directory.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/state.hpp"
#include "commands/router.hpp"
#include "commands/shell_port.hpp"
#include "display.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"
#include "util/runtime.hpp"
#include "webdriver.hpp"

// Last: Xlib's macros (Status, None, Bool) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kx::test {
namespace {

using nlohmann::json;

// The page side of the bridge, as the page calls it: resolves with {ok: answer} or {err: value}.
const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  const call = (name, args) => window.webkit.messageHandlers.kestrelix
      .postMessage(JSON.stringify(args === undefined ? { name } : { name, args }))
      .then((text) => JSON.parse(text));
)JS";

std::string invoke_script(const std::string& body) { return std::string(kInvoke) + body; }

// What the router answers a call in this process, on a data directory of its own: what the page
// must receive through the bridge, envelope aside.
json router_answer(const std::string& name, const std::string& args) {
  struct NoDialogs : FileDialogs {
    void save_file(FileDialogRequest, DialogDone done) override { done(std::nullopt); }
    void open_file(FileDialogRequest, DialogDone done) override { done(std::nullopt); }
  };
  TempDir data("kx-window-router-");
  Runtime runtime(1, 1);
  NoDialogs dialogs;
  CommandRouter router(runtime, dialogs);
  router.set_state(std::make_shared<AppState>(ProjectStore::open(data.path()).value()));
  CommandAnswer got;
  if (!router.handle(name, args, CallContext{}, [&](CommandAnswer a) { got = std::move(a); }))
    got = CommandAnswer{false, unknown_command_answer(name)};
  return {{got.ok ? "ok" : "err", json::parse(got.json)}};
}

// A top-level window of the display: its title (_NET_WM_NAME) and size.
struct XWindow {
  std::string title;
  int width = 0, height = 0;
};

std::vector<XWindow> mapped_windows(const std::string& display) {
  std::vector<XWindow> out;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return out;
  Window root = DefaultRootWindow(d), root_back, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, root, &root_back, &parent, &children, &n);
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    XWindow w{"", attrs.width, attrs.height};
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      w.title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    out.push_back(w);
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return out;
}

// Asks every top-level window of the display to close, as the window manager's close button
// does (WM_DELETE_WINDOW); false when there is none.
bool close_from_window_manager(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  Window root = DefaultRootWindow(d), root_back, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, root, &root_back, &parent, &children, &n);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  bool asked = false;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = children[i];
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_window);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, children[i], False, NoEventMask, &e);
    asked = true;
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return asked;
}

// One page of another origin on 127.0.0.1, served until the test ends.
class ForeignPage {
 public:
  ForeignPage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      const std::string body = "<!doctype html><html><head><title>elsewhere</title></head><body>elsewhere</body></html>";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      while (!stop_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ForeignPage() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = Xvfb::start();
    ASSERT_TRUE(x) << x.error();
    xvfb_.emplace(std::move(*x));
    std::filesystem::create_directories(dir_ / "home");
  }

  // The environment of the driver, and so of the program.
  EnvChanges env(EnvChanges extra = {}) const {
    EnvChanges e = xvfb_->program_env(dir_ / "home");
    e["KESTRELIX_DATA_DIR"] = (dir_ / "data").string();
    e["KESTRELIX_TEST_REQUEST_LOG"] = (dir_ / "requests.log").string();
    e["KESTRELIX_TEST_CONSOLE"] = "1";
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // The window, once the page has started its workspace; none when it did not start, which has
  // failed the test.
  std::optional<WebDriverSession> start(EnvChanges extra = {}) {
    SessionOptions o{KX_WINDOW_APP, {"--automation"}, env(std::move(extra)), (dir_ / "output.log").string()};
    auto s = WebDriverSession::start(o);
    if (!s) {
      ADD_FAILURE() << s.error();
      return std::nullopt;
    }
    // The page marks its mount element once its workspace has started.
    auto started =
        s->wait_for("return document.querySelector('#app')?.getAttribute('data-started') === 'yes'", 60000);
    if (!started) {
      ADD_FAILURE() << started.error() << "\n" << s->output();
      return std::nullopt;
    }
    return std::move(*s);
  }

  // Nothing the test started outlives it: every process of the program (its web view's helpers,
  // and any bus it might have started) has its HOME in the test's folder.
  void TearDown() override { EXPECT_EQ(processes_left(dir_.path().string()), ""); }

  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  TempDir dir_{"kx-window-"};
  std::optional<Xvfb> xvfb_;
};

TEST_F(WindowTest, OpensAt1180By800TitledKestrelixAndLoadsThePageCleanly) {
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->title().value(), "Kestrelix");
  EXPECT_EQ(s->url().value(), "kestrelix://localhost/index.html");
  auto rect = s->window_rect().value();
  EXPECT_EQ(rect.width, 1180);
  EXPECT_EQ(rect.height, 800);
  // The window's own title, set by the setup hook (the document title is a separate thing).
  std::vector<XWindow> windows = mapped_windows(xvfb_->display());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "Kestrelix");
  EXPECT_EQ(windows[0].width, 1180);
  EXPECT_EQ(windows[0].height, 800);

  // Our origin is a secure context; the page's script ran and its first command was answered.
  EXPECT_EQ(s->execute("return window.isSecureContext").value(), true);
  // With no project yet, the page offers to make one.
  EXPECT_EQ(s->execute("return document.querySelector('.empty-state h2')?.textContent").value(), "Start with a project");

  // One request per page file: the document first, then its script and style sheet; nothing
  // twice and nothing else. (WebKitGTK loads page icons of http pages only, so the icon link of
  // a page on our scheme is never fetched.)
  std::vector<std::string> requests = lines("requests.log");
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "kestrelix://localhost/index.html");
  std::set<std::string> once(requests.begin(), requests.end());
  EXPECT_EQ(once.size(), requests.size());
  int scripts = 0, sheets = 0;
  for (const std::string& r : requests) {
    scripts += r.ends_with(".js");
    sheets += r.ends_with(".css");
    EXPECT_TRUE(r == "kestrelix://localhost/index.html" || r == "kestrelix://localhost/app-icon.png" ||
                r.starts_with("kestrelix://localhost/assets/index-"))
        << r;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);

  // The page's style sheet applies: the policy let it through as it did the script.
  EXPECT_EQ(s->execute("return document.styleSheets.length").value(), 1);
  EXPECT_EQ(s->execute("return getComputedStyle(document.body).margin").value(), "0px");
  auto shot = s->screenshot((dir_ / "window.png").string());
  ASSERT_TRUE(shot) << shot.error();
  // A blank view would be a few kilobytes of one colour.
  EXPECT_GT(std::filesystem::file_size(dir_ / "window.png"), 12000u);

  std::string output = s->output();
  for (const char* bad :
       {"Content Security Policy", "Refused to", "MIME type", "CONSOLE ERROR", "CONSOLE SECURITY", "was blocked"})
    EXPECT_EQ(output.find(bad), std::string::npos) << bad << " in:\n" << output;
}

TEST_F(WindowTest, TakesAnySizeTypingAndACopyOnAClick) {
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  for (auto [w, h] : {std::pair{320, 200}, std::pair{1900, 1150}, std::pair{1180, 800}}) {
    auto rect = s->set_window_size(w, h);
    ASSERT_TRUE(rect) << rect.error();
    EXPECT_EQ(rect->width, w);
    EXPECT_EQ(rect->height, h);
  }
  // Our origin is a secure context: the clipboard takes text within a click.
  ASSERT_TRUE(s->execute(R"JS(
    const field = document.createElement("input");
    field.id = "kx-field";
    const b = document.createElement("button");
    b.id = "kx-copy";
    b.textContent = "copy";
    b.addEventListener("click", () => navigator.clipboard.writeText(field.value)
        .then(() => { window.kxCopied = "copied " + field.value; }, (e) => { window.kxCopied = String(e); }));
    document.body.prepend(field, b);
  )JS"));
  auto field = s->find_element("#kx-field");
  ASSERT_TRUE(field) << field.error();
  ASSERT_TRUE(s->send_keys(*field, "https://login.example.com/?a=1"));
  auto button = s->find_element("#kx-copy");
  ASSERT_TRUE(button) << button.error();
  ASSERT_TRUE(s->click(*button));
  EXPECT_EQ(s->wait_for("return window.kxCopied").value_or("timed out"), "copied https://login.example.com/?a=1");
}

TEST_F(WindowTest, ThePolicyIsEnforcedAndItsRefusalsReachTheConsole) {
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  auto tried = s->execute(R"JS(
    console.log("kx-console-probe");
    let evaluated = true;
    try { eval("1"); } catch (e) { evaluated = false; }
    const inline = document.createElement("script");
    inline.textContent = "window.kxInline = true";
    document.head.appendChild(inline);
    return [evaluated, window.kxInline === true];
  )JS");
  ASSERT_TRUE(tried) << tried.error();
  EXPECT_EQ(*tried, json::array({false, false}));
  // The console's lines reach the output a moment after the script.
  for (const char* text : {"kx-console-probe", "Content Security Policy"}) {
    auto written = s->wait_for_output(text);
    EXPECT_TRUE(written) << written.error();
  }
}

TEST_F(WindowTest, CommandsAnswerThroughTheBridgeWithObjectsAndPlainTexts) {
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  auto answers = s->execute_async(invoke_script(R"JS(
    Promise.all([
      call("app_info", {}),
      call("rename_project", { id: "nope", name: "x" }),
      call("set_keep_cookie_values", { keep: "false" }),
      call("set_keep_cookie_values", { keep: false }),
      call("set_keep_cookie_values"),
      call("List_projects", {}),
      call("plugin:dialog|message", { message: "hi" }),
      window.webkit.messageHandlers.kestrelix.postMessage({ name: "app_info" }).then((t) => JSON.parse(t)),
      window.webkit.messageHandlers.kestrelix.postMessage("app_info").then((t) => JSON.parse(t)),
      window.webkit.messageHandlers.kestrelix.postMessage(JSON.stringify({ name: "app_info", args: [1] }))
          .then((t) => JSON.parse(t)),
    ]).then(done, (e) => done("failed: " + e));
  )JS"));
  ASSERT_TRUE(answers) << answers.error();
  const std::string form = "a command call is a JSON text {\"name\": text, \"args\": object}: ";
  json want = json::array({
      {{"ok",
        {{"name", "Kestrelix"}, {"version", "0.1.0"}, {"identifier", "dev.grumwhistle.kestrelix"},
         {"data_dir", (dir_ / "data").string()}, {"debug_build", false}}}},
      // An AppError arrives as an object, the router's refusals as plain texts, each as the router
      // gives them.
      router_answer("rename_project", R"({"id":"nope","name":"x"})"),
      router_answer("set_keep_cookie_values", R"({"keep":"false"})"),
      {{"ok", nullptr}},
      router_answer("set_keep_cookie_values", "{}"),
      router_answer("List_projects", "{}"),
      // The shell has no commands of its own, nor plug-ins: a dialog plug-in's call is no command.
      router_answer("plugin:dialog|message", R"({"message":"hi"})"),
      // The shell's own refusals of what is no call.
      {{"err", form + "the message is not a string"}},
      {{"err", form + "the message is not a JSON object"}},
      {{"err", form + "\"args\" is not a JSON object"}},
  });
  EXPECT_EQ(*answers, want);
  EXPECT_TRUE((*answers)[1]["err"].is_object());
  for (int i : {2, 4, 5, 6}) EXPECT_TRUE((*answers)[i]["err"].is_string()) << i;
}

TEST_F(WindowTest, ManyCallsInFlightEachGetTheirOwnAnswer) {
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  auto answers = s->execute_async(invoke_script(R"JS(
    const calls = [];
    for (let i = 0; i < 60; i++)
      calls.push(i % 2 ? call("rename_project", { id: "p" + i, name: "x" }) : call("app_info", {}));
    Promise.all(calls).then((all) => done(all.map((a, i) => i % 2 ? a.err.message : a.ok.name)));
  )JS"));
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), 60u);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ((*answers)[i], i % 2 ? "no project with id p" + std::to_string(i) : "Kestrelix") << i;
}

TEST_F(WindowTest, FileDialogsAnswerTheWaitingCommands) {
  std::filesystem::create_directories(dir_ / "dialogs");
  const std::string chosen = (dir_ / "Demo.kestrelix.json").string();
  spit(dir_ / "dialogs/answers", json(chosen).dump() + "\nnull\n" + json(chosen).dump() + "\nnull\n");
  std::optional<WebDriverSession> s = start({{"KESTRELIX_TEST_DIALOGS", (dir_ / "dialogs").string()}});
  ASSERT_TRUE(s.has_value());
  auto answers = s->execute_async(invoke_script(R"JS(
    (async () => {
      const project = (await call("create_project", { name: "Demo" })).ok;
      return [
        await call("export_project_to_file", { id: project.id }),
        await call("export_project_to_file", { id: project.id }),
        await call("import_project_from_file", {}),
        await call("import_project_from_file", {}),
      ];
    })().then(done, (e) => done("failed: " + e));
  )JS"));
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), 4u) << answers->dump();
  // The answer is the name of the file written.
  EXPECT_EQ((*answers)[0], json({{"ok", "Demo.kestrelix.json"}}));
  EXPECT_EQ((*answers)[1], json({{"ok", nullptr}}));
  EXPECT_EQ((*answers)[2]["ok"]["name"], "Demo (2)") << answers->dump();
  EXPECT_EQ((*answers)[3], json({{"ok", nullptr}}));
  json exported = json::parse(slurp(chosen));
  EXPECT_EQ(exported["kestrelix"], "project");
  EXPECT_EQ(exported["project"]["name"], "Demo");
  const json save = {{"kind", "save"},
                     {"title", "Export project"},
                     {"filter", {{"name", "Kestrelix project"}, {"extensions", {"json"}}}},
                     {"proposed_name", "Demo.kestrelix.json"}};
  const json open = {{"kind", "open"},
                     {"title", "Import project"},
                     {"filter", {{"name", "Kestrelix project"}, {"extensions", {"json"}}}},
                     {"proposed_name", ""}};
  std::vector<json> asked;
  for (const std::string& l : lines("dialogs/asked")) asked.push_back(json::parse(l));
  EXPECT_EQ(asked, (std::vector<json>{save, save, open, open}));
}

TEST_F(WindowTest, APageOfAnotherOriginReachesNoCommand) {
  ForeignPage foreign;
  std::filesystem::create_directories(dir_ / "dialogs");
  spit(dir_ / "dialogs/answers", json((dir_ / "x.json").string()).dump() + "\n");
  std::optional<WebDriverSession> s = start({{"KESTRELIX_TEST_FOREIGN_ORIGIN", foreign.origin()},
                              {"KESTRELIX_TEST_DIALOGS", (dir_ / "dialogs").string()}});
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(s->navigate(foreign.origin() + "/elsewhere"));
  ASSERT_EQ(s->url().value(), foreign.origin() + "/elsewhere");
  auto answers = s->execute_async(invoke_script(R"JS(
    Promise.all([call("app_info", {}), call("export_project_to_file", { id: "Demo" }), call("nothing", {})])
        .then(done, (e) => done("failed: " + e));
  )JS"));
  ASSERT_TRUE(answers) << answers.error();
  const json refused = {
      {"err", "commands are refused to this page: only Kestrelix's own pages (kestrelix://localhost) may call them"}};
  EXPECT_EQ(*answers, json::array({refused, refused, refused}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dialogs/asked"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.json"));
}

TEST_F(WindowTest, NavigationAndNewWindowsOutsideTheOriginAreRefused) {
  ForeignPage foreign;
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  std::string file_url = "file://" + (dir_ / "home").string();
  auto opened = s->execute(R"JS(
    const [foreign, file] = arguments;
    const w = window.open(foreign + "/popup");
    location.href = foreign + "/away";
    setTimeout(() => { location.href = file; }, 100);
    const frame = document.createElement("iframe");
    frame.src = foreign + "/framed";
    document.body.appendChild(frame);
    return w === null;
  )JS",
                          json::array({foreign.origin(), file_url}));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(s->url().value(), "kestrelix://localhost/index.html");
  EXPECT_EQ(s->execute("return document.querySelector('#app').getAttribute('data-started')").value(), "yes");
  EXPECT_EQ(mapped_windows(xvfb_->display()).size(), 1u);
}

TEST_F(WindowTest, LocalStorageSurvivesARestart) {
  {
    std::optional<WebDriverSession> s = start();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->execute("localStorage.setItem('kestrelix-test:probe', 'kept')"));
    // Closed as a user closes it, at once: nothing is lost in the web view's writes behind.
    ASSERT_TRUE(s->close_window());
    auto ended = s->wait_for_application_exit();
    ASSERT_TRUE(ended) << ended.error();
  }
  std::optional<WebDriverSession> again = start();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->execute("return localStorage.getItem('kestrelix-test:probe')").value(), "kept");
  // The web view keeps it in its own folder for the application id, not in the data directory.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "home/.local/share/dev.grumwhistle.kestrelix/webview"));
  for (const std::string& f : files_under(dir_ / "data")) EXPECT_FALSE(f.starts_with("webview")) << f;
}

// The window manager's close ends the program without the page's own close; a change the page
// made just before is kept all the same (the web view's storage writes it when the program ends).
TEST_F(WindowTest, LocalStorageChangedJustBeforeTheWindowManagerClosesTheWindowIsKept) {
  {
    std::optional<WebDriverSession> s = start();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->execute("localStorage.setItem('kestrelix-test:probe', 'first')"));
    ASSERT_TRUE(s->execute("localStorage.setItem('kestrelix-test:probe', 'changed');"
                          "localStorage.setItem('kestrelix-test:large', 'x'.repeat(100000))"));
    ASSERT_TRUE(close_from_window_manager(xvfb_->display()));
    auto ended = s->wait_for_application_exit();
    ASSERT_TRUE(ended) << ended.error();
  }
  std::optional<WebDriverSession> again = start();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->execute("return localStorage.getItem('kestrelix-test:probe')").value(), "changed");
  EXPECT_EQ(again->execute("return (localStorage.getItem('kestrelix-test:large') ?? '').length").value(), 100000);
}

// Every character the page's script may show beyond ASCII is drawn by a font of the machine, in
// the page's text face and its monospace face: none comes out as the box of a missing glyph (the
// drawing of a character that no font has) or as nothing.
TEST_F(WindowTest, TheFontsHaveAGlyphForEveryCharacterOfThePage) {
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  auto missing = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    (async () => {
      const script = await (await fetch(document.querySelector('script[type="module"]').src)).text();
      const shown = [...new Set(script)].filter((c) => c.codePointAt(0) > 127 && !/[\s\p{C}\p{Z}]/u.test(c));
      const faces = [getComputedStyle(document.body).fontFamily,
                     getComputedStyle(document.documentElement).getPropertyValue('--mono')];
      const draw = (face, text) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 48;
        const g = canvas.getContext('2d');
        g.font = `32px ${face}`;
        g.fillText(text, 4, 38);
        return canvas.toDataURL();
      };
      const bad = [];
      for (const face of faces) {
        const none = [draw(face, '\u0378'), draw(face, '')];
        for (const c of shown) if (none.includes(draw(face, c))) bad.push(`${c} in ${face}`);
      }
      return { count: shown.length, bad };
    })().then(done, (e) => done('failed: ' + e));
  )JS");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_GT((*missing)["count"].get<int>(), 0) << missing->dump();
  EXPECT_EQ((*missing)["bad"], json::array()) << missing->dump();
}

TEST_F(WindowTest, TheColourSchemeCanBeForcedEitherWay) {
  for (std::string scheme : {"light", "dark"}) {
    std::optional<WebDriverSession> s = start({{"KESTRELIX_COLOR_SCHEME", scheme}});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->execute("return matchMedia('(prefers-color-scheme: " + scheme + ")').matches").value(), true)
        << scheme;
  }
}

// Without the driver: the program started as a user starts it.
class ProgramTest : public WindowTest {
 protected:
  // Waits for the program to end by itself; a start on a busy machine may be slow.
  std::pair<int, std::string> run_program(EnvChanges extra, int timeout_ms = 120000) {
    EnvChanges e = env(std::move(extra));
    auto p = ChildProcess::start({KX_WINDOW_APP}, e, (dir_ / "program.log").string());
    if (!p) {
      ADD_FAILURE() << p.error();
      return {-1, ""};
    }
    auto status = p->wait(timeout_ms);
    EXPECT_TRUE(status) << status.error();
    return {status.value_or(-1), slurp(dir_ / "program.log")};
  }
};

TEST_F(ProgramTest, ExitsWhenThePagesFirstCommandArrivesWithTheBenchmarkSeam) {
  auto [status, output] = run_program({{"KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND", "1"}});
  EXPECT_EQ(status, 0) << output;
  EXPECT_GE(lines("requests.log").size(), 3u);
}

TEST_F(ProgramTest, AnUnwritableDataDirectoryEndsStartUpWithOneLine) {
  spit(dir_ / "file", "not a folder");
  const std::string data = (dir_ / "file/data").string();
  auto [status, output] = run_program({{"KESTRELIX_DATA_DIR", data}});
  EXPECT_NE(status, 0);
  EXPECT_EQ(output, "kestrelix: start-up failed: could not create " + data + ": Not a directory\n");
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLine) {
  auto [status, output] = run_program({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "kestrelix: cannot open a display: Kestrelix needs a desktop session (DISPLAY or WAYLAND_DISPLAY)\n");
}

}  // namespace
}  // namespace kx::test
