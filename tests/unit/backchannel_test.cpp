#include "steps/backchannel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_io.hpp"
#include "local_http_server.hpp"
#include "node_process.hpp"
#include "protocol/jose.hpp"
#include "protocol/url.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Shown = std::vector<HeaderPair>;

constexpr std::string_view kNoSecret =
    "the client secret is not entered: it is held in memory only, so enter it on the project's page, or the "
    "setup's for one of its own (again after each start), or choose a client authentication of \"none\"";
constexpr std::string_view kNoKey =
    "the private key is not entered: it is held in memory only, so enter it on the project's page, or the "
    "setup's for one of its own (again after each start)";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// An EC P-256 key made for these tests only.
constexpr std::string_view kTestKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgShylI/383U4EfkNx\n"
    "5vXV21vzUz3Xr15mWC9aveDpV1mhRANCAARebgIn+vZ47Dyg67Si+rft60S2Gj4Q\n"
    "+t6PtMCeUiURuYftGSGa2yElX6ywHp7S+Pr+0MEgUezQCaYx5eSYUOQy\n"
    "-----END PRIVATE KEY-----\n";

Param plain(std::string name, std::string value) { return Param{std::move(name), std::move(value), {}, false, {}}; }
Param secret(std::string name, std::string value) { return Param{std::move(name), std::move(value), {}, true, {}}; }
Param filled(std::string name, Fill fill) { return Param{std::move(name), "", {}, true, fill}; }

SendContext context(std::optional<std::string> client_secret = std::nullopt,
                    std::optional<std::string> private_key = std::nullopt, std::string client_id = "kx-client") {
  SendContext c;
  c.config.client.client_id = std::move(client_id);
  if (client_secret) c.client_secret.emplace(*client_secret);
  if (private_key) c.private_key.emplace(*private_key);
  return c;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string value_of(const Pairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return "(missing)";
}

class BackchannelTest : public test::LocalHttpServerSuite {
 protected:
  static int requests_seen() {
    auto r = HttpClient().send({"GET", raw("/count"), {}, std::nullopt});
    EXPECT_TRUE(r.has_value());
    return r ? nlohmann::json::parse(r->body).value("requests", -1) : -1;
  }

  static std::expected<Exchange, std::string> run(const HttpRequest& request, const SendContext& ctx = context(),
                                                   std::string_view kind = "token", std::int64_t at = 1'700'000'000'123,
                                                   const HttpClient& client = HttpClient()) {
    return exchange(client, request, kind, at, ctx);
  }
  // What the /echo route read off the wire.
  static nlohmann::json echoed(const Exchange& ex) { return nlohmann::json::parse(ex.response.body); }
};

TEST(BackchannelClient, CountsThirtySecondsInAll) {
  auto client = http_client();
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->total_timeout(), 30s);
}

TEST_F(BackchannelTest, GetInAnyCaseCarriesItsParamsInTheQueryAndItsHopShowsThatUrl) {
  HttpRequest req{"get", raw("/echo?x=1"), {plain("X-One", "1")}, {plain("a", "b"), plain("c", "d e~")}};
  auto ex = run(req, context(), "keys", 1'700'000'000'123);
  ASSERT_TRUE(ex.has_value()) << ex.error();

  auto wire = echoed(*ex);
  EXPECT_EQ(wire.at("method"), "GET");
  EXPECT_EQ(wire.at("target"), "/echo?x=1&a=b&c=d+e%7E");
  EXPECT_EQ(wire.at("lines").get<Lines>(),
            (Lines{host_line(), "User-Agent: kestrelix/0.1.0", "Accept: application/json", "X-One: 1"}));
  EXPECT_EQ(wire.at("body_length"), 0);

  EXPECT_EQ(ex->response.status, 200);
  EXPECT_EQ(ex->response.content_type, "application/json");

  const Hop& hop = ex->hop;
  EXPECT_EQ(hop.lane, Lane::back);
  EXPECT_EQ(hop.kind, "keys");
  EXPECT_EQ(hop.method, "GET");
  EXPECT_EQ(hop.url, raw("/echo?x=1&a=b&c=d+e%7E"));
  EXPECT_EQ(hop.status, std::optional<std::uint16_t>(200));
  EXPECT_EQ(hop.location, std::nullopt);
  EXPECT_EQ(hop.body, std::nullopt);
  EXPECT_FALSE(hop.caught);
  EXPECT_EQ(hop.error, std::nullopt);
  EXPECT_EQ(hop.ms, std::optional<std::uint32_t>(ex->response.ms));
  EXPECT_EQ(hop.at, 1'700'000'000'123);
  EXPECT_EQ(hop.request_headers, (Shown{{"X-One", "1"}}));
  ASSERT_EQ(hop.response_headers.size(), 3u);
  EXPECT_EQ(hop.response_headers[0], (HeaderPair{"content-type", "application/json"}));
  EXPECT_EQ(hop.response_headers[2], (HeaderPair{"connection", "close"}));
  EXPECT_TRUE(hop.cookies_sent.empty() && hop.cookies_not_sent.empty() && hop.cookies_set.empty() &&
              hop.cookies_refused.empty());
}

