#include "steps/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_http_server.hpp"
#include "node_process.hpp"

namespace kx {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

class HttpClientTest : public test::LocalHttpServerSuite {
 protected:
  // The raw server's counters: "requests" read so far (/count excepted), CONNECT "tunnels" made by
  // the proxy, and the tags of the /big answers written to their end ("big_whole").
  static nlohmann::json stats() {
    auto r = HttpClient().send({"GET", raw("/count"), {}, std::nullopt});
    EXPECT_TRUE(r.has_value());
    // A failed fetch gives an empty object instead of throwing, so the value() calls on it return
    // their fallback of -1, and the EXPECT above has already marked the test as failed.
    return r ? nlohmann::json::parse(r->body) : nlohmann::json::object();
  }
  // Tests take this before and after a send. Since /count is not counted, the difference is
  // exactly the number of requests the send caused: 0 for a refused request, 1 for a redirect that
  // is not followed.
  static int requests_seen() { return stats().value("requests", -1); }

  // Sends to /echo and gives what the server read.
  static nlohmann::json echo(RawRequest req, const std::string& query = "") {
    // The url of the request is overwritten here, so callers leave it empty in their RawRequest.
    req.url = raw("/echo" + query);
    auto r = HttpClient().send(req);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().chain);
    // EXPECT does not end the test, so a failed send must leave before r is dereferenced. The null
    // JSON returned makes the caller's at() throw, which also fails the test.
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200);
    return nlohmann::json::parse(r->body);
  }
};

// The whole list of lines is compared, order included, so a header added by libcurl itself, such
// as its default Accept, would fail the test. Both values of X-Dup must arrive as separate lines,
// and a value that is empty or just blanks still sends its name with nothing after the colon. The
// length 7 is that of "a=1&b=2".
TEST_F(HttpClientTest, SendsExactlyTheNamedHeadersInOrderWithNothingOfCurlsOwnButHostAgentAndLength) {
  RawRequest req{"POST", "", {
                     {"X-One", "1"},
                     {"X-Dup", "a"},
                     {"X-Dup", "b"},
                     {"X-Empty", ""},
                     {"X-Blank", " \t"},
                     {"Authorization", "Basic YTpi"},
                     {"Content-Type", "application/x-www-form-urlencoded"},
                 }, "a=1&b=2"};
  auto got = echo(req);
  EXPECT_EQ(got.at("method"), "POST");
  EXPECT_EQ(got.at("lines").get<Lines>(), (Lines{
                                              host_line(),
                                              "User-Agent: kestrelix/0.1.0",
                                              "X-One: 1",
                                              "X-Dup: a",
                                              "X-Dup: b",
                                              "X-Empty:",
                                              "X-Blank:",
                                              "Authorization: Basic YTpi",
                                              "Content-Type: application/x-www-form-urlencoded",
                                              "Content-Length: 7",
                                          }));
  EXPECT_EQ(got.at("body"), "a=1&b=2");
}

// A header named ACCEPT keeps its capitals on the wire, and no second Accept line appears beside
// it. There is no Content-Length line either, which is how a request without a body differs from
// one with an empty body.
TEST_F(HttpClientTest, GetSendsNoBodyAndANamedAcceptGoesOutAsWritten) {
  auto got = echo({"GET", "", {{"ACCEPT", "text/html"}}, std::nullopt}, "?q=1");
  EXPECT_EQ(got.at("method"), "GET");
  EXPECT_EQ(got.at("target"), "/echo?q=1");
  EXPECT_EQ(got.at("lines").get<Lines>(), (Lines{host_line(), "User-Agent: kestrelix/0.1.0", "ACCEPT: text/html"}));
  EXPECT_EQ(got.at("body_length"), 0);
}

TEST_F(HttpClientTest, EveryMethodButGetCarriesItsBodyEvenAnEmptyOne) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string want_body;
  };
  // An absent body and an empty one look the same on the wire for these methods: both send
  // Content-Length: 0. Unusual names such as PURGE and M-SEARCH go through the same path, and the
  // expected length is worked out from want_body, for example 3 for "x=1".
  for (const auto& c : std::vector<Case>{
           {"POST", std::nullopt, ""},
           {"POST", "", ""},
           {"PUT", "x=1", "x=1"},
           {"DELETE", std::nullopt, ""},
           {"PATCH", "p", "p"},
           {"PURGE", "ext", "ext"},
           {"M-SEARCH", std::nullopt, ""},
           {"get", "lower", "lower"},  // methods are case-sensitive: this is not GET
       }) {
    SCOPED_TRACE(c.method);
    auto got = echo({c.method, "", {}, c.body});
    EXPECT_EQ(got.at("method"), c.method);
    EXPECT_EQ(got.at("body"), c.want_body);
    EXPECT_EQ(got.at("lines").get<Lines>(),
              (Lines{host_line(), "User-Agent: kestrelix/0.1.0",
                     "Content-Length: " + std::to_string(c.want_body.size())}));
  }
}

