// The recorder of browser events: DevTools messages into hops, with the pairing rules, the cookie
// lists and the caught mark; on small hand-made messages and on captures of a real browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "golden.hpp"
#include "mask/mask.hpp"
#include "model/json_io.hpp"
#include "steps/event_recorder.hpp"

namespace kx {
namespace {

using json = nlohmann::json;

// The recorder's start time in milliseconds. A message's stamp is added to it, so one stamped 10
// gives a hop with at 1'798'295'752'010, a sum that does not fit in 32 bits.
constexpr std::uint64_t kStarted = 1'798'295'752'000;

// One message of the page's session "S", stamped ms after the recorder started.
json message(const std::string& method, json params, json ms = 0, json session = "S") {
  // A null ms or session leaves its key out of the message, while any other JSON goes in as it is,
  // so tests can pass a wrong type on purpose.
  json m = {{"method", method}, {"params", std::move(params)}};
  if (!ms.is_null()) m["kestrelix_ms"] = std::move(ms);
  if (!session.is_null()) m["sessionId"] = std::move(session);
  return m;
}

json request(const std::string& id, const std::string& url, json more = json::object()) {
  json params = {{"requestId", id},
                 {"type", "Document"},
                 {"request", {{"url", url}, {"method", "GET"}, {"headers", json::object()}}}};
  params.update(more, true);
  return params;
}

// The messages as the browser step keeps them: their texts.
std::vector<std::string> texts(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const json& event : events) out.push_back(event.dump());
  return out;
}

std::vector<Hop> record(const std::vector<json>& events, bool keep = false, const std::string& catch_url = "") {
  return record_hops(texts(events), "S", catch_url, kStarted, keep);
}

// Whole records, compared in their JSON form so that a difference reads as text.
std::string text(const std::vector<Hop>& hops) { return kx::json::to_pretty(hops); }

// The hop that request() should lead to. Fields not set here keep their defaults, and as whole
// records are compared, a field filled by mistake fails the test too.
Hop front(std::string url, std::int64_t stamp = 0) {
  Hop hop;
  hop.kind = "Document";
  hop.method = "GET";
  hop.url = std::move(url);
  hop.at = static_cast<std::int64_t>(kStarted) + stamp;
  return hop;
}

TEST(Recorder, NoHopsWithoutMessagesOfThePagesSession) {
  EXPECT_TRUE(record({}).empty());
  // Each entry misses by a little. The first four carry a wrong session: another name, no key, a
  // number, and a lower-case "s". The next three are not objects at all. The last two belong to
  // session "S" but have a number as method or none, and have to be passed over without an
  // exception.
  std::vector<json> foreign = {
      message("Network.requestWillBeSent", request("1", "https://a/"), 0, "T"),
      message("Network.requestWillBeSent", request("2", "https://a/"), 0, nullptr),
      message("Network.requestWillBeSent", request("3", "https://a/"), 0, 7),
      message("Network.requestWillBeSent", request("4", "https://a/"), 0, "s"),
      json::array({"Network.requestWillBeSent"}),
      json("Network.requestWillBeSent"),
      json(),
      {{"sessionId", "S"}, {"method", 5}, {"params", request("5", "https://a/")}},
      {{"sessionId", "S"}, {"params", request("6", "https://a/")}},
  };
  EXPECT_TRUE(record(foreign).empty());
}

TEST(Recorder, ARedirectChainBecomesOneHopPerRequestEachEndedByTheNextOnesRedirectResponse) {
  // DevTools reports a redirect inside the next requestWillBeSent, under the same requestId: the
  // message that opens one hop holds the response that ends the one before it.
  auto redirect = [](int status, const std::string& location) {
    return json{{"redirectResponse",
                 {{"status", status}, {"headers", {{"Location", location}, {"Content-Length", "0"}}}}}};
  };
  // Traced through: the message at 20 gives the 302 to the hop opened at 10 and opens the login
  // hop, the one at 30 ends login with 303, and responseReceived ends the last hop. Its own stamp,
  // 40, goes nowhere, as at is the time of the request.
  std::vector<json> events = {
      message("Network.requestWillBeSent", request("1", "https://op/auth"), 10),
      message("Network.requestWillBeSent", request("1", "https://op/login", redirect(302, "/login")), 20),
      message("Network.requestWillBeSent", request("1", "https://rp/cb?code=c", redirect(303, "https://rp/cb?code=c")),
              30),
      message("Network.responseReceived",
              {{"requestId", "1"}, {"response", {{"status", 200}, {"headers", {{"Content-Type", "text/html"}}}}}}, 40),
  };
  Hop auth = front("https://op/auth", 10);
  auth.status = 302;
  auth.location = "/login";
  // Headers come out sorted by name, since a nlohmann::json object keeps its keys in order;
  // Content-Length therefore precedes Location although the message was written the other way
  // round.
  auth.response_headers = {{"Content-Length", "0"}, {"Location", "/login"}};
  Hop login = front("https://op/login", 20);
  login.status = 303;
  login.location = "https://rp/cb?code=c";
  login.response_headers = {{"Content-Length", "0"}, {"Location", "https://rp/cb?code=c"}};
  Hop cb = front("https://rp/cb?code=c", 30);
  cb.status = 200;
  cb.response_headers = {{"Content-Type", "text/html"}};
  // The catch URL has no query, yet the hop's URL with "?code=c" matches it: the query does not
  // count in the comparison.
  cb.caught = true;
  EXPECT_EQ(text(record(events, false, "https://rp/cb")), text({auth, login, cb}));
}

TEST(Recorder, AHopTakesItsFieldsFromTheRequestMessageWithDefaultsForWhatIsMissing) {
  // The header rules in one request: the two cookie headers are left out in whatever case they are
  // written; Authorization is masked even when empty; and a value that is not a text, here 5,
  // becomes an empty one.
  json full = {{"requestId", "1"},
               {"type", "XHR"},
               {"request",
                {{"url", "https://op/login?x=1"},
                 {"method", "POST"},
                 {"postData", "user=alice&password=hunter2&client_secret=cs"},
                 {"headers",
                  {{"Cookie", "sid=abc"},
                   {"SET-COOKIE", "a=1"},
                   {"Authorization", ""},
                   {"X-Number", 5},
                   {"Accept", "text/html"}}}}}};
  // Five messages give five hops, however little they hold. The stamps run 5, none, 2.5, -5 and
  // 2^63: whole numbers that fit a signed 64-bit value are added to the start, and the others
  // leave the hop at the start time itself. 2^63 is one above the largest such value.
  std::vector<json> events = {
      message("Network.requestWillBeSent", full, 5),
      message("Network.requestWillBeSent", {{"requestId", "2"}}, nullptr),
      message("Network.requestWillBeSent", {{"request", {{"url", 5}, {"method", json::array()}}}}, 2.5),
      message("Network.requestWillBeSent", json(), -5),
      message("Network.requestWillBeSent", {{"requestId", 3}, {"type", 3}}, json(std::uint64_t(1) << 63)),
  };
  Hop login;
  login.kind = "XHR";
  login.method = "POST";
  login.url = "https://op/login?x=1";
  // Only fields whose name holds "password" are masked in the body a browser sent.
  login.body = "user=alice&password=•••&client_secret=cs";
  login.caught = true;
  login.at = static_cast<std::int64_t>(kStarted) + 5;
  login.request_headers = {{"Accept", "text/html"}, {"Authorization", "•••"}, {"X-Number", ""}};
  Hop bare;
  bare.kind = "Other";
  bare.at = static_cast<std::int64_t>(kStarted);
  Hop before = bare;
  before.at -= 5;
  EXPECT_EQ(text(record(events, false, "https://op/login")), text({login, bare, bare, before, bare}));
}

TEST(Recorder, StatusIsAWholeNumberFrom0To65535) {
  struct Case {
    json status;
    std::optional<std::uint16_t> want;
  };
  // A status outside the range is dropped, not cut to size: 70000 forced into 16 bits would read
  // as 4464, and -1 as 65535. A float or a text does not count as a whole number, even when it
  // says 200. A status of 0 is kept and differs from none.
  const std::vector<Case> cases = {{200, 200},         {0, 0},           {65535, 65535},         {70000, std::nullopt},
                                   {-1, std::nullopt}, {200.0, std::nullopt}, {"200", std::nullopt}, {json(), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.dump());
    std::vector<json> events = {
        message("Network.requestWillBeSent", request("1", "https://a/")),
        message("Network.responseReceived", {{"requestId", "1"}, {"response", {{"status", c.status}}}}),
    };
    std::vector<Hop> hops = record(events);
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].status, c.want);
  }
}