TEST_F(BackchannelTest, APostWithoutParamsSendsAnEmptyFormBody) {
  auto ex = run({"POST", raw("/echo"), {}, {}});
  ASSERT_TRUE(ex.has_value()) << ex.error();
  auto wire = echoed(*ex);
  EXPECT_EQ(wire.at("method"), "POST");
  EXPECT_EQ(wire.at("lines").get<Lines>(),
            (Lines{host_line(), "User-Agent: kestrelix/0.1.0", "Accept: application/json",
                   "Content-Type: application/x-www-form-urlencoded", "Content-Length: 0"}));
  EXPECT_EQ(wire.at("body"), "");
  EXPECT_EQ(ex->hop.method, "POST");
  EXPECT_EQ(ex->hop.url, raw("/echo"));
  EXPECT_EQ(ex->hop.body, std::optional<std::string>(""));
  EXPECT_EQ(ex->hop.request_headers, (Shown{{"Content-Type", std::string(kForm)}}));

  // The URL goes out as a browser reads it, while the hop keeps it as written.
  const std::string written = "HTTP:\\\\127.0.0.1:" + std::to_string(port("raw")) + "\\echo\\..\\echo?q=a b";
  auto odd = run({"POST", written, {}, {}});
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_EQ(echoed(*odd).at("target"), "/echo?q=a%20b");
  EXPECT_EQ(odd->hop.url, written);
}

TEST_F(BackchannelTest, EveryOtherMethodIsUpperCasedAndCarriesAFormBodyWithTheUrlAsWritten) {
  for (const auto& [method, want] : std::vector<std::pair<std::string, std::string>>{
           {"post", "POST"}, {"Put", "PUT"}, {"DELETE", "DELETE"}, {"purge", "PURGE"}, {"m-search", "M-SEARCH"}}) {
    SCOPED_TRACE(method);
    // Not GET: the query stays as written and the params go into the body.
    HttpRequest req{method, raw("/echo?keep=1"), {}, {plain("a", "1"), plain("b c", "&=")}};
    auto ex = run(req);
    ASSERT_TRUE(ex.has_value()) << ex.error();
    auto wire = echoed(*ex);
    EXPECT_EQ(wire.at("method"), want);
    EXPECT_EQ(ex->hop.method, want);
    EXPECT_EQ(wire.at("target"), "/echo?keep=1");
    EXPECT_EQ(wire.at("body"), "a=1&b+c=%26%3D");
    EXPECT_EQ(ex->hop.body, std::optional<std::string>("a=1&b+c=%26%3D"));
    EXPECT_EQ(ex->hop.url, raw("/echo?keep=1"));
  }
}

TEST_F(BackchannelTest, ANamedAcceptInAnyCaseReplacesTheDefaultAndHeadersOfOneNameAreAllSent) {
  HttpRequest req{"GET", raw("/echo"), {plain("ACCEPT", "text/html"), plain("X-Dup", "a"), plain("X-Dup", "b")}, {}};
  auto ex = run(req);
  ASSERT_TRUE(ex.has_value()) << ex.error();
  EXPECT_EQ(echoed(*ex).at("lines").get<Lines>(),
            (Lines{host_line(), "User-Agent: kestrelix/0.1.0", "ACCEPT: text/html", "X-Dup: a", "X-Dup: b"}));
  EXPECT_EQ(ex->hop.request_headers, (Shown{{"ACCEPT", "text/html"}, {"X-Dup", "a"}, {"X-Dup", "b"}}));

  // Without one the default goes out, but is never recorded.
  auto post = run({"POST", raw("/echo"), {plain("X-One", "1")}, {}});
  ASSERT_TRUE(post.has_value()) << post.error();
  for (const auto& [name, value] : post->hop.request_headers) EXPECT_FALSE(iequals_ascii(name, "accept"));
}