// An answer to HEAD has no body, so the server reports what it read in the x-echo-body header
// instead. A client that waited for the announced body would run into the 5 s limit and return a
// failure.
TEST_F(HttpClientTest, HeadCarriesItsBodyAndDoesNotWaitForTheBodyItsAnswerAnnounces) {
  auto r = HttpClient(5s).send({"HEAD", raw("/echo"), {}, "h=1"});
  ASSERT_TRUE(r.has_value()) << r.error().chain;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  ASSERT_FALSE(r->headers.empty());
  EXPECT_EQ(r->headers.front(), (std::pair<std::string, std::string>{"x-echo-body", "h=1"}));
}

// libcurl by default puts an "Expect: 100-continue" line on large uploads. At 1,500,000 bytes the
// body is big enough for that, and the exact list of lines shows that none is sent.
TEST_F(HttpClientTest, ALargeBodyGoesOutWholeWithoutExpectContinue) {
  const std::string body(1'500'000, 'z');
  auto got = echo({"POST", "", {{"Content-Type", "text/plain"}}, body});
  EXPECT_EQ(got.at("body_length"), 1'500'000);
  EXPECT_EQ(got.at("lines").get<Lines>(), (Lines{host_line(), "User-Agent: kestrelix/0.1.0",
                                                 "Content-Type: text/plain", "Content-Length: 1500000"}));
}