TEST(Recorder, ResponsesAndFailuresLandOnTheLastHopOfTheirRequestOrNowhere) {
  // The first two messages come before any hop and are lost, unlike ExtraInfo messages, which wait
  // for theirs. Request 1 is then answered twice, and the second answer replaces status and
  // headers, so X-A is gone. Request 9 never has a hop.
  std::vector<json> events = {
      message("Network.responseReceived", {{"requestId", "1"}, {"response", {{"status", 500}}}}),
      message("Network.loadingFailed", {{"requestId", "1"}, {"errorText", "net::ERR_FAILED"}}),
      message("Network.requestWillBeSent", request("1", "https://a/")),
      message("Network.requestWillBeSent", request("2", "https://b/")),
      message("Network.responseReceived",
              {{"requestId", "1"}, {"response", {{"status", 204}, {"headers", {{"X-A", "1"}}}}}}),
      message("Network.responseReceived",
              {{"requestId", "1"}, {"response", {{"status", 200}, {"headers", {{"X-B", "2"}}}}}}),
      message("Network.loadingFailed", {{"requestId", "2"}, {"errorText", "net::ERR_UNSAFE_PORT"}}),
      message("Network.requestWillBeSent", request("3", "https://c/")),
      message("Network.loadingFailed", {{"requestId", "3"}, {"errorText", "net::ERR_ABORTED"}}),
      message("Network.loadingFailed", {{"requestId", "3"}, {"canceled", true}}),
      message("Network.responseReceived", {{"requestId", "9"}, {"response", {{"status", 200}}}}),
      message("Network.loadingFailed", {{"requestId", "9"}, {"errorText", "x"}}),
  };
  Hop a = front("https://a/");
  a.status = 200;
  a.response_headers = {{"X-B", "2"}};
  Hop b = front("https://b/");
  b.error = "net::ERR_UNSAFE_PORT";
  // An aborted or canceled load is no error for the record, so this hop has no error text although
  // two failures arrived for it.
  Hop c = front("https://c/");
  EXPECT_EQ(text(record(events)), text({a, b, c}));
}

