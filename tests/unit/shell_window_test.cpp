// The real window: the program under Xvfb, driven through WebKitWebDriver. Each test has its own
// X server, HOME, XDG folders and data directory.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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
#include "window_app.hpp"

// Last: Xlib's macros (Status, None, Bool) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kx::test {
namespace {

namespace fs = std::filesystem;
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

// A top-level window of the display: its title (_NET_WM_NAME), size and class (WM_CLASS: the
// instance's name, then the class's).
struct XWindow {
  std::string title;
  int width = 0, height = 0;
  std::pair<std::string, std::string> wm_class;
};

// A window may go between the listing of the windows and a question about it (a dialog that
// closes meanwhile); Xlib's default handler would end the test process for that BadWindow. While
// one is held, such errors are let pass: each call's own result says whether it worked.
class XErrorsLetPass {
 public:
  explicit XErrorsLetPass(Display* d) : d_(d), previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  XErrorsLetPass(const XErrorsLetPass&) = delete;
  XErrorsLetPass& operator=(const XErrorsLetPass&) = delete;
  ~XErrorsLetPass() {
    XSync(d_, False);  // the errors of requests still in flight come to this handler, not the default
    XSetErrorHandler(previous_);
  }

 private:
  Display* d_;
  XErrorHandler previous_;
};

std::vector<XWindow> mapped_windows(const std::string& display) {
  std::vector<XWindow> out;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return out;
  std::optional<XErrorsLetPass> errors(std::in_place, d);
  Window root = DefaultRootWindow(d), root_back, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, root, &root_back, &parent, &children, &n);
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    XWindow w{"", attrs.width, attrs.height, {}};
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
    XClassHint hint{};
    if (XGetClassHint(d, children[i], &hint)) {
      w.wm_class = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    out.push_back(w);
  }
  if (children) XFree(children);
  errors.reset();
  XCloseDisplay(d);
  return out;
}

// Asks every top-level window of the display that `which` names to close, as the window
// manager's close button does (WM_DELETE_WINDOW); false when there is none.
bool close_from_window_manager(const std::string& display,
                               const std::function<bool(const XWindow&)>& which = [](const XWindow&) { return true; }) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  std::optional<XErrorsLetPass> errors(std::in_place, d);
  Window root = DefaultRootWindow(d), root_back, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, root, &root_back, &parent, &children, &n);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  bool asked = false;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (!which(XWindow{"", attrs.width, attrs.height, {}})) continue;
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
  errors.reset();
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
    SessionOptions o{window_app(), {"--automation"}, env(std::move(extra)), (dir_ / "output.log").string()};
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