TEST_F(BackchannelTest, AMissingSecretEndsTheExchangeBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    HttpRequest request;
    SendContext ctx;
    std::string want;  // empty: a signing failure, whose text is the signer's
  };
  const std::string token = raw("/echo");
  std::vector<Case> cases;
  cases.push_back({"basic_auth header, no secret",
                   {"POST", token, {filled("Authorization", Fill::basic_auth)}, {plain("grant_type", "x")}},
                   context(),
                   std::string(kNoSecret)});
  cases.push_back({"client_secret param, no secret",
                   {"POST", token, {}, {plain("client_id", "c"), filled("client_secret", Fill::client_secret)}},
                   context(std::nullopt, std::string(kTestKey)),
                   std::string(kNoSecret)});
  cases.push_back({"client_secret header, no secret",
                   {"GET", token, {filled("X-Secret", Fill::client_secret)}, {}},
                   context(),
                   std::string(kNoSecret)});
  cases.push_back({"client_assertion param, no key",
                   {"POST", token, {}, {filled("client_assertion", Fill::client_assertion)}},
                   context("a secret"),
                   std::string(kNoKey)});
  // Headers are resolved before params.
  cases.push_back({"header and param both lacking",
                   {"POST", token, {filled("Authorization", Fill::basic_auth)},
                    {filled("client_assertion", Fill::client_assertion)}},
                   context(),
                   std::string(kNoSecret)});
  cases.push_back({"a key that signs nothing",
                   {"POST", token, {}, {filled("client_assertion", Fill::client_assertion)}},
                   context(std::nullopt, "-----BEGIN PRIVATE KEY-----\nNOT-A-KEY\n-----END PRIVATE KEY-----\n"),
                   ""});
  const int before = requests_seen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ex = run(c.request, c.ctx);
    ASSERT_FALSE(ex.has_value());
    if (c.want.empty()) {
      EXPECT_FALSE(ex.error().empty());
      EXPECT_NE(ex.error(), kNoKey);
      EXPECT_EQ(ex.error().find("NOT-A-KEY"), std::string::npos) << ex.error();
    } else {
      EXPECT_EQ(ex.error(), c.want);
    }
  }
  EXPECT_EQ(requests_seen(), before);
}

TEST_F(BackchannelTest, BasicCredentialsAreFormEncodedBeforeBase64OnTheWireAndNeverRecorded) {
  HttpRequest req{"POST", raw("/echo"), {filled("Authorization", Fill::basic_auth)},
                  {plain("grant_type", "client_credentials")}};
  auto ex = run(req, context("p:ss w/rd%~", std::nullopt, "my client"));
  ASSERT_TRUE(ex.has_value()) << ex.error();
  // base64 of "my+client:p%3Ass+w%2Frd%25%7E"
  const std::string credentials = "Basic bXkrY2xpZW50OnAlM0Fzcyt3JTJGcmQlMjUlN0U=";
  EXPECT_EQ(echoed(*ex).at("lines").get<Lines>(),
            (Lines{host_line(), "User-Agent: kestrelix/0.1.0", "Accept: application/json",
                   "Authorization: " + credentials, "Content-Type: application/x-www-form-urlencoded",
                   "Content-Length: 29"}));
  EXPECT_EQ(ex->hop.request_headers,
            (Shown{{"Authorization", "\u2039client id and secret\u203A"}, {"Content-Type", std::string(kForm)}}));
  const std::string recorded = json::to_compact(ex->hop);
  EXPECT_EQ(recorded.find("bXkrY2xpZW50"), std::string::npos);
  EXPECT_EQ(recorded.find("p:ss"), std::string::npos);

  struct Case {
    std::string client_id, secret, want;
  };
  for (const auto& c : std::vector<Case>{
           {"my client", "p:ss w/rd%~", credentials},
           {"", "", "Basic Og=="},                     // ":"
           {"\xC3\xBC", "a+b", "Basic JUMzJUJDOmElMkJi"},  // "%C3%BC:a%2Bb"
       }) {
    SCOPED_TRACE(c.client_id + " / " + c.secret);
    auto v = resolve_param_value(filled("Authorization", Fill::basic_auth), context(c.secret, std::nullopt, c.client_id));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, c.want);
  }
}

