#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_process.hpp"
#include "protocol/url.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

// A case's input for failure messages; inputs may hold bytes that are not UTF-8.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Parsed {
  const char* input;
  const char* href;
};

struct Refused {
  const char* input;
  const char* reason;
};

// Hand-picked cases, one or two per rule; every one of them is also checked against Node below.
const std::vector<Parsed> kParsed = {
    // Trimming, tab and newline removal, scheme and host case.
    {" \x01\thttp://example.com \x1F", "http://example.com/"},
    {"ht\ntp://exa\tmple.com/p\r/q", "http://example.com/p/q"},
    {"HTTPS://EXAMPLE.COM/PATH", "https://example.com/PATH"},
    // Backslashes and extra slashes in special URLs.
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
    {"http:example.com/a", "http://example.com/a"},
    {"https:////example.com///x", "https://example.com///x"},
    {"http:///x", "http://x/"},
    // Ports.
    {"http://h:80/", "http://h/"},
    {"https://h:443", "https://h/"},
    {"ws://h:80", "ws://h/"},
    {"wss://h:443/", "wss://h/"},
    {"ftp://h:21/", "ftp://h/"},
    {"http://h:443/", "http://h:443/"},
    {"http://h:0000000000000000000080/", "http://h/"},
    {"http://h:/", "http://h/"},
    {"http://h:65535", "http://h:65535/"},
    {"sc://h:80/", "sc://h:80/"},
    // IPv4 number forms.
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://0300.0250.0.1/", "http://192.168.0.1/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://1.2.3/", "http://1.2.0.3/"},
    {"http://1.2.3.4./", "http://1.2.3.4/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"http://%31.%32.%33.%34/", "http://1.2.3.4/"},
    {"http://1.2.3.4../", "http://1.2.3.4../"},  // the last label is empty: a domain, not a number
    {"http://a.1e/", "http://a.1e/"},
    {"sc://1.2.3/", "sc://1.2.3/"},  // opaque hosts are not numbers
    // IPv6.
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    {"http://[::]/", "http://[::]/"},
    {"http://[2001:DB8::A:0:0:1]:8080/", "http://[2001:db8::a:0:0:1]:8080/"},
    {"http://[1:0:0:1:0:0:0:1]/", "http://[1:0:0:1::1]/"},  // the longest run of zeros
    {"http://[1:0:0:1:0:0:1:1]/", "http://[1::1:0:0:1:1]/"},  // the first of equal runs
    {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/"},  // single zeros stay
    {"http://[::1:2:3:4:5:6:7]/", "http://[0:1:2:3:4:5:6:7]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"sc://[::1]/", "sc://[::1]/"},
    // Hosts: percent-decoding, lower-casing, dots.
    {"http://%41%42.com/", "http://ab.com/"},
    {"http://a..b./", "http://a..b./"},
    {"http://a_b-.c/", "http://a_b-.c/"},
    {"http://xn--NXASMQ6B.com/", "http://xn--nxasmq6b.com/"},
    {"sc://%41B/", "sc://%41B/"},
    {"sc://a%/", "sc://a%/"},
    {"sc://", "sc://"},
    // Paths: empty, dot segments and their escaped forms, encoding.
    {"http://h", "http://h/"},
    {"http://h/a/./b/../c", "http://h/a/c"},
    {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
    {"http://h/a/b/.%2E?x", "http://h/a/?x"},
    {"http://h/a/b/%2e", "http://h/a/b/"},
    {"http://h/../../x", "http://h/x"},
    {"http://h/ \"<>`{}|^?#", "http://h/%20%22%3C%3E%60%7B%7D|^?#"},
    {"http://h/\xC3\xA9%zz%", "http://h/%C3%A9%zz%"},
    {"http://h/a\xFF", "http://h/a%EF%BF%BD"},  // an invalid byte reads as U+FFFD
    // Queries: special and non-special sets.
    {"http://h/?a b\"#c", "http://h/?a%20b%22#c"},
    {"http://h?'<>", "http://h/?%27%3C%3E"},
    {"sc://h?'<>", "sc://h?'%3C%3E"},
    {"http://h/?\xC3\xA9&`{}", "http://h/?%C3%A9&`{}"},
    {"http://h/?", "http://h/?"},
    // Fragments.
    {"http://h/#a b\"<>`#", "http://h/#a%20b%22%3C%3E%60#"},
    {"http://h/#", "http://h/#"},
    {"http://h/#\xC3\xA9?x", "http://h/#%C3%A9?x"},
    // Credentials.
    {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
    {"http://a:b@c:d@e/", "http://a:b%40c%3Ad@e/"},
    {"http://a@b@c/", "http://a%40b@c/"},
    {"http://@h/", "http://h/"},
    {"http://:@h/", "http://h/"},
    {"http://:p@h/", "http://:p@h/"},
    {"http://u;=[]^|\xC3\xA9@h/", "http://u%3B%3D%5B%5D%5E%7C%C3%A9@h/"},
    // Non-special schemes: custom redirect URIs, opaque paths.
    {"com.example.app:/callback", "com.example.app:/callback"},
    {"com.example.app://callback?x=1", "com.example.app://callback?x=1"},
    {"urn:x", "urn:x"},
    {"urn:ietf:params:oauth:grant-type:jwt-bearer", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
    {"sc:a b\xC3\xA9\x01?q#f", "sc:a b%C3%A9%01?q#f"},
    {"sc:\\a", "sc:\\a"},
    {"sc:/a/../b", "sc:/b"},
    {"sc:/..//x", "sc:/.//x"},
    {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    {"sc://h/a\\b", "sc://h/a\\b"},
    {"javascript:alert(1)", "javascript:alert(1)"},
    // File URLs.
    {"file:", "file:///"},
    {"file://localhost/x", "file:///x"},
    {"file://LOCALHOST/x", "file:///x"},
    {"file://h/x", "file://h/x"},
    {"file:///C|/x/../..", "file:///C:/"},
    {"file:///C:/../x", "file:///C:/x"},
    {"file:a:/../x", "file:///a:/x"},
    {"file://C:/x", "file:///C:/x"},
    {"file://h/C|/foo", "file://h/C:/foo"},
    {"file:c:\\x", "file:///c:/x"},
    {"file:..", "file:///"},
};

const std::vector<Refused> kRefused = {
    {"", "relative URL without a base"},
    {"   ", "relative URL without a base"},
    {"/callback", "relative URL without a base"},
    {"example.com/path", "relative URL without a base"},
    {"1http://h/", "relative URL without a base"},
    {"://h", "relative URL without a base"},
    {"http://", "empty host"},
    {"http://u@/", "empty host"},
    {"http://:80/", "empty host"},
    {"sc://:80/", "empty host"},
    {"http://%C2%AD/", "empty host"},  // a soft hyphen maps to nothing
    {"http://h:65536/", "port number out of range"},
    {"http://h:99999999999999999999/", "port number out of range"},
    {"http://h:8a/", "invalid port number"},
    {"http://h:-1/", "invalid port number"},
    {"http://h: 80/", "invalid port number"},
    {"http://4294967296/", "invalid IPv4 address"},
    {"http://0x100000000/", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "invalid IPv4 address"},
    {"http://256.1.1.1/", "invalid IPv4 address"},
    {"http://1.2.3.256/", "invalid IPv4 address"},
    {"http://1.2.65536/", "invalid IPv4 address"},
    {"http://foo.09/", "invalid IPv4 address"},
    {"http://a.0x/", "invalid IPv4 address"},
    {"http://1..2/", "invalid IPv4 address"},
    {"http://[::1/", "invalid IPv6 address"},
    {"http://[::1]x/", "invalid IPv6 address"},
    {"http://[]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6::7:8]/", "invalid IPv6 address"},
    {"http://[1::2::3]/", "invalid IPv6 address"},
    {"http://[:1]/", "invalid IPv6 address"},
    {"http://[1:]/", "invalid IPv6 address"},
    {"http://[12345::]/", "invalid IPv6 address"},
    {"http://[::1.2.3]/", "invalid IPv6 address"},
    {"http://[::1.2.3.04]/", "invalid IPv6 address"},
    {"http://[::256.0.0.1]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "invalid IPv6 address"},
    {"http://[::%31]/", "invalid IPv6 address"},
    {"sc://[x]/", "invalid IPv6 address"},
    {"http://exa mple.com/", "invalid domain character"},
    {"http://a<b/", "invalid domain character"},
    {"http://a^b/", "invalid domain character"},
    {"http://a|b/", "invalid domain character"},
    {"http://a%2Fb/", "invalid domain character"},
    {"http://a%25b/", "invalid domain character"},
    {"http://a%zz/", "invalid domain character"},
    {"http://a\x7F/", "invalid domain character"},
    {"http://a%00b/", "invalid domain character"},
    {"file://a b/x", "invalid domain character"},
    {"sc://a b/", "invalid host character"},
    {"sc://a<b/", "invalid host character"},
    {"sc://a^b/", "invalid host character"},
    {"http://xn--a.com/", "invalid international domain name"},
    {"http://%FF.com/", "invalid international domain name"},
};

// Inputs where Node (its Ada parser) departs from the URL Standard and we keep to it:
// - a ".." that empties the path of a non-special URL leaves an empty segment ("sc://h/.." is
//   "sc://h/"); Node drops it, and for "sc:/.." gives "sc:", which reads back as an opaque path;
// - ".." in a file URL removes any first segment but a two-character drive letter; Node also keeps
//   a longer segment that merely starts like one ("u:p").
const std::vector<Parsed> kNodeDeviations = {
    {"sc://h/..", "sc://h/"},
    {"sc://h/%2e%2E", "sc://h/"},
    {"sc:/..", "sc:/"},
    {"file:u:p/../", "file:///"},
    {"file:u:p:q@0x:0/.%2E/?\x01\x7F\r\n", "file:///?%01%7F"},  // one of the generated inputs
};

TEST(UrlParse, SerialisesAsTheUrlStandardDoes) {
  for (const auto& c : kParsed) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << quoted(c.input) << ": " << url.error();
    EXPECT_EQ(url->href, c.href) << quoted(c.input);
    EXPECT_EQ(url->serialize(), url->href);
  }
  for (const auto& c : kNodeDeviations) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << quoted(c.input) << ": " << url.error();
    EXPECT_EQ(url->href, c.href) << quoted(c.input);
    // What the serialisation says must read back as the same URL.
    EXPECT_EQ(parse_url(url->href).value().href, url->href);
  }
}

TEST(UrlParse, RefusesWithAStableReason) {
  for (const auto& c : kRefused) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << quoted(c.input) << " gave " << url->href;
    EXPECT_EQ(url.error(), c.reason) << quoted(c.input);
  }
}

TEST(UrlParse, ExposesEachComponentSerialised) {
  auto url = parse_url("HTTPS://us%65r:p%40ss@Example.COM:8443/a/../b%20c/?q=1&r#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_TRUE(url->has_host);
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->path, "/b%20c/");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, std::optional<std::string>("q=1&r"));
  EXPECT_EQ(url->fragment, std::optional<std::string>("frag"));
  EXPECT_TRUE(url->special());

  auto opaque = parse_url("urn:ietf:x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->has_host);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->path, "ietf:x");
  EXPECT_EQ(opaque->query, std::nullopt);
  EXPECT_EQ(opaque->fragment, std::nullopt);
  EXPECT_FALSE(opaque->special());

  // An empty query and fragment are present; absent ones are not.
  auto bare = parse_url("http://[::1]?#");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->host, "[::1]");
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->query, std::optional<std::string>(""));
  EXPECT_EQ(bare->fragment, std::optional<std::string>(""));

  auto file = parse_url("file:///etc/hosts");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->has_host);
  EXPECT_EQ(file->host, "");
}

// International hosts that libidn2 maps as Node does, and the ones it refuses where Node does not.
TEST(UrlParse, InternationalHosts) {
  const std::vector<Parsed> mapped = {
      {"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://M\xC3\x9CNCHEN.DE/", "http://xn--mnchen-3ya.de/"},
      {"http://mu\xCC\x88nchen.de/", "http://xn--mnchen-3ya.de/"},  // decomposed, normalised first
      {"http://m%C3%BCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß stays
      {"http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/", "http://xn--e1afmkfd.xn--p1ai/"},
      {"http://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/", "http://xn--r8jz45g.xn--zckzah/"},
      {"http://\xCE\xB4\xCE\xBF\xCE\xBA\xCE\xB9\xCE\xBC\xCE\xAE.gr/", "http://xn--jxalpdlp.gr/"},
      {"http://\xED\x95\x9C\xEA\xB5\xAD.kr/", "http://xn--3e0b707e.kr/"},
      {"http://\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.\xD8\xA5\xD8\xAE\xD8\xAA\xD8\xA8\xD8\xA7\xD8\xB1/",
       "http://xn--mgbh0fb.xn--kgbechtv/"},
      {"http://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3.com/", "http://abc.com/"},  // full-width letters
      {"http://a\xE3\x80\x82" "b/", "http://a.b/"},  // ideographic full stop
      {"http://\xE2\x85\xA7.com/", "http://viii.com/"},
      {"http://%EF%BB%BFexample.com/", "http://example.com/"},
      {"http://ab--cd.m\xC3\xBCnchen.de/", "http://ab--cd.xn--mnchen-3ya.de/"},
      {"http://a_b.m\xC3\xBCnchen.de./", "http://a_b.xn--mnchen-3ya.de./"},
      {"http://a.%C2%AD/", "http://a./"},
  };
  const std::vector<Refused> refused = {
      {"http://a\xE2\x80\x8D" "b.com/", "invalid international domain name"},  // zero-width joiner
      {"http://%E2%80%8D/", "invalid international domain name"},
      {"http://\xE2\x92\x88.com/", "invalid international domain name"},
      {"http://m\xC3\xBC nchen.de/", "invalid domain character"},
      {"http://m\xC3\xBC%2Fnchen.de/", "invalid domain character"},
  };
  for (const auto& c : mapped) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href, c.href) << c.input;
  }
  for (const auto& c : refused) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->href;
    EXPECT_EQ(url.error(), c.reason) << c.input;
  }

  std::vector<std::string> inputs;
  for (const auto& c : mapped) inputs.push_back(c.input);
  for (const auto& c : refused) inputs.push_back(c.input);
  auto out = kx::test::run_node(kx::test::source_dir() + "/tests/support/url_oracle.mjs", {},
                                nlohmann::json{{"urls", inputs}}.dump());
  ASSERT_TRUE(out.has_value()) << out.error();
  auto answers = nlohmann::json::parse(*out)["urls"];
  for (std::size_t i = 0; i < mapped.size(); ++i)
    EXPECT_EQ(answers[i].value("href", std::string("refused")), mapped[i].href) << mapped[i].input;
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_TRUE(answers[mapped.size() + i].is_null()) << refused[i].input;
}

