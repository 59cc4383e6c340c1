// The shell's rules without a window: serving the page files, the policy, the embedded page of
// this build, the application context, the bridge's message form, the context thread, the texts
// of the start-up dialogs and the test program's dialog seam; and the shipped program, which
// carries no test switch.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <pthread.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/context_thread.hpp"
#include "shell/seams.hpp"
#include "shell/serving.hpp"
#include "shell/start_messages.hpp"
#include "temp_dir.hpp"
#include "test_seams.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

namespace kx {
namespace {

// U+FFFD in UTF-8. The tests below expect it wherever bytes that are no UTF-8 are turned into
// text: decoded request paths, bridge refusals and the names of moved files.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string compress(const std::string& bytes) {
  // The buffer starts at the encoder's worst-case size plus some slack. `size` goes in as the room
  // available and comes back as the length written, so the resize at the end cuts off the unused
  // zero bytes. The worst-case size holds only for quality 2 and above, which matters if the 5
  // below is changed.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Gives a view, not a copy: the string must outlive the span and must neither change nor move
// while the span is in use.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A page of its own for the serving cases: its files, compressed as the build does.
struct TestPage {
  // Uncompressed bytes by path. The map's order is the order in which files and script hashes are
  // added to the context, which is why the policy test can expect the hash of /a.js before that of
  // /b.js.
  std::map<std::string, std::string> content;
  // Owns the compressed bytes that the page files are given spans into, so it must live as long as
  // `context` is served from and must not grow after construction.
  std::vector<std::string> compressed;
  AppContext context;