TEST_F(HttpClientTest, RefusesMethodsAndHeadersThatCouldInjectAndSendsNothing) {
  struct Case {
    RawRequest req;
    SendFailureKind kind;
    std::string in_chain;
  };
  // The length is given because a plain literal would end at the NUL and leave just "a", which is
  // a valid header value.
  const std::string nul_value("a\0b", 3);
  // Each case names the failure kind and a piece of text the chain must hold. Header positions
  // count from 1, so the bad second header is reported as "header 2". Control characters in a name
  // appear escaped, as in \x0D\x0A, while for a bad value just the header's name is given.
  std::vector<Case> cases{
      {{"", "", {}, std::nullopt}, SendFailureKind::invalid_method, "\"\""},
      {{"GE T", "", {}, std::nullopt}, SendFailureKind::invalid_method, "GE T"},
      {{"GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "", {}, std::nullopt}, SendFailureKind::invalid_method,
       "\\x0D\\x0A"},
      {{"POST", "", {{"X-Ok", "1"}, {"X Bad", "v"}}, ""}, SendFailureKind::invalid_header, "header 2"},
      {{"POST", "", {{"X:Colon", "v"}}, ""}, SendFailureKind::invalid_header, "X:Colon"},
      {{"POST", "", {{"", "v"}}, ""}, SendFailureKind::invalid_header, "header 1"},
      {{"POST", "", {{"X-A\r\nX-B", "v"}}, ""}, SendFailureKind::invalid_header, "X-A\\x0D\\x0AX-B"},
      {{"POST", "", {{"X-Token", "secret\r\nX-Injected: 1"}}, ""}, SendFailureKind::invalid_header, "X-Token"},
      {{"GET", "", {{"X-Token", "secret\nX"}}, std::nullopt}, SendFailureKind::invalid_header, "X-Token"},
      {{"GET", "", {{"X-Token", "secret\rX"}}, std::nullopt}, SendFailureKind::invalid_header, "X-Token"},
      {{"GET", "", {{"X-Token", nul_value}}, std::nullopt}, SendFailureKind::invalid_header, "X-Token"},
  };
  const int before = requests_seen();
  for (auto& c : cases) {
    SCOPED_TRACE(c.req.method + " / " + (c.req.headers.empty() ? "" : c.req.headers.back().first));
    c.req.url = raw("/echo");
    auto r = HttpClient().send(c.req);
    // This must be an ASSERT: calling error() on a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().chain.find(c.in_chain), std::string::npos) << r.error().chain;
    // A refused value may be a credential: it is never quoted.
    EXPECT_EQ(r.error().chain.find("secret"), std::string::npos) << r.error().chain;
    // The chain has to stay on a single line even when the refused method or name held line
    // breaks.
    EXPECT_EQ(r.error().chain.find('\r'), std::string::npos);
    EXPECT_EQ(r.error().chain.find('\n'), std::string::npos);
  }
  // The refusal happens before anything reaches the server, so the count has not moved over the
  // whole table.
  EXPECT_EQ(requests_seen(), before);
}

TEST_F(HttpClientTest, ARedirectIsTheAnswerAndIsNotFollowed) {
  const int before = requests_seen();
  auto r = HttpClient().send({"GET", raw("/redirect"), {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().chain;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "moved");
  EXPECT_EQ(r->headers, (Headers{{"location", "/echo?from=redirect"}, {"content-length", "5"}, {"connection", "close"}}));
  // A client that followed the Location would have made the server read a second request, giving
  // before + 2.
  EXPECT_EQ(requests_seen(), before + 1);

  // A Location header with no value must neither turn the answer into a failure nor drop out of
  // the header list.
  auto empty = HttpClient().send({"GET", raw("/empty-location"), {}, std::nullopt});
  ASSERT_TRUE(empty.has_value()) << empty.error().chain;
  EXPECT_EQ(empty->status, 302);
  EXPECT_EQ(empty->headers.at(0), (std::pair<std::string, std::string>{"location", ""}));
}

// A 4xx status comes back as a value with its body. The error side of the result is for exchanges
// that did not complete.
TEST_F(HttpClientTest, AnErrorStatusIsAnAnswer) {
  auto r = HttpClient().send({"POST", raw("/teapot"), {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().chain;
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->body, "short and stout");
}

TEST_F(HttpClientTest, ResponseHeadersComeInArrivalOrderLowerCasedAndTrimmed) {
  auto r = HttpClient().send({"GET", raw("/headers"), {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().chain;
  // Repeated names stay separate entries in their places: the two set-cookie lines are not merged,
  // although another header arrived between them. Trimming affects the ends of a value, so the two
  // spaces inside "padded  value" remain.
  EXPECT_EQ(r->headers, (Headers{
                            {"set-cookie", "a=1; Path=/"},
                            {"x-mixed-case", "Value"},
                            {"set-cookie", "b=2"},
                            {"x-pad", "padded  value"},
                            {"x-empty", ""},
                            {"x-twice", "one"},
                            {"x-twice", "two"},
                            {"content-length", "2"},
                            {"connection", "close"},
                        }));

  // A folded line joins the value before it; trailers after a chunked body are not head lines.
  auto folded = HttpClient().send({"GET", raw("/folded"), {}, std::nullopt});
  ASSERT_TRUE(folded.has_value()) << folded.error().chain;
  EXPECT_EQ(folded->body, "ok");
  // The chunked framing is gone from the body, yet the transfer-encoding header is still reported.
  // X-Trailer shows up as the value of the trailer header but has no entry of its own.
  EXPECT_EQ(folded->headers, (Headers{
                                 {"x-folded", "first second"},
                                 {"transfer-encoding", "chunked"},
                                 {"trailer", "X-Trailer"},
                                 {"connection", "close"},
                             }));
}

TEST_F(HttpClientTest, OnlyTheFinalHeadAfter100ContinueCounts) {
  // The interim 100 head must leave no trace: neither its status nor its headers may mix with
  // those of the final one. The content-length 14 is that of "after continue".
  auto r = HttpClient().send({"GET", raw("/continue"), {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().chain;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "after continue");
  EXPECT_EQ(r->headers, (Headers{{"x-final", "yes"}, {"content-length", "14"}, {"connection", "close"}}));
  // The server waits 20 ms between the two heads; the time covers the whole answer.
  EXPECT_GE(r->ms, 20u);
}

TEST_F(HttpClientTest, BytesComeRawWhateverTheyAre) {
  auto bin = HttpClient().send({"GET", raw("/binary"), {}, std::nullopt});
  ASSERT_TRUE(bin.has_value()) << bin.error().chain;
  // The explicit length 6 keeps the bytes after the NUL in the expected string. The sequence is
  // not valid UTF-8, so a client that converted or checked text would alter or refuse it.
  EXPECT_EQ(bin->body, std::string("\xFF\xFE\x00\xC3\x28\x41", 6));

  auto odd = HttpClient().send({"GET", raw("/odd-content-type"), {}, std::nullopt});
  ASSERT_TRUE(odd.has_value()) << odd.error().chain;
  EXPECT_EQ(odd->headers.at(0), (std::pair<std::string, std::string>{"content-type", "text/plain; charset=caf\xE9"}));
}

// Fills n bytes with the alphabet over and over, so byte 26 is 'a' again. Because neighbouring
// bytes differ, a body that lost or repeated a piece would usually fail the comparison, where a
// run of one character would hide it.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(HttpClientTest, TheBodyIsCappedAtOneMebibyteWithoutError) {
  auto big = HttpClient().send({"GET", raw("/big"), {}, std::nullopt});
  ASSERT_TRUE(big.has_value()) << big.error().chain;
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->body.size(), HttpClient::kBodyCap);
  // The literal pins the value of kBodyCap: the size check above would still hold if the constant
  // changed, this one would not. It also shows that the bytes kept are the first ones.
  EXPECT_EQ(big->body, pattern(1'048'576));
  EXPECT_TRUE(big->capped);

  // A body of exactly the cap is whole, not cut.
  auto exact = HttpClient().send({"GET", raw("/exact"), {}, std::nullopt});
  ASSERT_TRUE(exact.has_value()) << exact.error().chain;
  EXPECT_EQ(exact->body, pattern(1'048'576));
  EXPECT_FALSE(exact->capped);

  // Past the cap nothing more is read: a 64 MiB answer cannot be written to its end.
  auto huge = HttpClient().send({"GET", raw("/big?bytes=67108864&tag=huge"), {}, std::nullopt});
  ASSERT_TRUE(huge.has_value()) << huge.error().chain;
  EXPECT_TRUE(huge->capped);
  EXPECT_EQ(huge->body.size(), HttpClient::kBodyCap);
  // The tag sets this answer apart from the earlier /big one in the counters. 67,108,864 bytes is
  // 64 times the cap, far more than socket buffers usually take in, so the server's write cannot
  // finish once the client stops reading.
  const auto whole = stats().at("big_whole").get<std::vector<std::string>>();
  EXPECT_EQ(std::count(whole.begin(), whole.end(), "huge"), 0);

  auto small = HttpClient().send({"GET", raw("/teapot"), {}, std::nullopt});
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(small->capped);
}

// The kind depends on how far the exchange got and not just on curl's error text. A server that
// never answers and a body that stalls both start with "Timeout was reached", but the first is a
// timeout and the second, coming after the head, is a read failure.
TEST_F(HttpClientTest, FailuresAreToldApart) {
  struct Case {
    std::string name;
    std::string url;
    std::chrono::milliseconds timeout;
    SendFailureKind kind;
    std::string chain_start;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing listens", url("closed", "/"), 5s, SendFailureKind::connect, "Couldn't connect to server: "},
           {"never answers", url("silent", "/"), 300ms, SendFailureKind::timeout, "Timeout was reached: "},
           {"self-signed certificate", "https://127.0.0.1:" + std::to_string(port("tls")) + "/",
            5s, SendFailureKind::connect, "SSL peer certificate or SSH remote key was not OK: "},
           {"plain HTTP to the TLS port", url("tls", "/"), 5s, SendFailureKind::other, ""},
           {"body stalls after the head", raw("/stall"), 500ms, SendFailureKind::read, "Timeout was reached: "},
           {"connection dropped in the body", raw("/cut"), 5s, SendFailureKind::read, "Transferred a partial file: "},
           {"scheme not allowed", "ftp://127.0.0.1:" + std::to_string(port("raw")) + "/",
            5s, SendFailureKind::other, "Unsupported protocol: "},
       }) {
    SCOPED_TRACE(c.name);
    // The two cases that wait for a timeout have short limits of 300 and 500 ms, while the others
    // fail by themselves long before their 5 s.
    auto r = HttpClient(c.timeout).send({"GET", c.url, {}, std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().chain;
    EXPECT_TRUE(r.error().chain.starts_with(c.chain_start)) << r.error().chain;
    // The chain must go on after curl's general text with a detail of its own. Where no start is
    // given, this still demands that the chain is not empty.
    EXPECT_GT(r.error().chain.size(), c.chain_start.size()) << "no detail: " << r.error().chain;
  }
}

// curl keeps a line of the answer's head in 102400 bytes and tells of a longer one only as running
// out of memory: such an answer fails with words that say what is wrong instead. A long line that
// fits is an answer like any other.
TEST_F(HttpClientTest, AHeadLineOverCurlsLimitFailsWithWordsThatSaySo) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    for (const char* query : {"", "?in=status"}) {
      SCOPED_TRACE(query);
      auto r = HttpClient(5s).send({method, raw(std::string("/long-line") + query), {}, std::nullopt});
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, SendFailureKind::other);
      EXPECT_EQ(r.error().chain, "the answer has a header line longer than 102400 bytes");
    }
    auto fits = HttpClient(5s).send({method, raw("/long-line?bytes=100000"), {}, std::nullopt});
    ASSERT_TRUE(fits.has_value()) << fits.error().chain;
    ASSERT_FALSE(fits->headers.empty());
    EXPECT_EQ(fits->headers[0], (std::pair<std::string, std::string>("x-long", std::string(100000 - 10, 'x'))));
    EXPECT_EQ(fits->body, "ok");
  }
}

// A failure of kind connect places the fault in the TLS handshake, which comes before the HTTP
// request with its Authorization header and body.
TEST_F(HttpClientTest, TheCertificateIsCheckedBeforeAnythingIsSent) {
  auto r = HttpClient(5s).send({"POST", "https://127.0.0.1:" + std::to_string(port("tls")) + "/",
                                {{"Authorization", "Bearer not-for-strangers"}}, "secret=1"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SendFailureKind::connect);
  EXPECT_NE(r.error().chain.find("certificate"), std::string::npos) << r.error().chain;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // be good after setenv. If the variable was not set, old_ stays empty.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  // A variable that did not exist before is removed again instead of being left empty, since
  // programs can treat the two differently. The environment belongs to the whole process, so no
  // other thread should be using it while such an object is made or destroyed.
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST_F(HttpClientTest, BehindATunnellingProxyTheCertificateFailureIsStillAFailureToConnect) {
  // The proxy's "200 Connection established" is not the server's answer.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port("proxy"));
  const int before = stats().value("tunnels", -1);
  // Declared outside the block so that the result survives it, while the environment is already
  // restored when the assertions and the second stats() call run.
  std::expected<RawResponse, SendFailure> r;
  {
    ScopedEnv no_proxy("no_proxy", "");
    ScopedEnv no_proxy_upper("NO_PROXY", "");
    ScopedEnv https_proxy("https_proxy", proxy.c_str());
    r = HttpClient(5s).send({"HEAD", "https://127.0.0.1:" + std::to_string(port("tls")) + "/",
                             {}, std::nullopt});
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SendFailureKind::connect) << r.error().chain;
  EXPECT_NE(r.error().chain.find("certificate"), std::string::npos) << r.error().chain;
  // One more tunnel proves that the request went through the proxy. Without this, a direct
  // connection would fail on the same certificate and pass the checks above.
  EXPECT_EQ(stats().value("tunnels", -1), before + 1);
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  auto client = HttpClient::create();
  ASSERT_TRUE(client.has_value()) << client.error();
  // There is one slot per thread, sized before the threads start, so they write without a lock. A
  // send that fails leaves its slot empty, which the comparison after the joins reports.
  std::vector<std::optional<std::string>> bodies(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      // The header and body carry the thread's own number, so an answer that reached the wrong
      // thread would show up as a different "n=" value.
      auto r = client->send({"PUT", raw("/echo"), {{"X-N", std::to_string(i)}}, "n=" + std::to_string(i)});
      if (r) bodies[i] = nlohmann::json::parse(r->body).at("body").get<std::string>();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "n=" + std::to_string(i));
}

TEST(HttpToken, AcceptsTokenCharactersOnly) {
  EXPECT_TRUE(is_http_token("GET"));
  EXPECT_TRUE(is_http_token("!#$%&'*+-.^_`|~09azAZ"));
  // The literal with \x7F is split in two because a hex escape takes in every hex digit that
  // follows, and B is one. The empty string is refused as well.
  for (std::string bad : {"", "A B", "A:B", "A(B", "A\"B", "A/B", "A,B", "A;B", "A=B", "A@B", "A[B", "A{B",
                          "A\x7F" "B", "caf\xC3\xA9", "A\tB"})
    EXPECT_FALSE(is_http_token(bad)) << bad;
  EXPECT_FALSE(is_http_token(std::string("A\0B", 3)));
}

}  // namespace
}  // namespace kx