TEST_F(BackchannelTest, AClientSecretParamIsSentWhileTheHopShowsItsLabel) {
  HttpRequest req{"POST", raw("/echo"), {},
                  {plain("client_id", "c"), filled("client_secret", Fill::client_secret), plain("scope", "a b")}};
  auto ex = run(req, context("s3cr&t \xC3\xA9"));
  ASSERT_TRUE(ex.has_value()) << ex.error();
  EXPECT_EQ(echoed(*ex).at("body"), "client_id=c&client_secret=s3cr%26t+%C3%A9&scope=a+b");
  EXPECT_EQ(ex->hop.body,
            std::optional<std::string>("client_id=c&client_secret=%E2%80%B9client+secret%E2%80%BA&scope=a+b"));
  EXPECT_EQ(json::to_compact(ex->hop).find("s3cr"), std::string::npos);
}

TEST_F(BackchannelTest, AClientAssertionIsSignedFreshForEverySend) {
  SendContext ctx = context(std::nullopt, std::string(kTestKey), "kx-client");
  ctx.config.endpoints.token_endpoint = raw("/echo");
  ctx.config.client.assertion_header = R"({"alg":"ES256"})";
  ctx.now_s = 1'700'000'000;
  HttpRequest req{"POST", raw("/echo"), {},
                  {plain("client_id", "kx-client"),
                   plain("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"),
                   filled("client_assertion", Fill::client_assertion)}};
  std::vector<std::string> assertions;
  for (int i = 0; i < 2; ++i) {
    auto ex = run(req, ctx);
    ASSERT_TRUE(ex.has_value()) << ex.error();
    const auto sent = form_urlencoded_parse(echoed(*ex).at("body").get<std::string>());
    const std::string assertion = value_of(sent, "client_assertion");
    auto parts = split_jwt(assertion);
    ASSERT_TRUE(parts.has_value()) << assertion;
    EXPECT_EQ(parts->header.value("alg", ""), "ES256");
    EXPECT_EQ(parts->claims.value("iss", ""), "kx-client");
    EXPECT_EQ(parts->claims.value("sub", ""), "kx-client");
    EXPECT_EQ(parts->claims.value("aud", ""), raw("/echo"));
    EXPECT_EQ(parts->claims.value("iat", 0), 1'700'000'000);
    assertions.push_back(assertion);

    EXPECT_EQ(ex->hop.body, std::optional<std::string>(
                                "client_id=kx-client&client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-"
                                "assertion-type%3Ajwt-bearer&client_assertion=%E2%80%B9client+assertion%2C+signed+"
                                "when+sent%E2%80%BA"));
    EXPECT_EQ(json::to_compact(ex->hop).find(assertion.substr(0, assertion.find('.'))), std::string::npos);
  }
  EXPECT_NE(assertions[0], assertions[1]);
}

TEST_F(BackchannelTest, SecretHeadersAreSentWhileTheHopMasksThem) {
  HttpRequest req{"GET", raw("/echo"),
                  {secret("Authorization", "Bearer tok-123"), secret("X-Api-Key", "k-456"), plain("X-Plain", "v")},
                  {}};
  auto ex = run(req);
  ASSERT_TRUE(ex.has_value()) << ex.error();
  EXPECT_EQ(echoed(*ex).at("lines").get<Lines>(),
            (Lines{host_line(), "User-Agent: kestrelix/0.1.0", "Accept: application/json",
                   "Authorization: Bearer tok-123", "X-Api-Key: k-456", "X-Plain: v"}));
  EXPECT_EQ(ex->hop.request_headers,
            (Shown{{"Authorization", "Bearer \u2022\u2022\u2022"}, {"X-Api-Key", "\u2022\u2022\u2022"}, {"X-Plain", "v"}}));
}

TEST(DisplayParams, MasksSecretsAndLabelsFills) {
  Param fill_with_value = filled("Authorization", Fill::basic_auth);
  fill_with_value.value = "left over";
  Param fill_not_secret = filled("client_assertion", Fill::client_assertion);
  fill_not_secret.secret = false;
  EXPECT_EQ(display_params({
                secret("a", "Bearer  two spaces"),
                secret("b", ""),
                secret("c", " leading"),
                secret("d", "DPoP x y"),
                plain("e", "Bearer visible"),
                fill_with_value,
                fill_not_secret,
                filled("f", Fill::client_secret),
            }),
            (Shown{
                {"a", "Bearer \u2022\u2022\u2022"},
                {"b", "\u2022\u2022\u2022"},
                {"c", " \u2022\u2022\u2022"},
                {"d", "DPoP \u2022\u2022\u2022"},
                {"e", "Bearer visible"},
                {"Authorization", "\u2039client id and secret\u203A"},
                {"client_assertion", "\u2039client assertion, signed when sent\u203A"},
                {"f", "\u2039client secret\u203A"},
            }));
}

TEST(DisplayBody, LabelsFillsAndKeepsOtherValuesEvenSecretOnes) {
  EXPECT_EQ(display_body({}), "");
  EXPECT_EQ(display_body({secret("refresh_token", "rt 1"), filled("client_secret", Fill::client_secret),
                          filled("x", Fill::basic_auth)}),
            "refresh_token=rt+1&client_secret=%E2%80%B9client+secret%E2%80%BA&x=%E2%80%B9client+id+and+secret%E2%80%BA");
}

TEST(FormBody, EncodesEveryByteAsTheUrlFormEncodingDoes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const Pairs pairs{{"all", all}, {all, ""}, {"", "x"}, {"a b", "~*-._"}};
  EXPECT_EQ(form_body(pairs), form_urlencoded_serialize(pairs));
  EXPECT_EQ(form_body({}), "");
  EXPECT_EQ(form_body({{"a", "1"}, {"b", "2"}}), "a=1&b=2");
  EXPECT_EQ(form_body({{"k", "~ :/%+"}}), "k=%7E+%3A%2F%25%2B");
}

TEST(ResolveParams, GivesNamesAndWireValuesInOrderAndStopsAtTheFirstMissingSecret) {
  auto ok = resolve_params({plain("a", "1"), secret("b", "two"), filled("c", Fill::client_secret)}, context("s"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, (Pairs{{"a", "1"}, {"b", "two"}, {"c", "s"}}));

  auto missing = resolve_params({plain("a", "1"), filled("k", Fill::client_assertion), filled("c", Fill::client_secret)},
                                context());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kNoKey);
  EXPECT_EQ(resolve_params({}, context()), (Pairs{}));
}

TEST(HeaderLines, GroupsByNameInOrderOfFirstAppearanceAndDropsCookiesAndUnprintableValues) {
  const Pairs got{
      {"x-twice", "one"},    {"Set-Cookie", "a=1"}, {"content-type", "text/plain"},
      {"X-Twice", "two"},    {"x-odd", "caf\xC3\xA9"}, {"x-tab", "a\tb"},
      {"set-cookie", "b=2"}, {"x-ctl", "a\x01"},     {"x-twice", "three"},
      {"x-del", "\x7F"},     {"x-empty", ""},
  };
  EXPECT_EQ(header_lines(got), (Shown{
                                   {"x-twice", "one"},
                                   {"x-twice", "two"},
                                   {"x-twice", "three"},
                                   {"content-type", "text/plain"},
                                   {"x-odd", ""},
                                   {"x-tab", "a\tb"},
                                   {"x-ctl", ""},
                                   {"x-del", ""},
                                   {"x-empty", ""},
                               }));
}

TEST(SendErrorText, FramesTimeOutsConnectionsAndReadsAndLeavesTheRest) {
  struct Case {
    SendFailureKind kind;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {SendFailureKind::timeout, "no answer within 30 seconds (A: b)"},
           {SendFailureKind::connect, "could not connect (A: b)"},
           {SendFailureKind::read, "reading the answer: A: b"},
           {SendFailureKind::invalid_header, "A: b"},
           {SendFailureKind::invalid_method, "A: b"},
           {SendFailureKind::other, "A: b"},
       })
    EXPECT_EQ(send_error_text(SendFailure{c.kind, "A: b"}), c.want);
}