// The cookie messages of one request: what was sent, then what the answer set and what was refused.
std::vector<json> cookie_messages() {
  // A cookie counts as sent when blockedReasons is empty or missing, and as not sent otherwise.
  // Reasons that are not texts are skipped, so csrf keeps two of its three; a name that is missing
  // or not a text becomes "?".
  json sent = {
      {"requestId", "1"},
      {"associatedCookies",
       {{{"cookie", {{"name", "sid"}, {"value", "abc"}, {"domain", "op"}, {"path", "/"}}}, {"blockedReasons", json::array()}},
        {{"cookie", {{"name", "csrf"}, {"value", "def"}, {"domain", "op"}, {"path", "/x"}}},
         {"blockedReasons", {"NotOnPath", 3, "SameSiteLax"}}},
        {{"cookie", {{"value", 7}}}},
        {{"cookie", {{"name", 1}}}, {"blockedReasons", {"UserPreferences"}}}}},
  };
  // Several Set-Cookie headers arrive joined into one value by line breaks. Commas could not
  // divide them, as an Expires date holds one. The blank line in the middle counts as a cookie
  // with an empty name, and the line break at the end adds none, so four are set.
  json received = {
      {"requestId", "1"},
      {"headers",
       {{"Set-Cookie", "a=1; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly\r\n\r\n b = 2 ;Max-Age=60;;expires=x; "
                       "SameSite=Lax\r\nflag; Secure\r\n"}}},
      {"blockedCookies",
       {{{"blockedReasons", {"SecureOnly"}}, {"cookieLine", "c=3; Secure; expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
        {{"blockedReasons", json::array()}}}},
  };
  // sent occurs twice for request 1: the first message belongs to its first hop and the second to
  // a second hop that never comes, so no cookie is listed twice.
  return {
      // ExtraInfo may come before the message that makes its hop.
      message("Network.responseReceivedExtraInfo", received),
      message("Network.requestWillBeSentExtraInfo", sent),
      message("Network.requestWillBeSent", request("1", "https://op/")),
      // A second sent-cookie message for a request with one hop, and messages for unknown requests.
      message("Network.requestWillBeSentExtraInfo", sent),
      message("Network.requestWillBeSentExtraInfo", {{"requestId", "9"}, {"associatedCookies", sent["associatedCookies"]}}),
      message("Network.responseReceivedExtraInfo", {{"requestId", "9"}, {"headers", {{"set-cookie", "z=9"}}}}),
  };
}

TEST(Recorder, CookieListsKeepValuesOnlyForSentAndSetCookiesAndOnlyWhenAllowed) {
  // A Cookie is filled in the order name, attributes, refusal reasons, value. nullopt means that
  // no value is recorded, which is not the same as an empty value.
  Cookie sid{"sid", {}, {}, std::nullopt};
  Cookie unnamed{"?", {}, {}, std::nullopt};
  Cookie csrf{"csrf", {}, {"NotOnPath", "SameSiteLax"}, std::nullopt};
  Cookie refused_unnamed{"?", {}, {"UserPreferences"}, std::nullopt};
  Cookie a{"a", {"Path=/", "HttpOnly"}, {}, std::nullopt};
  Cookie empty{"", {}, {}, std::nullopt};
  Cookie b{"b", {"Max-Age=60", "SameSite=Lax"}, {}, std::nullopt};
  Cookie flag{"flag; Secure", {"Secure"}, {}, std::nullopt};
  Cookie c{"c", {"Secure"}, {"SecureOnly"}, std::nullopt};
  Cookie question{"?", {}, {}, std::nullopt};

  Hop hidden = front("https://op/");
  hidden.cookies_sent = {sid, unnamed};
  hidden.cookies_not_sent = {csrf, refused_unnamed};
  hidden.cookies_set = {a, empty, b, flag};
  hidden.cookies_refused = {c, question};
  EXPECT_EQ(text(record(cookie_messages(), false)), text({hidden}));

  // With values allowed, the cookies not sent and refused still show none; only the sent and set
  // lists change. The number 7 and the missing values of the blank line and of flag read as empty
  // text.
  Hop kept = hidden;
  kept.cookies_sent[0].value = "abc";
  kept.cookies_sent[1].value = "";
  kept.cookies_set[0].value = "1";
  kept.cookies_set[1].value = "";
  kept.cookies_set[2].value = "2";
  kept.cookies_set[3].value = "";
  EXPECT_EQ(text(record(cookie_messages(), true)), text({kept}));
}

TEST(Recorder, ExtraInfoMessagesPairWithTheHopAtTheSamePlaceInTheRedirectChain) {
  auto sent = [](const std::string& name) {
    return message("Network.requestWillBeSentExtraInfo",
                   {{"requestId", "1"}, {"associatedCookies", {{{"cookie", {{"name", name}, {"value", "v"}}}}}}});
  };
  auto set = [](const std::string& line) {
    return message("Network.responseReceivedExtraInfo", {{"requestId", "1"}, {"headers", {{"set-cookie", line}}}});
  };
  json redirect = {{"redirectResponse", {{"status", 302}, {"headers", json::object()}}}};
  // Sent and set cookies are counted apart, each kind by its own order of arrival: "first" and x
  // go to hop 0, "second" and y to hop 1, even though y comes before "second". "third" would need
  // a hop 2 and is dropped.
  std::vector<json> events = {
      message("Network.requestWillBeSent", request("1", "https://op/1")), sent("first"), set("x=1"),
      message("Network.requestWillBeSent", request("1", "https://op/2", redirect)), set("y=2"), sent("second"),
      sent("third"),
  };
  std::vector<Hop> hops = record(events);
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].cookies_sent, (std::vector<Cookie>{{"first", {}, {}, std::nullopt}}));
  EXPECT_EQ(hops[0].cookies_set, (std::vector<Cookie>{{"x", {}, {}, std::nullopt}}));
  EXPECT_EQ(hops[1].cookies_sent, (std::vector<Cookie>{{"second", {}, {}, std::nullopt}}));
  EXPECT_EQ(hops[1].cookies_set, (std::vector<Cookie>{{"y", {}, {}, std::nullopt}}));
}