// A projects file this version cannot read (here one cut short) is moved aside with the runs
// folder, and the window says so once, in a dialog over it: which files went where, and that the
// workspace is empty. The page shows the empty workspace; the next start says nothing.
TEST_F(WindowTest, AWorkspaceThisVersionCannotReadIsMovedAsideAndSaidSoOnce) {
  const std::string cut = R"({"schema_version": 3, "projects": [{"id": "a", "name": "Kept", "setu)";
  const fs::path data = dir_ / "data";
  spit(data / "projects.json", cut);
  spit(data / "runs/a/r.json", "{}");
  std::filesystem::create_directories(dir_ / "dialogs");
  {
    std::optional<WebDriverSession> s = start({{"KESTRELIX_TEST_DIALOGS", (dir_ / "dialogs").string()}});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->wait_for("return document.querySelector('.tree-empty')?.textContent").value_or("none"),
              "No projects yet.");
    std::vector<std::string> files = files_under(data);
    ASSERT_EQ(files.size(), 2u);
    const std::string stamp = files[0].substr(std::string("projects.json.").size(), 16);
    const std::string file_bak = (data / ("projects.json." + stamp + ".bak")).string();
    const std::string runs_bak = (data / ("runs." + stamp + ".bak")).string();
    EXPECT_EQ(files, (std::vector<std::string>{"projects.json." + stamp + ".bak", "runs." + stamp + ".bak/a/r.json"}));
    EXPECT_EQ(slurp(file_bak), cut);

    const json notice = {{"kind", "notice"},
                         {"text", "Kestrelix started with an empty workspace."},
                         {"detail", "The projects file could not be read by this version of Kestrelix. Nothing was "
                                    "deleted: the files were moved aside.\n\n" +
                                        (data / "projects.json").string() + " was moved to " + file_bak + ".\n" +
                                        (data / "runs").string() + " was moved to " + runs_bak + "."}};
    std::vector<std::string> asked = lines("dialogs/asked");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0]), notice);
    const std::string line = "kestrelix: the projects file could not be read by this version: moved " +
                             (data / "projects.json").string() + " to " + file_bak + " and " + (data / "runs").string() +
                             " to " + runs_bak + "; Kestrelix started with an empty workspace\n";
    EXPECT_NE(s->output().find(line), std::string::npos) << s->output();
    ASSERT_TRUE(s->close_window());
    ASSERT_TRUE(s->wait_for_application_exit());
  }
  std::optional<WebDriverSession> again = start({{"KESTRELIX_TEST_DIALOGS", (dir_ / "dialogs").string()}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(lines("dialogs/asked").size(), 1u);
}

// The window closed while its notice is open (here by the driver, as the page's own close
// would) takes the notice with it, and the program ends as any close ends it.
TEST_F(WindowTest, TheWindowClosedUnderItsNoticeTakesTheNoticeWithIt) {
  const std::string cut = R"({"schema_version": 3, "proj)";
  spit(dir_ / "data/projects.json", cut);
  std::optional<WebDriverSession> s = start();
  ASSERT_TRUE(s.has_value());
  bool shown = false;
  for (int i = 0; i < 600 && !shown; ++i) {
    shown = mapped_windows(xvfb_->display()).size() == 2;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(shown) << "the notice was never shown";
  ASSERT_TRUE(s->close_window());
  auto ended = s->wait_for_application_exit();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(mapped_windows(xvfb_->display()).size(), 0u);
  std::vector<std::string> files = files_under(dir_ / "data");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(slurp(dir_ / "data" / files[0]), cut);
  EXPECT_NE(s->output().find("; Kestrelix started with an empty workspace\n"), std::string::npos) << s->output();
}

// Without the driver: the program started as a user starts it.
class ProgramTest : public WindowTest {
 protected:
  std::expected<ChildProcess, std::string> launch(const char* binary, EnvChanges extra) {
    return ChildProcess::start({binary}, env(std::move(extra)), (dir_ / "program.log").string());
  }

  // Waits for the program to end by itself; a start on a busy machine may be slow.
  std::pair<int, std::string> run_program(EnvChanges extra, int timeout_ms = 120000) {
    auto p = launch(window_app(), std::move(extra));
    if (!p) {
      ADD_FAILURE() << p.error();
      return {-1, ""};
    }
    auto status = p->wait(timeout_ms);
    EXPECT_TRUE(status) << status.error();
    return {status.value_or(-1), slurp(dir_ / "program.log")};
  }

  // Waits until the display shows `count` windows; false (a failure) when it never does.
  bool wait_for_windows(std::size_t count, ChildProcess& p) {
    for (int i = 0; i < 1200; ++i) {
      if (mapped_windows(xvfb_->display()).size() == count) return true;
      if (p.wait(0).has_value()) break;  // the program ended instead
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string shown;
    for (const XWindow& w : mapped_windows(xvfb_->display()))
      shown += " " + std::to_string(w.width) + "x" + std::to_string(w.height);
    ADD_FAILURE() << "the display never showed " << count << " windows, but" << shown << ":\n"
                  << slurp(dir_ / "program.log");
    return false;
  }

  // Asks the windows that `which` names to close until the display shows `count` windows or the
  // program ends: a close asked while the toolkit still maps a dialog may be dropped, so it is
  // asked again each second. False (a failure) when neither comes.
  bool close_until(const std::function<bool(const XWindow&)>& which, std::size_t count, ChildProcess& p) {
    for (int i = 0; i < 1200; ++i) {
      if (i % 10 == 0) close_from_window_manager(xvfb_->display(), which);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (mapped_windows(xvfb_->display()).size() == count || p.wait(0).has_value()) return true;
    }
    ADD_FAILURE() << "the window did not close:\n" << slurp(dir_ / "program.log");
    return false;
  }

  // The program's end, once it ended by itself.
  int ended(ChildProcess& p) {
    auto status = p.wait(60000);
    EXPECT_TRUE(status.has_value()) << status.error();
    return status.value_or(-1);
  }
};

TEST_F(ProgramTest, ExitsWhenThePagesFirstCommandArrivesWithTheBenchmarkSeam) {
  auto [status, output] = run_program({{"KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND", "1"}});
  EXPECT_EQ(status, 0) << output;
  EXPECT_GE(lines("requests.log").size(), 3u);
}

// A start-up that fails ends the program with one line on the error stream and the same text
// in an error dialog; the files stay as they were.
TEST_F(ProgramTest, AStartUpFailureEndsTheProgramWithOneLineAndAnErrorDialog) {
  spit(dir_ / "file", "not a folder");
  const std::string corrupt = R"({"schema_version": 3, "projects": [{"id": "a", "name": 5}]})";
  spit(dir_ / "corrupt/projects.json", corrupt);
  struct Case {
    std::string name, data, message_start;
  };
  for (const Case& c :
       {Case{"uncreatable", (dir_ / "file/data").string(),
             "could not create " + (dir_ / "file/data").string() + ": Not a directory"},
        Case{"corrupt", (dir_ / "corrupt").string(), (dir_ / "corrupt/projects.json").string() + " is corrupt: "}}) {
    SCOPED_TRACE(c.name);
    const fs::path dialogs = dir_ / ("dialogs-" + c.name);
    std::filesystem::create_directories(dialogs);
    std::filesystem::remove(dir_ / "program.log");
    auto [status, output] = run_program({{"KESTRELIX_DATA_DIR", c.data}, {"KESTRELIX_TEST_DIALOGS", dialogs.string()}});
    EXPECT_NE(status, 0);
    const std::string prefix = "kestrelix: start-up failed: ";
    ASSERT_TRUE(output.starts_with(prefix + c.message_start) && output.ends_with("\n")) << output;
    if (c.name == "uncreatable") {
      EXPECT_EQ(output, prefix + c.message_start + "\n");
    }
    const std::string message = output.substr(prefix.size(), output.size() - prefix.size() - 1);
    EXPECT_EQ(message.find('\n'), std::string::npos) << output;
    std::vector<std::string> asked = lines("dialogs-" + c.name + "/asked");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0]),
              json({{"kind", "error"}, {"text", "Kestrelix could not start."}, {"detail", message}}));
  }
  EXPECT_EQ(slurp(dir_ / "file"), "not a folder");
  EXPECT_EQ(files_under(dir_ / "corrupt"), std::vector<std::string>{"projects.json"});
  EXPECT_EQ(slurp(dir_ / "corrupt/projects.json"), corrupt);
}

