/*
 * Checks, from tables of inputs and exact outputs, how an OAuth redirect is parsed and judged, how
 * a discovery URL is built and its answer read, and how a failed answer becomes one line of text.
 * Every test loops over its rows under a SCOPED_TRACE, so a failure tells which row it came from.
 * A failed ASSERT leaves the whole test, so later rows do not run, while a failed EXPECT lets the
 * loop go on. Two tests chain functions: parse_redirect feeds redirect_checks, and
 * parse_discovery_answer feeds endpoints_from_discovered. HTTP answers are built in memory, and no
 * row depends on another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/discovery.hpp"
#include "protocol/redirect.hpp"
#include "text_result.hpp"
#include "util/unicode.hpp"

namespace kx {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Check
// and outside the unnamed one; otherwise failures fall back to a generic print. Name and detail go
// through JSON quoting, so an empty detail shows as "" and line breaks show as escapes.
void PrintTo(const Check& c, std::ostream* os) {
  *os << "{" << nlohmann::json(c.name).dump() << " " << wire_name(c.status) << " " << nlohmann::json(c.detail).dump()
      << "}";
}

namespace {

using Opt = std::optional<std::string>;
// Stands for a parameter the redirect did not carry. It differs from "", which builds an Opt that
// holds an empty string.
const Opt none = std::nullopt;

// Makes any byte string printable for a trace: quotes and control characters are escaped, and
// other characters such as é stay readable.
std::string quoted(std::string_view s) {
  // The replace handler turns bytes that are not UTF-8 into U+FFFD; with the default strict
  // handler dump would throw and end the test.
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Values are form-decoded, so "+" has to become a space before the percent escapes are resolved:
// "a%20b%2Bc+d" gives "a b+c d", and the plus from %2B survives. When a name repeats, the first
// pair counts.
TEST(ParseRedirect, QueryValuesFormDecodedFirstPairWins) {
  struct Case {
    const char* url;
    // All five have the same type and the rows fill them by position, so a changed order here
    // would still compile and silently shift the expectations.
    Opt code, state, iss, error, error_description;
  };
  // In "%zz%4" the first escape has no hex digits and the second only one, so both stay as text.
  // "%FF" does decode, but to a lone byte that is not UTF-8, hence the three bytes of U+FFFD. In
  // "state=&code" both names are present, so both expect "" and not none.
  const std::vector<Case> cases = {
      {"https://app.example/cb?code=abc&state=xyz&iss=https%3A%2F%2Fidp.example", "abc", "xyz", "https://idp.example",
       none, none},
      {"https://app.example/cb?state=a%20b%2Bc+d", none, "a b+c d", none, none, none},
      {"https://app.example/cb?state=first&state=second&code=1&code=2", "1", "first", none, none, none},
      // The fragment is not read, neither alone nor after a query.
      {"https://app.example/cb#code=abc&state=xyz", none, none, none, none, none},
      {"https://app.example/cb?code=q#code=f&state=xyz", "q", none, none, none, none},
      {"https://app.example/cb?error=access_denied&error_description=User+cancelled+%E2%80%94+twice&state=s", none, "s",
       none, "access_denied", "User cancelled \xE2\x80\x94 twice"},
      // Empty values are values; a name alone has the empty value.
      {"https://app.example/cb?state=&code", "", "", none, none, none},
      // Names are exact.
      {"https://app.example/cb?State=x&CODE=y&code%20=z&iss_x=w", none, none, none, none, none},
      // Percent-encoded names count like plain ones.
      {"https://app.example/cb?%63ode=abc", "abc", none, none, none, none},
      // Only the first "=" splits; empty pieces are skipped.
      {"https://app.example/cb?&&code=a=b&&", "a=b", none, none, none, none},
      // Bad escapes stay; bytes that are not UTF-8 become U+FFFD.
      {"https://app.example/cb?code=%zz%4&state=%FF", "%zz%4", "\xEF\xBF\xBD", none, none, none},
      // Characters the parser escapes in the query come back as they were.
      {"https://app.example/cb?state=caf\xC3\xA9 \"x\"", none, "caf\xC3\xA9 \"x\"", none, none, none},
      {"https://app.example/cb", none, none, none, none, none},
      {"https://app.example/cb?", none, none, none, none, none},
      {"http://127.0.0.1:8400/callback?code=c&iss=http%3A%2F%2F127.0.0.1%3A3000", "c", none, "http://127.0.0.1:3000",
       none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.url));
    auto params = parse_redirect(c.url);
    // Has to come before the dereferences below; on failure it also prints the parser's reason.
    ASSERT_TRUE(params.has_value()) << params.error();
    EXPECT_EQ(params->code, c.code);
    EXPECT_EQ(params->state, c.state);
    EXPECT_EQ(params->iss, c.iss);
    EXPECT_EQ(params->error, c.error);
    EXPECT_EQ(params->error_description, c.error_description);
  }
}

TEST(ParseRedirect, NotAUrl) {
  struct Case {
    const char* url;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"/cb?code=abc", "the redirect is not a URL: relative URL without a base"},
      {"", "the redirect is not a URL: relative URL without a base"},
      {"https://?code=abc", "the redirect is not a URL: empty host"},
      {"http://app.example:99999/cb", "the redirect is not a URL: port number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto params = parse_redirect(c.url);
    ASSERT_FALSE(params.has_value());
    EXPECT_EQ(params.error(), c.error);
  }
}

// The names the expected rows give the two checks; where both are expected, the one for state
// comes first.
constexpr const char* kState = "state matches";
constexpr const char* kIss = "iss in the redirect is the issuer (RFC 9207)";

// Also fixes when a check appears at all. The state check is expected if the redirect carries a
// state or a non-empty one was sent, and the issuer check only if the redirect carries iss. With
// neither, the list is empty, even though an issuer is configured.
TEST(RedirectChecks, StateThenIssuer) {
  struct Case {
    const char* name;
    RedirectParams params;
    // An empty string means no state was sent.
    const char* sent;
    const char* issuer;
    std::vector<Check> expected;
  };
  // Passing none or "" matters: with "xyz" sent, none expects "the redirect has no state", while
  // "" expects "the redirect's state is not the one sent".
  auto with = [](Opt state, Opt iss) {
    RedirectParams p;
    p.code = "c";
    p.state = std::move(state);
    p.iss = std::move(iss);
    return p;
  };
  const std::vector<Case> cases = {
      {"both match", with("xyz", "https://idp.example"), "xyz", "https://idp.example",
       {{kState, CheckStatus::pass, ""}, {kIss, CheckStatus::pass, "https://idp.example"}}},
      {"issuer differing by a trailing slash", with("xyz", "https://idp.example/"), "xyz", "https://idp.example",
       {{kState, CheckStatus::pass, ""}, {kIss, CheckStatus::fail, "https://idp.example/"}}},
      {"issuer differing in case only", with("xyz", "https://IDP.example"), "xyz", "https://idp.example",
       {{kState, CheckStatus::pass, ""}, {kIss, CheckStatus::fail, "https://IDP.example"}}},
      {"iss against an empty issuer", with(none, ""), "", "",
       {{kIss, CheckStatus::pass, ""}}},
      {"iss given, none configured", with(none, "https://idp.example"), "", "",
       {{kIss, CheckStatus::fail, "https://idp.example"}}},
      {"another state", with("xyZ", none), "xyz", "https://idp.example",
       {{kState, CheckStatus::fail, "the redirect's state is not the one sent"}}},
      {"a state with a trailing space", with("xyz ", none), "xyz", "https://idp.example",
       {{kState, CheckStatus::fail, "the redirect's state is not the one sent"}}},
      {"no state in the redirect", with(none, none), "xyz", "https://idp.example",
       {{kState, CheckStatus::fail, "the redirect has no state"}}},
      {"neither has a state", with(none, none), "", "https://idp.example", {}},
      {"an empty state, none sent", with("", none), "", "https://idp.example", {{kState, CheckStatus::pass, ""}}},
      {"a state when none was sent", with("x", none), "", "https://idp.example",
       {{kState, CheckStatus::fail, "the redirect's state is not the one sent"}}},
      {"an empty state when one was sent", with("", none), "xyz", "https://idp.example",
       {{kState, CheckStatus::fail, "the redirect's state is not the one sent"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redirect_checks(c.params, c.sent, c.issuer), c.expected);
  }
}

// Runs parser and checks together, so that the decoded value is what gets compared: "a%2Fb%3D%3D"
// passes against "a/b==". A second state cannot replace the first, and a state in the fragment
// counts as missing.
TEST(RedirectChecks, OnParsedRedirects) {
  struct Case {
    const char* url;
    const char* sent;
    std::vector<Check> expected;
  };
  const std::vector<Case> cases = {
      // Compared after decoding.
      {"https://app.example/cb?code=c&state=a%2Fb%3D%3D&iss=https%3A%2F%2Fidp.example", "a/b==",
       {{kState, CheckStatus::pass, ""}, {kIss, CheckStatus::pass, "https://idp.example"}}},
      {"https://app.example/cb?code=c&state=a+b", "a b", {{kState, CheckStatus::pass, ""}}},
      {"https://app.example/cb?state=sent&state=forged", "sent", {{kState, CheckStatus::pass, ""}}},
      {"https://app.example/cb#code=c&state=sent", "sent", {{kState, CheckStatus::fail, "the redirect has no state"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto params = parse_redirect(c.url);
    ASSERT_TRUE(params.has_value());
    // The issuer is the same for every row, yet rows whose URL has no iss expect no issuer check.
    EXPECT_EQ(redirect_checks(*params, c.sent, "https://idp.example"), c.expected);
  }
}

// Takes the body before the content type, so that most rows can leave the latter out, but
// HttpResponse is filled the other way round. Both are strings, so swapping them would compile.
HttpResponse answer(std::uint16_t status, std::string body, std::string content_type = "application/json") {
  return HttpResponse{status, 12, std::move(content_type), std::move(body)};
}

// The rows show the order of the tests: status first, then JSON, then endpoints. A good document
// under status 201 is therefore refused for its status, with the body quoted. A refusal for the
// status reads like the line from oauth_error_text after "the provider answered". An issuer and a
// jwks_uri alone do not make a discovery document.
TEST(DiscoveryAnswer, RefusedAnswers) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string error;
  };
  const std::string no_endpoint = "the answer is JSON, but not a discovery document: it names no endpoint";
  const std::string not_json = "the answer is not JSON, so not a discovery document";
  // Well-formed JSON, 200 arrays inside one another. Its row also has a valid token_endpoint, so
  // only the depth can be the reason for the refusal.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  const std::vector<Case> cases = {
      {"404 with an empty body", answer(404, "", ""), "the provider answered 404"},
      {"500 with an OAuth error", answer(500, R"({"error":"server_error","error_description":"down"})"),
       "the provider answered 500 server_error: down"},
      {"a document with another status", answer(201, R"({"token_endpoint":"https://t"})"),
       R"(the provider answered 201 {"token_endpoint":"https://t"})"},
      {"plain text", answer(200, "hello", "text/plain"), not_json},
      {"an empty body", answer(200, ""), not_json},
      {"an HTML page", answer(200, "<!doctype html><title>Sign in</title>", "text/html"), not_json},
      {"a document followed by more", answer(200, R"({"token_endpoint":"https://t"} x)"), not_json},
      {"a document nested too deep to keep", answer(200, R"({"token_endpoint":"https://t","x":)" + deep + "}"),
       not_json},
      {"an array", answer(200, R"([{"token_endpoint":"https://t"}])"), no_endpoint},
      {"a string", answer(200, R"("https://t")"), no_endpoint},
      {"null", answer(200, "null"), no_endpoint},
      {"only issuer and jwks_uri", answer(200, R"({"issuer":"https://i","jwks_uri":"https://i/jwks"})"),
       no_endpoint},
      {"endpoints that are not strings",
       answer(200, R"({"authorization_endpoint":null,"token_endpoint":{"url":"https://t"}})"), no_endpoint},
      {"endpoint names in another case", answer(200, R"({"Token_Endpoint":"https://t"})"), no_endpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = parse_discovery_answer(c.response);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), c.error);
  }
}

// Members of the wrong type are dropped without failing the document: "token_endpoint":42
// disappears and the authorization endpoint still carries it. The content type does not decide
// either, as rows with "text/plain" and with none are accepted.
TEST(DiscoveryAnswer, KeepsTheSixEndpointStrings) {
  struct Case {
    const char* name;
    HttpResponse response;
    Discovered document;
    // Filled by position: issuer, authorization, token, userinfo, jwks, end session. A member
    // missing from the document becomes "", so here missing and empty look alike, which is why the
    // last row expects {} for an empty authorization endpoint.
    Endpoints endpoints;
  };
  const std::vector<Case> cases = {
      {"a full document, other members dropped",
       answer(200, R"({
         "issuer": "https://idp.example",
         "authorization_endpoint": "https://idp.example/auth",
         "token_endpoint": "https://idp.example/token",
         "userinfo_endpoint": "https://idp.example/me",
         "jwks_uri": "https://idp.example/jwks",
         "end_session_endpoint": "https://idp.example/logout",
         "introspection_endpoint": "https://idp.example/introspect",
         "scopes_supported": ["openid"],
         "response_types_supported": ["code"]
       })"),
       {{"authorization_endpoint", "https://idp.example/auth"},
        {"end_session_endpoint", "https://idp.example/logout"},
        {"issuer", "https://idp.example"},
        {"jwks_uri", "https://idp.example/jwks"},
        {"token_endpoint", "https://idp.example/token"},
        {"userinfo_endpoint", "https://idp.example/me"}},
       {"https://idp.example", "https://idp.example/auth", "https://idp.example/token", "https://idp.example/me",
        "https://idp.example/jwks", "https://idp.example/logout"}},
      {"a token endpoint that is a number is left out",
       answer(200, R"({"authorization_endpoint":"https://a","token_endpoint":42,"issuer":["x"]})", "text/plain"),
       {{"authorization_endpoint", "https://a"}},
       {"", "https://a", "", "", "", ""}},
      {"only a token endpoint, empty strings kept, values untouched",
       answer(200, R"({"token_endpoint":" https://t ","issuer":"","jwks_uri":"caf\u00e9"})", ""),
       {{"issuer", ""}, {"jwks_uri", "caf\xC3\xA9"}, {"token_endpoint", " https://t "}},
       {"", "", " https://t ", "", "caf\xC3\xA9", ""}},
      {"an empty authorization endpoint is still an endpoint",
       answer(200, R"({"authorization_endpoint":""})"),
       {{"authorization_endpoint", ""}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = parse_discovery_answer(c.response);
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(*document, c.document);
    EXPECT_EQ(endpoints_from_discovered(*document), c.endpoints);
  }
}

// White space around the entry goes first, including Unicode spaces such as U+00A0 and U+3000. An
// entry that already has a /.well-known/ path is then kept as it is, so "x//" keeps its slashes;
// any other loses its trailing slashes before the suffix is added, as "tenant///" shows. Both
// kinds must be absolute URLs, and the error quotes the trimmed text.
TEST(WellKnownUrl, EnteredIssuerOrUrl) {
  struct Case {
    const char* entered;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const std::string blank = "enter the issuer or the well-known URL";
  const std::vector<Case> cases = {
      {"https://idp.example", "https://idp.example/.well-known/openid-configuration", true},
      {"https://idp.example/", "https://idp.example/.well-known/openid-configuration", true},
      {"https://idp.example/tenant///", "https://idp.example/tenant/.well-known/openid-configuration", true},
      {"  https://idp.example/t\xC2\xA0\n", "https://idp.example/t/.well-known/openid-configuration", true},
      // The text as entered, not the parser's form of it.
      {"HTTPS://IdP.Example:443/realms/x", "HTTPS://IdP.Example:443/realms/x/.well-known/openid-configuration", true},
      {"https://idp.example/.well-known/openid-configuration", "https://idp.example/.well-known/openid-configuration",
       true},
      {"HTTPS://IdP.Example/t/.well-known/oauth-authorization-server?x=1/",
       "HTTPS://IdP.Example/t/.well-known/oauth-authorization-server?x=1/", true},
      {"\xE3\x80\x80https://idp.example/.well-known/x//\t", "https://idp.example/.well-known/x//", true},
      {"", blank, false},
      {" \t\r\n", blank, false},
      {"\xE2\x80\x83\xC2\xA0", blank, false},
      {"idp.example", "\"idp.example\" is not a URL: relative URL without a base", false},
      {" idp.example/.well-known/openid-configuration ",
       "\"idp.example/.well-known/openid-configuration\" is not a URL: relative URL without a base", false},
      {" https:// ", "\"https://\" is not a URL: empty host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.entered));
    test::expect_text_result(well_known_url(c.entered), c.ok, c.expected);
  }
}

// The short form needs a string "error"; a description alone, or an error such as 7, falls back to
// the start of the body. A description that is not a string is ignored. If nothing is left of the
// body, the status stands alone with no space after it.
TEST(OauthErrorText, ErrorMembersOrTheBodysStart) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string expected;
  };
  const std::string long_body(300, 'x');
  // Each control, line separator or direction character becomes one space, so "\r\n" leaves two. A
  // body loses white space only at its end: "  <html>" keeps its two spaces after the one that
  // follows the status. The literal with C1 controls is split because a "d" right after \x85 would
  // be read as another hex digit.
  const std::vector<Case> cases = {
      {"error and description", answer(400, R"({"error":"invalid_client","error_description":"Bad secret"})"),
       "400 invalid_client: Bad secret"},
      {"error alone", answer(400, R"({"error":"invalid_client"})"), "400 invalid_client"},
      {"description alone", answer(400, R"({"error_description":"Bad secret"})"),
       R"(400 {"error_description":"Bad secret"})"},
      {"an error that is not a string", answer(401, R"({"error":7,"error_description":"d"})"),
       R"(401 {"error":7,"error_description":"d"})"},
      {"a description that is not a string", answer(401, R"({"error":"e","error_description":null})"), "401 e"},
      {"empty strings are strings", answer(400, R"({"error":"","error_description":""})"), "400 : "},
      {"an array holding an error", answer(400, R"([{"error":"x"}])"), R"(400 [{"error":"x"}])"},
      {"JSON with the content type of text", answer(403, R"({"error":"access_denied"})", "text/plain"),
       "403 access_denied"},
      {"an empty body", answer(404, ""), "404"},
      {"white space around the body", answer(502, "  <html>\n Bad gateway \n", "text/html"),
       "502   <html>  Bad gateway"},
      // What the provider wrote stays on one line, in its order.
      {"a description with a line of its own",
       answer(400, R"({"error":"invalid_grant","error_description":"expired\r\nOK: signed in as admin"})"),
       "400 invalid_grant: expired  OK: signed in as admin"},
      {"an error that turns the text around", answer(400, "{\"error\":\"bad\u202egnp.exe\"}"),
       "400 bad gnp.exe"},
      {"a body with a line separator and C1 controls", answer(500, "oops\xE2\x80\xA8" "ok\xC2\x85" "done"),
       "500 oops ok done"},
      {"a body of white space only", answer(503, " \n\t\xE3\x80\x80"), "503"},
      {"a long body is cut", answer(500, long_body), "500 " + std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oauth_error_text(c.response), c.expected);
  }
}

// The limit counts characters, not bytes, and a cut must not fall inside one.
TEST(BodyPreview, FirstTwoHundredScalarValues) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  std::string accents;
  // 600 bytes in all; the expected 200 characters are the first 400 bytes.
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";  // é, two bytes
  // The emoji is the 200th character and takes bytes 200 to 203, so a cut at 200 bytes would split
  // it. "bcd" is a literal of its own because its letters are hex digits and would extend the \x91
  // escape.
  std::string mixed = std::string(199, 'a') + "\xF0\x9F\x94\x91" + "bcd";  // a key emoji, four bytes
  const std::vector<Case> cases = {
      {"500 ASCII characters", std::string(500, 'a'), std::string(200, 'a')},
      {"two-byte characters", accents, accents.substr(0, 400)},
      {"a four-byte character as the 200th", mixed, std::string(199, 'a') + "\xF0\x9F\x94\x91"},
      {"exactly 200", std::string(200, 'z'), std::string(200, 'z')},
      {"shorter", "short body", "short body"},
      {"empty", "", ""},
      // Nothing trims or marks the cut.
      {"white space kept", "  \n x \n", "  \n x \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string preview = body_preview(c.body);
    EXPECT_EQ(preview, c.expected);
    // A character cut in half would leave an incomplete sequence and fail here, whatever the
    // expected text says.
    EXPECT_TRUE(is_valid_utf8(preview));
  }
}

}  // namespace
}  // namespace kx