TEST(Recorder, HeaderValueTakesTheFirstNameInKeyOrderIgnoringCase) {
  // Keys are ordered by byte, with capitals before small letters, so "Location" is met before
  // "location" and gives /a. Likewise "X-Number" with the number 5 is met first, and the text "5"
  // behind it is not reached.
  json headers = {{"Location", "/a"}, {"location", "/b"}, {"X-Number", 5}, {"x-number", "5"}};
  EXPECT_EQ(header_value(headers, "LOCATION"), std::optional<std::string>("/a"));
  // A value that is not a text ends the search.
  EXPECT_EQ(header_value(headers, "x-number"), std::nullopt);
  EXPECT_EQ(header_value(headers, "missing"), std::nullopt);
  EXPECT_EQ(header_value(json::array({"Location", "/a"}), "location"), std::nullopt);
  EXPECT_EQ(header_value(json(), "location"), std::nullopt);
}

TEST(Recorder, CookieLinesGiveNameValueAndAttributesWithoutExpires) {
  struct Case {
    std::string line;
    Cookie cookie;
  };
  // The name ends at the first "=", so sid=a=b has the value a=b. Without an "=" the whole line is
  // the name, which is why "flag; Secure" has Secure in its name and again as an attribute.
  // Attributes that begin with "expires" in any case are dropped, expiresNot too, and empty ones
  // are skipped. Trimming takes Unicode spaces as well: a no-break space and an ideographic space
  // surround one of the lines.
  const std::vector<Case> cases = {
      {"sid=abc", {"sid", {}, {}, "abc"}},
      {" sid = a b ; Path=/ ;HttpOnly", {"sid", {"Path=/", "HttpOnly"}, {}, "a b"}},
      {"sid=a=b; Domain=op", {"sid", {"Domain=op"}, {}, "a=b"}},
      {"sid=; EXPIRES=x; expiresNot=1; Max-Age=0", {"sid", {"Max-Age=0"}, {}, ""}},
      {"=v", {"", {}, {}, "v"}},
      {"flag", {"flag", {}, {}, ""}},
      {"flag; Secure", {"flag; Secure", {"Secure"}, {}, ""}},
      {"a=1;;  ;b", {"a", {"b"}, {}, "1"}},
      {"\xC2\xA0name=value\xE3\x80\x80", {"name", {}, {}, "value"}},
      {"", {"", {}, {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_cookie_line(c.line, true), c.cookie);
    Cookie hidden = c.cookie;
    hidden.value.reset();
    EXPECT_EQ(parse_cookie_line(c.line, false), hidden);
  }
}

// ---- Captures of a real browser ----

struct Capture {
  std::vector<json> events;
  std::string session_id, catch_url, caught;
};

Capture capture(const std::string& name) {
  json file = json::parse(test::read_fixture("fixtures/devtools/" + name));
  Capture c;
  for (const json& event : file["events"]) c.events.push_back(event);
  c.session_id = file["session_id"];
  c.catch_url = file["catch_url"];
  c.caught = file["caught"];
  return c;
}

// As the browser step keeps them when cookie values may not be kept.
std::vector<json> masked(const std::vector<json>& events) {
  std::vector<json> out;
  for (const json& event : events) out.push_back(mask_cdp_event(event));
  return out;
}

TEST(Recorder, ARealSignInThroughTheLoginFormGivesTheHopsAUserWouldSee) {
  Capture c = capture("sign_in_form.json");
  std::vector<Hop> hops = record_hops(texts(masked(c.events)), c.session_id, c.catch_url, kStarted, false);
  // to_pretty ends without a line break, while the golden file ends with one.
  EXPECT_EQ(kx::json::to_pretty(hops) + "\n", test::read_fixture("golden/sign_in_form.hops.json"));

  // The same events unmasked, with cookie values allowed: only the values of sent and set cookies differ.
  std::vector<Hop> kept = record_hops(texts(c.events), c.session_id, c.catch_url, kStarted, true);
  ASSERT_EQ(kept.size(), hops.size());
  std::size_t values = 0;
  // The loop checks the values and then clears them in place, so that text(kept) can be compared
  // with the masked record afterwards.
  for (Hop& hop : kept) {
    for (auto* list : {&hop.cookies_not_sent, &hop.cookies_refused})
      for (const Cookie& cookie : *list) EXPECT_FALSE(cookie.value) << cookie.name;
    for (auto* list : {&hop.cookies_sent, &hop.cookies_set})
      for (Cookie& cookie : *list) {
        EXPECT_TRUE(cookie.value) << cookie.name;
        values += cookie.value.has_value();
        cookie.value.reset();
      }
  }
  // The checks in the loops would also pass on empty lists; a minimum of 8 values proves that
  // there were cookies to check.
  EXPECT_GE(values, 8u);
  EXPECT_EQ(text(kept), text(hops));
  // The events are recorded anew because the loop has cleared the values in kept.
  EXPECT_EQ(record_hops(texts(c.events), c.session_id, c.catch_url, kStarted, true).at(3).cookies_set.at(5),
            (Cookie{"_session.legacy.sig", {"path=/", "httponly"}, {}, "FKjcIDyWEFUt2ulLlT1oS_Y7YVY"}));
}

TEST(Recorder, RealCapturesMarkExactlyTheCaughtRedirect) {
  for (const char* name : {"sign_in_form.json", "sign_in_multipart.json", "sign_in_no_path.json", "log_out.json"}) {
    SCOPED_TRACE(name);
    Capture c = capture(name);
    std::vector<Hop> hops = record_hops(texts(masked(c.events)), c.session_id, c.catch_url, kStarted, false);
    // All marked hops are collected, so a second mark or none fails the test as well as a wrong
    // one.
    std::vector<std::string> caught;
    for (const Hop& hop : hops)
      if (hop.caught) caught.push_back(hop.url);
    EXPECT_EQ(caught, std::vector<std::string>{c.caught});
    // Another session's view of the same events is empty.
    EXPECT_TRUE(record_hops(texts(c.events), c.session_id + "x", c.catch_url, kStarted, false).empty());
  }
}

TEST(Recorder, AMultipartLoginOfARealBrowserIsRecordedWithItsPasswordMasked) {
  Capture c = capture("sign_in_multipart.json");
  std::vector<Hop> hops = record_hops(texts(masked(c.events)), c.session_id, c.catch_url, kStarted, false);
  std::vector<std::string> bodies;
  for (const Hop& hop : hops)
    if (hop.body) bodies.push_back(*hop.body);
  // The body is compared byte for byte: boundaries, line breaks and the username have to survive,
  // and only the content of the password part is replaced. One entry in the list also means that
  // no other hop has a body.
  EXPECT_EQ(bodies, std::vector<std::string>{
                        "------WebKitFormBoundaryorlM2Ktbp0EJAIsC\r\nContent-Disposition: form-data; "
                        "name=\"username\"\r\n\r\nkx-test-user\r\n------WebKitFormBoundaryorlM2Ktbp0EJAIsC\r\n"
                        "Content-Disposition: form-data; name=\"password\"\r\n\r\n•••\r\n"
                        "------WebKitFormBoundaryorlM2Ktbp0EJAIsC--\r\n"});
}

}  // namespace
}  // namespace kx