// The shipped program's start-up dialogs as its user meets them: shown over the window, and
// ending as their user or the desktop ends them: the dialog closed, or the display gone. Whichever
// way, the text is on the error stream and nothing is lost. (While a dialog is open the window
// manager cannot close the window under it: the dialog is modal.)
TEST_F(ProgramTest, TheShippedProgramsStartUpDialogsEndCleanlyHoweverTheyEnd) {
  auto is_dialog = [](const XWindow& w) { return w.width != 1180 || w.height != 800; };
  auto is_main = [](const XWindow& w) { return w.width == 1180 && w.height == 800; };
  const std::string cut = R"({"schema_version": 3, "proj)";
  int round = 0;
  for (bool display_gone : {false, true}) {
    for (bool failure : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (display_gone ? "display gone" : "dialog closed")
                                        << (failure ? ", failure" : ", notice"));
      if (!xvfb_) {
        auto x = Xvfb::start();
        ASSERT_TRUE(x) << x.error();
        xvfb_.emplace(std::move(*x));
      }
      const fs::path data = dir_ / ("data-" + std::to_string(++round));
      if (failure) spit(data, "not a folder");
      else spit(data / "projects.json", cut);
      std::filesystem::remove(dir_ / "program.log");
      auto p = launch(KX_PRODUCT_APP, {{"KESTRELIX_DATA_DIR", (failure ? data / "data" : data).string()}});
      ASSERT_TRUE(p) << p.error();
      // The window and the dialog over it.
      ASSERT_TRUE(wait_for_windows(2, *p));
      EXPECT_FALSE(p->wait(0).has_value());
      int status = -1;
      if (display_gone) {
        xvfb_.reset();
        status = ended(*p);
        EXPECT_NE(status, 0);
      } else {
        ASSERT_TRUE(close_until(is_dialog, 1, *p));
        if (!failure) {
          // The notice said its piece: the window goes on, and closes as it always does.
          EXPECT_FALSE(p->wait(0).has_value());
          ASSERT_TRUE(close_until(is_main, 0, *p));
        }
        status = ended(*p);
        EXPECT_EQ(status, failure ? 1 : 0);
      }
      std::string output = slurp(dir_ / "program.log");
      if (failure) {
        EXPECT_TRUE(output.starts_with("kestrelix: start-up failed: could not create " + (data / "data").string() +
                                       ": Not a directory\n"))
            << output;
        EXPECT_EQ(slurp(data), "not a folder");
      } else {
        std::vector<std::string> files = files_under(data);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(slurp(data / files[0]), cut);
        EXPECT_TRUE(output.starts_with("kestrelix: the projects file could not be read by this version: moved " +
                                       (data / "projects.json").string() + " to " + (data / files[0]).string() +
                                       "; Kestrelix started with an empty workspace\n"))
            << output;
      }
    }
  }
}