// Symbols and emoji are valid in UTS 46 but not in IDNA2008, which libidn2 applies: Node maps
// them, we refuse them. So are labels that begin or end with a hyphen next to non-ASCII text.
TEST(UrlParse, InternationalHostsThatLibidn2RefusesUnlikeNode) {
  for (const char* input : {"http://\xE2\x98\x83.net/", "http://\xF0\x9F\x92\xA9.la/", "http://xn--ls8h.la/",
                            "http://-m\xC3\xBCnchen.de/"}) {
    auto url = parse_url(input);
    ASSERT_FALSE(url.has_value()) << input << " gave " << url->href;
    EXPECT_EQ(url.error(), "invalid international domain name");
  }
}

TEST(FormUrlencoded, EncodesEveryByteClass) {
  EXPECT_EQ(form_urlencode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_urlencode(" "), "+");
  EXPECT_EQ(form_urlencode("~:/?#[]@!$&'()+,;=%\"<>\\^`{|}"),
            "%7E%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2B%2C%3B%3D%25%22%3C%3E%5C%5E%60%7B%7C%7D");
  EXPECT_EQ(form_urlencode(std::string("\x00\x1F\x7F", 3)), "%00%1F%7F");
  EXPECT_EQ(form_urlencode("\xE2\x80\xB9" "client secret\xE2\x80\xBA"), "%E2%80%B9client+secret%E2%80%BA");
  EXPECT_EQ(form_urlencode("\xFF\xC3"), "%FF%C3");  // bytes, not characters: nothing is replaced
  EXPECT_EQ(form_urlencode(""), "");

  EXPECT_EQ(form_urlencoded_serialize({}), "");
  EXPECT_EQ(form_urlencoded_serialize({{"", ""}}), "=");
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "c&d"}, {"e=", "~"}}), "a+b=c%26d&e%3D=%7E");
}