  // The inline hashes are given to every .html file alike; other files get none.
  explicit TestPage(std::map<std::string, std::string> files, std::vector<std::string> html_inline_hashes = {})
      : content(std::move(files)) {
    // Starts from an empty embedded page, so the files and script hashes the tests see are those
    // added by the loop below.
    context = app_context_for(EmbeddedPage{}).value();
    // Room for one string per file, so that push_back never reallocates. A short string keeps its
    // bytes inside the object itself; moving it to a new buffer would leave the spans already
    // handed out pointing at freed memory.
    compressed.reserve(content.size());
    for (const auto& [path, bytes] : content) {
      compressed.push_back(compress(bytes));
      // The size recorded is that of the uncompressed bytes, which decompression must reproduce;
      // one test breaks this on purpose.
      PageFile f{path, bytes_of(compressed.back()), bytes.size(), {}};
      if (path.ends_with(".html")) f.inline_script_hashes = html_inline_hashes;
      context.files.push_back(std::move(f));
      // The hash is taken over the uncompressed script, because a browser hashes the text it is
      // about to run. The single quotes belong to the source expression of a
      // Content-Security-Policy.
      if (path.ends_with(".js")) context.script_hashes.push_back("'sha256-" + base64_encode(sha256(bytes)) + "'");
    }
  }
};

// Holds an exact match, a page found by adding ".html" (/about.html) and one found by adding
// "/index.html" (/docs/index.html). The icon's length of 13 is given outright (8 signature bytes,
// a NUL and "icon"), since a plain literal would end at the NUL.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<!doctype html><title>Kestrelix</title>"},
    {"/assets/index-AbCd1234.js", "console.log('page')"},
    {"/assets/index-AbCd1234.css", "body{margin:0}"},
    {"/app-icon.png", std::string("\x89PNG\r\n\x1a\n\0icon", 13)},
    {"/docs/index.html", "<p>docs</p>"},
    {"/about.html", "<p>about</p>"},
};

// Splits a policy header into directive names and their words. "img-src 'self' data:; object-src
// 'none'" becomes img-src with {'self', data:} and object-src with {'none'}. The order of words is
// kept, while the order of directives is lost in the map.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t at = 0;
  while (at <= header.size()) {
    std::size_t end = header.find("; ", at);
    std::string directive = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> words;
    std::size_t p = 0;
    // Takes one word per round. At the last word no space is found, so `p` is set to the
    // directive's length and the loop ends. Words must be parted by single spaces: a doubled one
    // would yield an empty word.
    while (p < directive.size()) {
      std::size_t q = directive.find(' ', p);
      words.push_back(directive.substr(p, q == std::string::npos ? std::string::npos : q - p));
      p = q == std::string::npos ? directive.size() : q + 1;
    }
    // Relies on each directive holding at least its name, so the header must be neither empty nor
    // end in "; ".
    std::string name = words.front();
    words.erase(words.begin());
    // A browser heeds only the first directive of a name, whereas the assignment below would keep
    // the last, so a repeat has to fail here. It is an EXPECT because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    EXPECT_EQ(out.count(name), 0u) << "directive named twice: " << name;
    out[name] = words;
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

// The table fixes the order of the steps: cut at the first "?" or "#", drop one trailing slash,
// then decode. So "/a%2F" keeps its slash, which appears only after the trailing one was looked
// for. "%E2%82", a three-byte character cut short, becomes one replacement character, not two.
TEST(PageRequestPath, CutsDecodesAndNormalises) {
  struct Case {
    std::string url, path;
  };
  const Case cases[] = {
      {"kestrelix://localhost", ""},
      {"kestrelix://localhost/", ""},
      {"kestrelix://localhost?q=1", ""},
      {"kestrelix://localhost#top", ""},
      {"kestrelix://localhost/index.html", "index.html"},
      {"kestrelix://localhost/index.html/", "index.html"},
      // Exactly one trailing slash goes.
      {"kestrelix://localhost/assets//", "assets/"},
      {"kestrelix://localhost//", ""},
      {"kestrelix://localhost/app-icon.png?size=64#frag", "app-icon.png"},
      {"kestrelix://localhost/app-icon.png#frag?size=64", "app-icon.png"},
      {"kestrelix://localhost/app%2Dicon.png", "app-icon.png"},
      {"kestrelix://localhost/app%2dicon.png", "app-icon.png"},
      // An escaped "?" is part of the path, not a cut; the cut comes before decoding.
      {"kestrelix://localhost/a%3Fb", "a?b"},
      {"kestrelix://localhost/a%2F", "a/"},
      // Escapes that decode to no UTF-8 become replacement characters.
      {"kestrelix://localhost/a%FFb", "a" + kReplacement + "b"},
      {"kestrelix://localhost/%E2%82", kReplacement},
      {"kestrelix://localhost/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      // A "%" without two hex digits stays as it is.
      {"kestrelix://localhost/%zz", "%zz"},
      {"kestrelix://localhost/x%2", "x%2"},
      {"kestrelix://localhost/x%", "x%"},
      // Only the authority of the URL goes, whatever it is.
      {"kestrelix://localhost:8080/index.html", "index.html"},
      {"/assets/x.js", "assets/x.js"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_request_path(c.url), c.path) << c.url;
}

// The type follows from the file extension alone, and a path without one is served as plain bytes.
// Browsers refuse a module script whose type is not a JavaScript one, so a wrong label here would
// stop the page from starting.
TEST(ContentType, EachKindOfFileIsLabelledWithItsType) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html"},         {"/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets/x.mjs", "text/javascript"}, {"/assets/index-AbCd1234.css", "text/css"},
      {"/app-icon.png", "image/png"},       {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},   {"/font.woff2", "font/woff2"},
      {"/blob", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// A path that names no file is tried as a page: "about" finds /about.html and "docs" finds
// /docs/index.html. Whatever is still not found gets /index.html. Each answer is compared whole,
// so an extra or missing header fails too.
TEST(ServePageFile, FollowsTheFallbacksAndLabelsEveryAnswer) {
  TestPage page(kFiles);
  const std::string policy = policy_header_for(page.context, *page.context.find_file("/index.html"));
  struct Case {
    std::string url;
    std::string served;  // the file whose bytes come back
  };
  const Case cases[] = {
      {"kestrelix://localhost", "/index.html"},
      {"kestrelix://localhost/", "/index.html"},
      {"kestrelix://localhost/index.html", "/index.html"},
      {"kestrelix://localhost/index", "/index.html"},
      // A script that names no file gets the document, with status 200: never an error.
      {"kestrelix://localhost/assets/index-00000000.js", "/index.html"},
      {"kestrelix://localhost/nothing/here", "/index.html"},
      {"kestrelix://localhost/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js"},
      {"kestrelix://localhost/assets/index-AbCd1234.css", "/assets/index-AbCd1234.css"},
      {"kestrelix://localhost/app-icon.png?size=64#frag", "/app-icon.png"},
      {"kestrelix://localhost/app%2Dicon.png", "/app-icon.png"},
      {"kestrelix://localhost/about", "/about.html"},
      {"kestrelix://localhost/docs", "/docs/index.html"},
      {"kestrelix://localhost/docs/", "/docs/index.html"},
  };
  for (const Case& c : cases) {
    PageAnswer want;
    want.status = 200;
    want.content_type = content_type_for(c.served);
    want.headers = {{"Access-Control-Allow-Origin", "kestrelix://localhost"}};
    // Only documents carry the policy. It is computed for the file served rather than the one
    // asked for, since each document may have inline hashes of its own, and it comes after the
    // origin header.
    if (c.served.ends_with(".html"))
      want.headers.emplace_back("Content-Security-Policy",
                                policy_header_for(page.context, *page.context.find_file(c.served)));
    // The context holds only compressed bytes, so equality with the original content shows that
    // serving decompresses.
    want.body = page.content.at(c.served);
    EXPECT_EQ(serve_page_file(page.context, c.url), want) << c.url;
  }
  EXPECT_EQ(serve_page_file(page.context, "kestrelix://localhost/").headers.back().second, policy);
}

// Without a document to fall back on, the error names the decoded path: "nothing%20here" is
// reported as "nothing here", and the empty path of "/" as index.html. A file that does exist is
// still served.
TEST(ServePageFile, WithoutIndexHtmlAMissingFileIsA500NamingThePath) {
  TestPage page(std::map<std::string, std::string>{{"/app-icon.png", "icon"}});
  const std::pair<std::string, std::string> cases[] = {
      {"kestrelix://localhost/nothing%20here", "asset not found: nothing here"},
      {"kestrelix://localhost/", "asset not found: index.html"},
  };
  for (const auto& [url, body] : cases) {
    PageAnswer want{500, "text/plain", {{"Access-Control-Allow-Origin", "kestrelix://localhost"}}, body};
    EXPECT_EQ(serve_page_file(page.context, url), want) << url;
  }
  EXPECT_EQ(serve_page_file(page.context, "kestrelix://localhost/app-icon.png").body, "icon");
}

TEST(ServePageFile, AFileThatDoesNotDecompressIsNotServed) {
  TestPage page(std::map<std::string, std::string>{{"/index.html", "<p>x</p>"}});
  // Only the recorded size is changed and the compressed bytes stay valid, so this shows that the
  // length is checked as well. The file is found, hence a message different from "asset not
  // found".
  page.context.files[0].size += 1;  // the stored bytes no longer give the recorded size
  PageAnswer answer = serve_page_file(page.context, "kestrelix://localhost/");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "the embedded /index.html does not decompress");
}

// The script-src words must come in this order: 'self', the hashes of the page's script files in
// path order, then the inline hashes of the document being served.
TEST(Policy, TenDirectivesWithTheScriptHashesThenTheInlineOnes) {
  TestPage page(std::map<std::string, std::string>{{"/index.html", "<p/>"}, {"/a.js", "1"}, {"/b.js", "2"}},
                {"'sha256-inline='"});
  auto policy = parse_policy(policy_header_for(page.context, *page.context.find_file("/index.html")));
  const std::map<std::string, std::vector<std::string>> want = {
      {"base-uri", {"'none'"}},
      {"connect-src", {"kestrelix://localhost"}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"img-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src",
       {"'self'", "'sha256-" + base64_encode(sha256("1")) + "'", "'sha256-" + base64_encode(sha256("2")) + "'",
        "'sha256-inline='"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  EXPECT_EQ(policy, want);
  // Built afresh from the map each time: serving twice adds nothing twice.
  EXPECT_EQ(policy_header_for(page.context, *page.context.find_file("/index.html")),
            policy_header_for(page.context, *page.context.find_file("/index.html")));
  // The hashes are added to a copy: the policy held in the context must still equal the base after
  // any number of answers, or the header would grow with each one.
  EXPECT_EQ(page.context.policy, base_policy());
}

TEST(EmbeddedPage, IsTheFourFilesOfThePageWithTheirHashes) {
  AppContext context = build_app_context().value();
  std::vector<std::string> paths;
  for (const PageFile& f : context.files) paths.push_back(f.path);
  // An ASSERT, like the checks of the two counts below, because later lines index into these lists
  // and would read past the end if a file were missing.
  ASSERT_EQ(paths.size(), 4u);
  // The icon, the document, and one script and one style sheet with content-tagged names (the
  // tags decide how those two sort).
  std::vector<std::string> scripts, sheets;
  for (const std::string& p : paths) {
    if (p.ends_with(".js")) scripts.push_back(p);
    if (p.ends_with(".css")) sheets.push_back(p);
  }
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_TRUE(std::regex_match(scripts[0], std::regex(R"(/assets/index-[A-Za-z0-9_-]{8}\.js)"))) << scripts[0];
  EXPECT_TRUE(std::regex_match(sheets[0], std::regex(R"(/assets/index-[A-Za-z0-9_-]{8}\.css)"))) << sheets[0];
  EXPECT_NE(context.find_file("/app-icon.png"), nullptr);
  const PageFile* script = context.find_file(scripts[0]);
  ASSERT_NE(script, nullptr);
  std::string js = decompress_page_file(*script).value();
  // The hash is worked out again from the embedded script itself. If the two differed, the policy
  // would make the browser refuse the page's own script.
  EXPECT_EQ(context.script_hashes, std::vector<std::string>{"'sha256-" + base64_encode(sha256(js)) + "'"});

  const PageFile* index = context.find_file("/index.html");
  ASSERT_NE(index, nullptr);
  // The document has no inline script, so its script-src needs nothing beyond 'self' and the hash
  // of the one script file.
  EXPECT_TRUE(index->inline_script_hashes.empty());
  std::string html = decompress_page_file(*index).value();
  EXPECT_NE(html.find("<title>Kestrelix</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
  // The names in /assets/ carry tags, so the document must refer to exactly the names embedded
  // with it. A reference to another tag would fall back to /index.html with status 200 instead of
  // failing visibly.
  for (const PageFile& f : context.files) {
    if (f.path.starts_with("/assets/")) {
      EXPECT_NE(html.find(f.path), std::string::npos) << f.path;
    }
  }
  EXPECT_EQ(html.find("<style"), std::string::npos);

  std::string icon = decompress_page_file(*context.find_file("/app-icon.png")).value();
  EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The default window icon: 32 x 32 RGBA, rows from the top.
  EXPECT_EQ(context.window_icon_size, 32);
  // 32 × 32 pixels of 4 bytes each make 4096.
  EXPECT_EQ(context.window_icon_rgba.size(), 4096u);
}

TEST(AppContext, HoldsTheIdentityTheWindowAndThePermissions) {
  AppContext c = build_app_context().value();
  EXPECT_EQ(c.package.product_name, "Kestrelix");
  // The parentheses around the braces are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas inside them.
  EXPECT_EQ(c.package.version, (SemVer{0, 1, 0}));
  EXPECT_EQ(c.package.version.text(), "0.1.0");
  EXPECT_EQ(c.package.identifier, "dev.grumwhistle.kestrelix");
  EXPECT_EQ(c.package.authors, "grumwhistle");
  EXPECT_EQ(c.package.description, "Runs OAuth 2.0 and OpenID Connect sign-ins step by step and records every hop");
  EXPECT_EQ(c.package.package_name, "kestrelix");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1180);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.start_url(), "kestrelix://localhost/index.html");
  // Commands are granted by window label, and only "main" has them; an unknown or empty label gets
  // nothing.
  EXPECT_TRUE(c.grants_commands("main"));
  EXPECT_FALSE(c.grants_commands("other"));
  EXPECT_FALSE(c.grants_commands(""));
}

// Exactly three dot-separated numbers are read. A sign, a space, a leading zero (though "0" alone
// is fine), a pre-release suffix or a fourth part is refused, and the error quotes the text as
// given.
TEST(SemVer, ReadsOnlyPlainVersions) {
  EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0}));
  EXPECT_EQ(parse_semver("10.20.30"), (SemVer{10, 20, 30}));
  for (std::string bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-rc.1", "0..1", "-1.0.0", " 0.1.0"})
    EXPECT_EQ(parse_semver(bad), TextResult<SemVer>(fail("\"" + bad + "\" is not a semantic version"))) << bad;
}

TEST(BridgeMessage, ReadsTheNameAndTheArgumentTextAsSent) {
  struct Case {
    std::string message, name, args;
  };
  const Case cases[] = {
      {R"({"name":"list_projects","args":{}})", "list_projects", "{}"},
      {R"({"name":"list_projects"})", "list_projects", "{}"},
      {R"({"args":{"id":"a"},"name":"rename_project"})", "rename_project", R"({"id":"a"})"},
      // The argument text is handed on as it was sent, repeated keys and all.
      {R"( { "name" : "x" , "args" : { "keep" : true , "keep" : false } } )", "x",
       R"({ "keep" : true , "keep" : false })"},
      {R"({"name":"x","args":{"a":[1,{"b":null}]},"extra":[1,2]})", "x", R"({"a":[1,{"b":null}]})"},
      // A repeated envelope key: the last occurrence wins.
      {R"({"name":"a","name":"b","args":{"x":1},"args":{"y":2}})", "b", R"({"y":2})"},
      {R"({"name":"caf\u00e9","args":{}})", "caf\xC3\xA9", "{}"},
  };
  for (const Case& c : cases) {
    auto call = read_bridge_message(c.message);
    ASSERT_TRUE(call) << c.message << ": " << call.error();
    EXPECT_EQ(call->name, c.name) << c.message;
    EXPECT_EQ(call->args, c.args) << c.message;
  }
}

// Every refusal starts with the expected form, then gives the reason. A null is not the same as an
// absent key: "args":null is refused, although leaving "args" out is allowed.
TEST(BridgeMessage, RefusesWhatIsNotSuchAJsonText) {
  const std::string form = "a command call is a JSON text {\"name\": text, \"args\": object}: ";
  const std::pair<std::string, std::string> cases[] = {
      {"", "the message is not a JSON object"},
      {"list_projects", "the message is not a JSON object"},
      {R"(["list_projects",{}])", "the message is not a JSON object"},
      {R"("list_projects")", "the message is not a JSON object"},
      {R"({"args":{}})", "it has no \"name\""},
      {R"({"name":7,"args":{}})", "\"name\" is not a string"},
      {R"({"name":null})", "\"name\" is not a string"},
      {R"({"name":"x","args":[1,2]})", "\"args\" is not a JSON object"},
      {R"({"name":"x","args":null})", "\"args\" is not a JSON object"},
      {R"({"name":"x","args":"{}"})", "\"args\" is not a JSON object"},
  };
  for (const auto& [message, reason] : cases)
    EXPECT_EQ(read_bridge_message(message), TextResult<BridgeCall>(fail(form + reason))) << message;
  // Broken JSON gets the reader's own complaint.
  for (std::string broken : {R"({"name":"x","args":{"a":}})", R"({"name":"x"} trailing)", R"({"name":"x",)",
                             R"({"name":"x","args":{"a":1})"}) {
    auto call = read_bridge_message(broken);
    ASSERT_FALSE(call) << broken;
    EXPECT_TRUE(call.error().starts_with(form)) << call.error();
    // The wording of the JSON reader is not fixed here, only that some reason follows the form.
    EXPECT_GT(call.error().size(), form.size()) << broken;
  }
}

TEST(BridgeMessage, HandsOnArgumentsOfAnySizeAndDepth) {
  // Ten thousand nested arrays: a reader that recursed once per level could run out of stack here.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string message = R"({"name":"x","args":{"deep":)" + deep + "}}";
  auto call = read_bridge_message(message);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->args, R"({"deep":)" + deep + "}");

  std::string big(10 * 1000 * 1000, 'a');
  auto large = read_bridge_message(R"({"name":"import_project","args":{"text":")" + big + R"("}})");
  ASSERT_TRUE(large);
  // The 11 characters around the text are {"text":" (9) and "} (2). Comparing sizes means a
  // failure prints two numbers rather than ten megabytes.
  EXPECT_EQ(large->args.size(), big.size() + 11);
}

// An answer's text is already JSON and goes into the envelope unchanged, under "ok" or "err".
// bridge_refusal takes plain text instead and must quote and escape it, and replace bytes that are
// no UTF-8, since the page parses the whole reply as JSON.
TEST(BridgeReply, WrapsAnswersAndRefusalsSoThatThePageTellsThemApart) {
  EXPECT_EQ(bridge_reply({true, R"({"id":"p1"})"}), R"({"ok":{"id":"p1"}})");
  EXPECT_EQ(bridge_reply({true, "null"}), R"({"ok":null})");
  EXPECT_EQ(bridge_reply({false, R"({"code":"not_found","message":"no project with id x"})"}),
            R"({"err":{"code":"not_found","message":"no project with id x"}})");
  EXPECT_EQ(bridge_reply({false, R"("invalid args")"}), R"({"err":"invalid args"})");
  EXPECT_EQ(bridge_refusal("say \"no\"\n"), R"({"err":"say \"no\"\n"})");
  EXPECT_EQ(bridge_refusal("bad \xFF byte"), "{\"err\":\"bad " + kReplacement + " byte\"}");
  EXPECT_EQ(origin_refusal(), "commands are refused to this page: only Kestrelix's own pages (kestrelix://localhost) "
                              "may call them");
}

// The host must end where "localhost" ends: the end of the text, "/" or "?" may follow, but "." or
// ":" makes it another origin. A bare prefix test would accept localhost.evil.example. The path
// reader ignores the authority, so it is no substitute for this check.
TEST(AppOrigin, OnlyOurSchemeAndHostAreOurs) {
  const std::pair<std::string, bool> cases[] = {
      {"kestrelix://localhost", true},
      {"kestrelix://localhost/", true},
      {"kestrelix://localhost/index.html?x#y", true},
      {"kestrelix://localhost?x", true},
      {"kestrelix://localhost.evil.example/", false},
      {"kestrelix://localhost:1/", false},
      {"kestrelix://other/", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"file:///home/user/export.kestrelix.json", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const auto& [url, ours] : cases) EXPECT_EQ(is_app_origin_url(url), ours) << url;
}

// Catches what is written to an error stream in a file of its own. `dir` must be declared before
// `file`, which is opened inside it; the destructor closes the file before the folder goes.
struct Captured {
  test::TempDir dir;
  std::FILE* file = std::fopen((dir / "err").c_str(), "w+");
  ~Captured() { std::fclose(file); }
  std::string text() {
    // The file is read back through its path, so whatever the stream still buffers must be written
    // out first.
    std::fflush(file);
    return test::slurp(dir / "err");
  }
};

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  // Zero until the builder has run, so a builder that was never called fails the size check below.
  std::size_t stack = 0;
  Captured err;
  auto built = build_context_on_thread(
      [&]() -> TextResult<AppContext> {
        // The stack is measured inside the builder because pthread_self() names the thread that
        // calls it; outside, it would describe the test's own thread.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_app_context();
      },
      err.file);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->package.product_name, "Kestrelix");
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(err.text(), "");
}

// The two ways to fail have different lines but the same status: a thrown exception is an internal
// fault, a returned error an invalid context. The exception has to be caught on the thread itself,
// since one that leaves a thread's function ends the whole process.
TEST(ContextThread, AFaultOrAnInvalidValueEndsWithStatus101AndOneLine) {
  Captured fault;
  auto faulted = build_context_on_thread([]() -> TextResult<AppContext> { throw std::runtime_error("boom"); },
                                         fault.file);
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error(), 101);
  EXPECT_EQ(fault.text(), "kestrelix: internal fault while building the application context: boom\n");

  Captured invalid;
  auto refused = build_context_on_thread([]() -> TextResult<AppContext> { return fail("\"x\" is not a semantic version"); },
                                         invalid.file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 101);
  EXPECT_EQ(invalid.text(), "kestrelix: the application context is invalid: \"x\" is not a semantic version\n");
}

TEST(DialogSeam, AnswersInOrderAndRecordsEachRequest) {
  test::TempDir dir;
  // One JSON value per line, used up in order: a text is the chosen path and null a cancel. Two
  // answers are laid out for three requests.
  test::spit(dir / "answers", "\"/tmp/a.kestrelix.json\"\nnull\n");
  test::DialogSeam seam(dir.path().string());
  FileDialogRequest save{"Export project", {"Kestrelix project", {"json"}}, "Demo.kestrelix.json"};
  FileDialogRequest open{"Import project", {"Kestrelix project", {"json"}}, ""};
  EXPECT_EQ(seam.file_dialog("save", save), std::optional<std::string>("/tmp/a.kestrelix.json"));
  EXPECT_EQ(seam.file_dialog("open", open), std::nullopt);
  EXPECT_EQ(seam.file_dialog("open", open), std::nullopt);  // no answer left: a cancel
  // Every request is recorded, including the one that found no answer, as one line of JSON with
  // its keys in alphabetical order.
  EXPECT_EQ(test::slurp(dir / "asked"),
            "{\"filter\":{\"extensions\":[\"json\"],\"name\":\"Kestrelix project\"},\"kind\":\"save\","
            "\"proposed_name\":\"Demo.kestrelix.json\",\"title\":\"Export project\"}\n"
            "{\"filter\":{\"extensions\":[\"json\"],\"name\":\"Kestrelix project\"},\"kind\":\"open\","
            "\"proposed_name\":\"\",\"title\":\"Import project\"}\n"
            "{\"filter\":{\"extensions\":[\"json\"],\"name\":\"Kestrelix project\"},\"kind\":\"open\","
            "\"proposed_name\":\"\",\"title\":\"Import project\"}\n");
}

TEST(DialogSeam, RecordsAMessageDialogWithoutTakingAnAnswer) {
  test::TempDir dir;
  test::spit(dir / "answers", "\"/tmp/a.kestrelix.json\"\n");
  test::DialogSeam seam(dir.path().string());
  seam.message_dialog({MessageKind::notice, "Kestrelix started with an empty workspace.", "moved"});
  seam.message_dialog({MessageKind::error, "Kestrelix could not start.", "could not create /x: Not a directory"});
  // The single answer must still be there after two message dialogs. This request adds a third
  // line to the record, so the check below looks only at the start.
  EXPECT_EQ(seam.file_dialog("open", {"Import project", {"Kestrelix project", {"json"}}, ""}),
            std::optional<std::string>("/tmp/a.kestrelix.json"));
  std::string asked = test::slurp(dir / "asked");
  EXPECT_TRUE(asked.starts_with(
      "{\"detail\":\"moved\",\"kind\":\"notice\",\"text\":\"Kestrelix started with an empty workspace.\"}\n"
      "{\"detail\":\"could not create /x: Not a directory\",\"kind\":\"error\",\"text\":\"Kestrelix could not start.\"}\n"))
      << asked;
}

// The line adds the program's prefix and a newline; the dialog carries the bare message as its
// detail.
TEST(StartMessages, AFailureIsOneLineAndTheSameTextInItsDialog) {
  const std::string message = "/data/projects.json is corrupt: expected value at line 1 column 1";
  EXPECT_EQ(start_up_failure_line(message),
            "kestrelix: start-up failed: /data/projects.json is corrupt: expected value at line 1 column 1\n");
  EXPECT_EQ(start_up_failure_dialog(message), (MessageDialogRequest{MessageKind::error, "Kestrelix could not start.", message}));
}

// The line joins the moves with " and ", while the dialog gives each a sentence on its own line.
// With a single move, as in the last case, no " and " appears.
TEST(StartMessages, AWorkspaceMovedAsideNamesEveryMove) {
  const std::vector<MovedAside> both = {{"/d/projects.json", "/d/projects.json.20261221T151728Z.bak"},
                                        {"/d/runs", "/d/runs.20261221T151728Z.bak"}};
  EXPECT_EQ(moved_aside_line(both),
            "kestrelix: the projects file could not be read by this version: moved /d/projects.json to "
            "/d/projects.json.20261221T151728Z.bak and /d/runs to /d/runs.20261221T151728Z.bak; Kestrelix started "
            "with an empty workspace\n");
  EXPECT_EQ(moved_aside_dialog(both),
            (MessageDialogRequest{MessageKind::notice, "Kestrelix started with an empty workspace.",
                                  "The projects file could not be read by this version of Kestrelix. Nothing was "
                                  "deleted: the files were moved aside.\n\n"
                                  "/d/projects.json was moved to /d/projects.json.20261221T151728Z.bak.\n"
                                  "/d/runs was moved to /d/runs.20261221T151728Z.bak."}));
  // A path that is no UTF-8 is shown with replacement characters, never as broken text.
  const std::vector<MovedAside> one = {{"/d\xff/projects.json", "/d\xff/projects.json.x.bak"}};
  EXPECT_EQ(moved_aside_message(one), "the projects file could not be read by this version: moved /d" + kReplacement +
                                          "/projects.json to /d" + kReplacement +
                                          "/projects.json.x.bak; Kestrelix started with an empty workspace");
}

// The shipped program reads no test variable: none of their names is in it, while the test
// program, built from the same sources with the seams, carries each.
TEST(ShippedProgram, CarriesNoTestVariable) {
  auto strings_of = [](const char* binary) {
    std::string out;
    FILE* p = ::popen(("strings -a '" + std::string(binary) + "'").c_str(), "r");
    // An empty text cannot pass for a clean result: the names are also looked for in the test
    // program, and that search would fail.
    if (p == nullptr) return out;
    char buf[65536];
    // Appends exactly the `n` bytes read, as fread does not end the buffer with a NUL.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << binary;
    return out;
  };
  const std::string shipped = strings_of(KX_PRODUCT_APP), tests = strings_of(KX_WINDOW_APP);
  for (const char* name : {"KESTRELIX_TEST_REQUEST_LOG", "KESTRELIX_TEST_CONSOLE", "KESTRELIX_TEST_DIALOGS",
                           "KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND", "KESTRELIX_TEST_FOREIGN_ORIGIN"}) {
    EXPECT_EQ(shipped.find(name), std::string::npos) << name;
    // The counterpart that gives the check above its weight: it proves that the search finds such
    // names when they are there.
    EXPECT_NE(tests.find(name), std::string::npos) << name;
  }
  // Looks for the shared prefix, so a test variable added later is caught even if nobody lists it
  // above.
  EXPECT_EQ(shipped.find("KESTRELIX_TEST"), std::string::npos);
  // Its own settings are there, as strings shows them.
  for (const char* name : {"KESTRELIX_COLOR_SCHEME", "KESTRELIX_DATA_DIR", "KESTRELIX_CHROME"})
    EXPECT_NE(shipped.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace kx