TEST_F(BackchannelTest, ARedirectIsTheAnswerWithItsLocationRecorded) {
  const int before = requests_seen();
  auto ex = run({"GET", raw("/redirect"), {}, {}});
  ASSERT_TRUE(ex.has_value()) << ex.error();
  EXPECT_EQ(ex->response.status, 302);
  EXPECT_EQ(ex->response.body, "moved");
  EXPECT_EQ(ex->hop.status, std::optional<std::uint16_t>(302));
  EXPECT_EQ(ex->hop.location, std::optional<std::string>("/echo?from=redirect"));
  EXPECT_EQ(requests_seen(), before + 1);

  struct Case {
    std::string path;
    std::optional<std::string> location;
  };
  for (const auto& c : std::vector<Case>{
           {"/empty-location", ""},
           {"/odd-location", std::nullopt},
           {"/echo", std::nullopt},
       }) {
    SCOPED_TRACE(c.path);
    auto r = run({"GET", raw(c.path), {}, {}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->hop.location, c.location);
  }
  auto odd = run({"GET", raw("/odd-location"), {}, {}});
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->hop.response_headers.at(0), (HeaderPair{"location", ""}));
}

TEST_F(BackchannelTest, AnErrorStatusIsAnExchange) {
  auto ex = run({"POST", raw("/teapot"), {}, {}});
  ASSERT_TRUE(ex.has_value()) << ex.error();
  EXPECT_EQ(ex->response.status, 418);
  EXPECT_EQ(ex->response.content_type, "text/plain");
  EXPECT_EQ(ex->response.body, "short and stout");
}