// The keys of a desktop entry's main group.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream in(slurp(file));
  bool main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) main_group = line == "[Desktop Entry]";
    else if (std::size_t eq = line.find('='); main_group && eq != std::string::npos && !line.starts_with("#"))
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The shipped program's window has, in both parts of its class, the class that the desktop
// entry names (StartupWMClass): the desktop shows the entry's name and icon on the running
// window, whatever the program file is called.
TEST_F(ProgramTest, TheShippedProgramsWindowHasTheClassItsDesktopEntryNames) {
  const std::string window_class = desktop_entry(KX_DESKTOP_ENTRY)["StartupWMClass"];
  ASSERT_FALSE(window_class.empty()) << slurp(KX_DESKTOP_ENTRY);
  auto p = launch(KX_PRODUCT_APP, {});
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(wait_for_windows(1, *p));
  // The toolkit may show a 1 × 1 window of its own for a moment before the window "main": the
  // class is read from the window once it carries its title.
  std::vector<XWindow> windows;
  for (int i = 0; i < 300; ++i) {
    windows = mapped_windows(xvfb_->display());
    if (windows.size() == 1 && windows[0].title == "Kestrelix") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_EQ(windows[0].title, "Kestrelix");
  EXPECT_EQ(windows[0].wm_class, std::pair(window_class, window_class));
  ASSERT_TRUE(close_until([](const XWindow&) { return true; }, 0, *p));
  EXPECT_EQ(ended(*p), 0) << slurp(dir_ / "program.log");
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLine) {
  auto [status, output] = run_program({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "kestrelix: cannot open a display: Kestrelix needs a desktop session (DISPLAY or WAYLAND_DISPLAY)\n");

  // The store was opened meanwhile: what it moved aside is said as well.
  const fs::path data = dir_ / "old";
  spit(data / "projects.json", R"({"schema_version": 2})");
  std::filesystem::remove(dir_ / "program.log");
  auto [old_status, old_output] =
      run_program({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"KESTRELIX_DATA_DIR", data.string()}});
  EXPECT_EQ(old_status, 1);
  std::vector<std::string> files = files_under(data);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(old_output, "kestrelix: cannot open a display: Kestrelix needs a desktop session (DISPLAY or "
                        "WAYLAND_DISPLAY)\nkestrelix: the projects file could not be read by this version: moved " +
                            (data / "projects.json").string() + " to " + (data / files[0]).string() +
                            "; Kestrelix started with an empty workspace\n");
}

}  // namespace
}  // namespace kx::test