TEST(FormUrlencoded, ParsesAsTheUrlStandardDoes) {
  const std::vector<std::pair<std::string, FormPairs>> cases = {
      {"", {}},
      {"&&", {}},
      {"a", {{"a", ""}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"code=x&state=a%20b+c&code=y", {{"code", "x"}, {"state", "a b c"}, {"code", "y"}}},
      {"%2B=%2b+", {{"+", "+ "}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"a=%C3%A9&b=\xC3\xA9", {{"a", "\xC3\xA9"}, {"b", "\xC3\xA9"}}},
      {"a=%FF&b=%C3", {{"a", "\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBD"}}},
      {"a=%ED%A0%80", {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"?a=1#f", {{"?a", "1#f"}}},
  };
  for (const auto& [query, pairs] : cases) EXPECT_EQ(form_urlencoded_parse(query), pairs) << query;
}

TEST(UrlWithPairs, AppendsToTheQueryBeforeTheFragment) {
  const FormPairs pairs = {{"client_id", "my app"}, {"scope", "openid email"}, {"x", "~"}};
  const std::string encoded = "client_id=my+app&scope=openid+email&x=%7E";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://idp.example/authorize", "https://idp.example/authorize?" + encoded},
      {"https://idp.example/authorize?", "https://idp.example/authorize?" + encoded},
      {"https://idp.example/authorize?a=1", "https://idp.example/authorize?a=1&" + encoded},
      {"https://idp.example/authorize?a=1&", "https://idp.example/authorize?a=1&&" + encoded},
      {"https://idp.example/authorize?a b'#frag", "https://idp.example/authorize?a%20b%27&" + encoded + "#frag"},
      {"https://idp.example/authorize#", "https://idp.example/authorize?" + encoded + "#"},
      {"HTTPS://IDP.example:443", "https://idp.example/?" + encoded},
      {"com.example.app:/cb", "com.example.app:/cb?" + encoded},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_with_pairs(url, pairs), expected) << url;

  // Without pairs the URL is the parser's serialisation, a bare "?" and "#" included.
  EXPECT_EQ(url_with_pairs("http://Host", {}), "http://host/");
  EXPECT_EQ(url_with_pairs("http://host/p?#", {}), "http://host/p?#");
  EXPECT_EQ(url_with_pairs("http://h/", {{"", ""}}), "http://h/?=");

  EXPECT_EQ(url_with_pairs("/authorize", pairs), std::unexpected(std::string("relative URL without a base")));
  EXPECT_EQ(url_with_pairs("https://", {}), std::unexpected(std::string("empty host")));
}

// --- Differential test against Node -----------------------------------------------------------

// A fixed pseudo-random sequence, the same on every platform.
class Picker {
 public:
  explicit Picker(std::uint32_t seed) : engine_(seed) {}
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[engine_() % from.size()];
  }
  bool chance(unsigned percent) { return engine_() % 100 < percent; }
  std::size_t below(std::size_t n) { return engine_() % n; }

 private:
  std::mt19937 engine_;
};

std::vector<std::string> generated_urls() {
  const std::vector<std::string> lead = {"", "", "", " ", "\t", "\x01\x02 ", "\n"};
  const std::vector<std::string> schemes = {"http", "https", "HTTPS", "ws", "wss", "ftp", "file",
                                            "sc", "com.example.app", "urn", "web+demo", "h2-x.y", "HtTp"};
  const std::vector<std::string> slashes = {"//", "//", "//", "", "/", "///", "\\\\", "/\\", "\\"};
  const std::vector<std::string> userinfo = {"", "", "", "user@", "user:pass@", "u%20:p%3A@", "a b:c d@",
                                             "@", ":@", "u:p:q@", "\xC3\xBC:\xC3\x9F@", "a@b@",
                                             "\"<>`{}|^;=[]@", ":secret@"};
  const std::vector<std::string> hosts = {
      "example.com", "EXAMPLE.com", "127.0.0.1", "0x7f.0.0.1", "0177.1", "4294967295", "4294967296",
      "1.2.3.4.5", "[::1]", "[2001:DB8::1]", "[::ffff:192.168.0.1]", "[1:2:3:4:5:6:7:8]", "[::1",
      "[1:0:0:2:0:0:0:3]", "a%2Eb", "%41.com", "foo.09", "foo.0x", "", "a..b", "a.", "xn--nxasmq6b.com",
      "exa mple", "a<b", "a%25b", "localhost", "LOCALHOST", "0x", "1.2.3.", "09.1", "a_b", "C:", "c|",
      "h", "0", "0.0.0.0", "255.255.255.255.", "1.256", "[0::0:1.2.3.4]", "%30x10"};
  const std::vector<std::string> ports = {"", "", "", ":", ":80", ":443", ":21", ":8080", ":0", ":65535",
                                          ":65536", ":08", ":a", ":000080", ":1:2"};
  const std::vector<std::string> paths = {
      "", "/", "/a/b", "/a/./b/../c", "/%2e/%2E%2e/x", "/a b", "/\xC3\xA9", "/\"<>`{}|^", "/a\\b",
      "/C|/x", "/..", "/./", "/a/..", "/a/%2e%2e", "/%zz%", "/?", "/#", "/\t/\n/", "//", "/a//b/../",
      "/.%2E/", "/a/.", "/:@!$&'()*+,;=", "/\x01\x7F", "/\xF0\x9F\x98\x80", "x/y", "../a"};
  const std::vector<std::string> queries = {
      "", "", "?", "?a=b", "?a b", "?'", "?\"#<>", "?\xC3\xA9", "?%zz", "?a=1&b=2", "?`{}|^\\", "??",
      "?\x01\x7F", "?+%2B", "?a=b#c"};
  const std::vector<std::string> fragments = {"", "", "", "#", "#f", "#a b", "#\"<>`", "#\xC3\xA9", "##",
                                              "#%zz", "#?x", "#\x01\x7F{}"};
  const std::vector<std::string> trail = {"", "", "", " ", "\x1F", "\r\n"};

  Picker p(20240611);
  std::vector<std::string> out;
  for (int i = 0; i < 400; ++i) {
    std::string url = p.pick(lead) + p.pick(schemes) + ":" + p.pick(slashes) + p.pick(userinfo) +
                      p.pick(hosts) + p.pick(ports) + p.pick(paths) + p.pick(queries) + p.pick(fragments) +
                      p.pick(trail);
    if (p.chance(15)) url.insert(p.below(url.size() + 1), p.chance(50) ? "\t" : "\n");
    out.push_back(std::move(url));
  }
  return out;
}

const std::vector<std::string> kTricky = {
    "http://a/b/c/d;p?q", "http://a/b/c/g;x?y#s", "http://a/b/c/./../../g", "http://a/b/c/g/../../../..",
    "http://www.example.com/foo/bar/../../baz/./qux", "https://user:@h/", "https://@@h/", "http://u:p@:1/",
    "http://[::1]:65536/", "http://[::1]:443/", "https://[::1]:443/", "http://[0:0:0:0:0:0:13.1.68.3]/",
    "http://[::127.0.0.1]/", "http://[1:2:3:4:5:6:7::]/", "http://[::1:0:0:0]/", "http://[0:0:1::]/",
    "http://0x00000000000000000000000001/", "http://00000000000000000001/", "http://0xffffffff/",
    "http://0xffffffff1/", "http://037777777777/", "http://040000000000/", "http://1.0x100/",
    "http://1.0xffffff/", "http://1.0x1000000/", "http://0x1.0x2.0x3.0x4/", "http://09/", "http://0x9/",
    "http://1.2.3.09/", "http://1.2.3.0x/", "http://.1/", "http://1./", "http://./", "http://../",
    "http://%2e/", "http://%2e%2e/", "http://a.%2e/", "file://1.2.3/x", "file://[::1]/x", "file://localhost",
    "file:///C:", "file:///C:/../../..", "file:/C|/", "file:C|", "file:///c:/..", "file://a:1/", "file://u@h/",
    "file:?q", "file:#f", "file:///%2e%2e/x", "file:///C%3A/x", "file:///C%7C/x", "file://C%7C/x",
    "sc://u:p@[::1]:8/x", "sc://%/", "sc://h:/", "sc://h:0/", "sc:/", "sc:", "sc:?x", "sc:#x", "sc://?",
    "sc://#", "sc:///", "sc:////x", "sc://h/.", "sc://h/..", "sc://h/./", "sc:/./x", "sc:/.//x", "sc:/../",
    "a:\t b\n", "a+b-c.d:x", "a1:x", "mailto:user@example.com?subject=a b",
    "data:text/plain,a b\"#c", "blob:https://h/uuid", "http://h/\xE2\x80\xAE", "http://h/?\xE2\x80\xAE",
    "http://h/#\xE2\x80\xAE", "sc://\xC3\xA9/", "sc://%C3%A9/", "sc://h\x01/", "sc://h\x7F/",
    "http://h/%2F/%2f", "http://h/%2e./a", "http://h/.%2e/a", "http://h/%2E%2E/a", "http://h/.../a",
    "http://h/%%%", "http://h/?%%%", "http://h/#%%%", "HTTP://H:0080/", "http://h:00/", "http://h:0/",
    "https://h:80/", "ws://h:443/", "wss://h:80/", "ftp://h:80/", "http://h\\:80\\x", "http://\\\\h\\x",
    "https:/h", "https:h", "https:\\h", "ws:h", "ftp:h", "https://h?a#b?c#d",
    "https://idp.example/authorize?response_type=code&client_id=abc",
    "http://localhost:8080/callback", "http://127.0.0.1:49152/cb?", "http://[::1]:49152/cb#",
    "com.example.app:/oauth2redirect/provider", "com.example.app:callback", "my.app://callback/x?y#z",
    "urn:ietf:wg:oauth:2.0:oob", "x-y://host:1234/p", "http://a b/", "http://a\x01" "b/", "http://\xC2\xA0/",
    "http:// h/", "http://h /", "http://h\x1F/", "http://h/ \x1F", "http://h:8\t0/", "http://h\n:80/",
};

// Lists of pairs touching every byte class, UTF-8 text and empty names and values.
std::vector<FormPairs> generated_pair_lists() {
  std::string all_ascii;
  for (int c = 0; c < 128; ++c) all_ascii += static_cast<char>(c);
  const std::vector<std::string> texts = {"", "a", "openid email", "x=y&z", "~*-._", "+%20",
                                          "\xC3\xA9\xE2\x80\xB9\xF0\x9F\x98\x80", "a\nb\r\tc", all_ascii,
                                          "https://client.example/cb?x=1#f", "'\"<>`{}|\\^[]"};
  Picker p(7);
  std::vector<FormPairs> out = {{}, {{"", ""}}, {{all_ascii, all_ascii}}};
  for (int i = 0; i < 60; ++i) {
    FormPairs pairs;
    std::size_t count = 1 + p.below(4);
    for (std::size_t k = 0; k < count; ++k) pairs.emplace_back(p.pick(texts), p.pick(texts));
    out.push_back(std::move(pairs));
  }
  return out;
}

nlohmann::json our_pieces(const Url& u) {
  // Node's accessors: a ":" after the scheme, "?" and "#" only before non-empty text.
  return {{"href", u.href},
          {"protocol", u.scheme + ":"},
          {"username", u.username},
          {"password", u.password},
          {"hostname", u.host},
          {"port", u.port ? std::to_string(*u.port) : std::string()},
          {"pathname", u.path},
          {"search", u.query && !u.query->empty() ? "?" + *u.query : std::string()},
          {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : std::string()}};
}

TEST(UrlDifferential, MatchesNodeOnVariedInputs) {
  std::vector<std::string> urls = generated_urls();
  urls.insert(urls.end(), kTricky.begin(), kTricky.end());
  // Every ASCII byte (and a non-ASCII character) in each component, up to its delimiters.
  std::string bytes;
  for (int c = 0; c < 128; ++c) bytes += static_cast<char>(c);
  bytes += "\xC3\xA9";
  std::string no_delims;
  for (char c : bytes)
    if (c != '/' && c != '\\' && c != '?' && c != '#' && c != '@') no_delims += c;
  for (const char* lead : {"http://", "sc://", "file://"}) {
    urls.push_back(std::string(lead) + no_delims + "@h/" + no_delims + "?" + no_delims + "#" + bytes);
    urls.push_back(std::string(lead) + "h/" + bytes);
    urls.push_back(std::string(lead) + "h/?" + bytes);
  }
  urls.push_back("sc:" + no_delims + "?" + no_delims + "#" + bytes);
  for (const auto& c : kParsed) urls.emplace_back(c.input);
  for (const auto& c : kRefused) urls.emplace_back(c.input);
  // Invalid bytes reach Node as U+FFFD, the same reading the parser gives them.
  std::vector<std::string> node_urls;
  for (const auto& u : urls) node_urls.push_back(utf8_lossy(u));

  std::set<std::string> deviating;
  for (const auto& c : kNodeDeviations) deviating.insert(c.input);

  const auto pair_lists = generated_pair_lists();
  nlohmann::json with_pairs = nlohmann::json::array();
  std::vector<std::pair<std::string, const FormPairs*>> pair_cases;
  Picker p(99);
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string& url = node_urls[p.below(node_urls.size())];
    if (deviating.contains(url)) continue;
    const FormPairs& pairs = pair_lists[i % pair_lists.size()];
    pair_cases.emplace_back(url, &pairs);
    with_pairs.push_back({{"url", url}, {"pairs", pairs}});
  }

  std::vector<std::string> queries = {"a=b&c=d", "a+b=c+d", "%41=%zz", "=", "&&", "a", "a=b=c",
                                      "%E2%80%B9", "%FF", "%C3", "%ED%A0%80", "%F0%9F%98", "\xC3\xA9=\xC3\xBC",
                                      "+%2B+", "?x=1", "a=1&&b=2&", "%%%=%", "%00=%01", "a=%e2%82%ac",
                                      "%F4%90%80%80", "%C0%AF", "a%3Db=c%26d"};
  std::string all_ascii;
  for (int c = 0; c < 128; ++c) all_ascii += static_cast<char>(c);
  queries.push_back(all_ascii);

  auto out = kx::test::run_node(kx::test::source_dir() + "/tests/support/url_oracle.mjs", {},
                                nlohmann::json{{"urls", node_urls}, {"with_pairs", with_pairs}, {"queries", queries}}
                                    .dump());
  ASSERT_TRUE(out.has_value()) << out.error();
  const auto answer = nlohmann::json::parse(*out);

  std::size_t parsed = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (deviating.contains(urls[i])) continue;  // checked on their own above
    const auto& want = answer["urls"][i];
    auto got = parse_url(urls[i]);
    if (want.is_null()) {
      EXPECT_FALSE(got.has_value()) << quoted(node_urls[i]) << " Node refuses, we gave "
                                    << got->href;
      continue;
    }
    ++parsed;
    ASSERT_TRUE(got.has_value()) << quoted(node_urls[i]) << " Node gives " << want["href"]
                                 << ", we refuse: " << got.error();
    EXPECT_EQ(our_pieces(*got), want) << quoted(node_urls[i]);
  }
  // The generator must keep producing a healthy share of both outcomes.
  EXPECT_GT(parsed, urls.size() / 3);
  EXPECT_LT(parsed, urls.size() * 9 / 10);

  for (std::size_t i = 0; i < pair_cases.size(); ++i) {
    const auto& want = answer["with_pairs"][i];
    auto got = url_with_pairs(pair_cases[i].first, *pair_cases[i].second);
    if (want.is_null()) {
      EXPECT_FALSE(got.has_value()) << pair_cases[i].first;
    } else {
      ASSERT_TRUE(got.has_value()) << pair_cases[i].first << ": " << got.error();
      EXPECT_EQ(*got, want.get<std::string>()) << quoted(pair_cases[i].first);
    }
  }

  for (std::size_t i = 0; i < queries.size(); ++i) {
    FormPairs want;
    for (const auto& pair : answer["queries"][i]) want.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(form_urlencoded_parse(queries[i]), want) << quoted(queries[i]);
  }
}

}  // namespace
}  // namespace kx