TEST_F(BackchannelTest, TheBodyIsCutAtOneMebibyteAndDecodedLossily) {
  auto big = run({"GET", raw("/big"), {}, {}});
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ(big->response.body.size(), 1'048'576u);
  EXPECT_TRUE(big->response.body == pattern(1'048'576));

  // The cap falls inside a two-byte character: one U+FFFD ends the text.
  auto split = run({"GET", raw("/utf8-at-cap"), {}, {}});
  ASSERT_TRUE(split.has_value()) << split.error();
  EXPECT_TRUE(split->response.body == std::string(1'048'575, 'a') + "\xEF\xBF\xBD");

  auto binary = run({"GET", raw("/binary"), {}, {}});
  ASSERT_TRUE(binary.has_value()) << binary.error();
  EXPECT_EQ(binary->response.body, std::string("\xEF\xBF\xBD\xEF\xBF\xBD\0\xEF\xBF\xBD(A", 12));
  EXPECT_EQ(binary->response.content_type, "application/octet-stream");
}

TEST_F(BackchannelTest, AnswerHeadersAreRecordedWithoutCookiesAndUnprintableValuesEmpty) {
  auto ex = run({"GET", raw("/headers"), {}, {}});
  ASSERT_TRUE(ex.has_value()) << ex.error();
  EXPECT_EQ(ex->hop.response_headers, (Shown{
                                           {"x-mixed-case", "Value"},
                                           {"x-pad", "padded  value"},
                                           {"x-empty", ""},
                                           {"x-twice", "one"},
                                           {"x-twice", "two"},
                                           {"content-length", "2"},
                                           {"connection", "close"},
                                       }));
  EXPECT_TRUE(ex->hop.cookies_set.empty() && ex->hop.cookies_refused.empty());
  EXPECT_EQ(json::to_compact(ex->hop).find("a=1"), std::string::npos);
  EXPECT_EQ(ex->response.content_type, "");

  auto odd = run({"GET", raw("/odd-content-type"), {}, {}});
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_EQ(odd->response.content_type, "");
  EXPECT_EQ(odd->hop.response_headers.at(0), (HeaderPair{"content-type", ""}));
}

TEST_F(BackchannelTest, SendingFailuresAreFramed) {
  const std::string tls = "https://127.0.0.1:" + std::to_string(port("tls")) + "/token";
  struct Case {
    std::string name;
    std::string method;
    std::string url;
    std::chrono::milliseconds timeout;
    std::string start;
  };
  for (const auto& c : std::vector<Case>{
           {"never answers", "POST", "http://127.0.0.1:" + std::to_string(port("silent")) + "/", 300ms,
            "no answer within 30 seconds (Timeout was reached: "},
           {"nothing listens", "POST", "http://127.0.0.1:" + std::to_string(port("closed")) + "/", 5s,
            "could not connect (Couldn't connect to server: "},
           {"self-signed certificate", "POST", tls, 5s,
            "could not connect (SSL peer certificate or SSH remote key was not OK: "},
           {"body stalls", "GET", raw("/stall"), 500ms, "reading the answer: Timeout was reached: "},
           {"connection dropped in the body", "GET", raw("/cut"), 5s, "reading the answer: Transferred a partial file: "},
       }) {
    SCOPED_TRACE(c.name);
    auto ex = run({c.method, c.url, {filled("Authorization", Fill::basic_auth)}, {plain("a", "1")}},
                  context("never-in-a-text"), "token", 0, HttpClient(c.timeout));
    ASSERT_FALSE(ex.has_value());
    EXPECT_TRUE(ex.error().starts_with(c.start)) << ex.error();
    EXPECT_GT(ex.error().size(), c.start.size() + 1) << ex.error();
    if (c.start.ends_with("(")) {
      EXPECT_TRUE(ex.error().ends_with(")")) << ex.error();
    }
    EXPECT_EQ(ex.error().find("never-in-a-text"), std::string::npos);
  }
}

TEST_F(BackchannelTest, WhatCannotBeSentSafelyIsRefusedBeforeAnythingGoesOut) {
  struct Case {
    std::string name;
    HttpRequest request;
    SendContext ctx;
    std::string want;         // the whole text, when fixed here
    std::string want_inside;  // else a part of the client's chain
  };
  const std::string echo = raw("/echo");
  std::vector<Case> cases;
  cases.push_back({"method with a space", {"PO ST", echo, {}, {plain("a", "1")}}, context(),
                   "\"PO ST\" is not an HTTP method", ""});
  cases.push_back({"empty method", {"", echo, {}, {}}, context(), "\"\" is not an HTTP method", ""});
  cases.push_back({"GET with a trailing space is not GET", {"get ", echo, {}, {}}, context(),
                   "\"get \" is not an HTTP method", ""});
  cases.push_back({"method with a line break", {"POST\r\nX-Injected: 1", echo, {}, {}}, context(),
                   "\"POST\r\nX-Injected: 1\" is not an HTTP method", ""});
  // The URL is looked at before the method.
  cases.push_back({"bad URL and bad method", {"PO ST", "no url", {}, {}}, context(),
                   "\"no url\" is not a URL: relative URL without a base", ""});
  cases.push_back({"GET with a bad URL", {"GET", "/relative", {}, {plain("a", "1")}}, context(),
                   "\"/relative\" is not a URL: relative URL without a base", ""});
  cases.push_back({"header value with a line break",
                   {"POST", echo, {plain("X-Note", "v\r\nX-Injected: 1")}, {}}, context(), "", "CR, LF or NUL"});
  cases.push_back({"header name with a space", {"GET", echo, {plain("X Bad", "v")}, {}}, context(), "",
                   "is not an HTTP token"});
  cases.push_back({"client secret with a line break",
                   {"POST", echo, {filled("Authorization", Fill::basic_auth), filled("X-Secret", Fill::client_secret)},
                    {}},
                   context("hidden\r\nX-Injected: 1"), "", "CR, LF or NUL"});
  const int before = requests_seen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ex = run(c.request, c.ctx);
    ASSERT_FALSE(ex.has_value());
    if (!c.want.empty()) {
      EXPECT_EQ(ex.error(), c.want);
    } else {
      EXPECT_NE(ex.error().find(c.want_inside), std::string::npos) << ex.error();
    }
    EXPECT_EQ(ex.error().find("hidden"), std::string::npos) << ex.error();
  }
  EXPECT_EQ(requests_seen(), before);
}

}  // namespace
}  // namespace kx
