#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "golden.hpp"
#include "sample_runs.hpp"
#include "mask/mask.hpp"
#include "util/base64.hpp"

namespace kx {
namespace {

using nlohmann::json;

struct TextCase {
  std::string input;
  std::string expected;
};

template <typename F>
void expect_table(const std::vector<TextCase>& cases, F&& f) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    EXPECT_EQ(f(c.input), c.expected);
  }
}

TEST(Mask, MaskTextIsThreeBulletsInNineBytes) {
  EXPECT_EQ(kMask, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  EXPECT_EQ(kMask.size(), 9u);
  EXPECT_EQ(std::string(kMask), "•••");
}

TEST(Mask, SecretNamesAreNineExactNamesIgnoringAsciiCase) {
  for (const char* name : {"password", "id_token", "assertion", "access_token", "client_secret", "refresh_token",
                           "authorization", "id_token_hint", "client_assertion", "Authorization", "CLIENT_SECRET",
                           "Id_Token_Hint"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  for (const char* name : {"", "code", "code_verifier", "state", "nonce", "cookie", "client-secret", "token",
                           "new_password", "passwords", " password", "password ", "access_tokens",
                           // Only ASCII capitals are lowered: a dotless capital I with a dot is not "i".
                           "\xC4\xB0" "d_token"})
    EXPECT_FALSE(is_secret_name(name)) << name;
}

TEST(Mask, PairsAfterSeparatorsAreMaskedAndTheLeadingTextIsNot) {
  expect_table(
      {
          {"", ""},
          {"no equals sign at all?&#", "no equals sign at all?&#"},
          {"password=hunter2", "password=hunter2"},
          {"?password=", "?password="},
          {"https://rp/cb?code=abc&id_token=eyJ.x.y#state=s1", "https://rp/cb?code=abc&id_token=•••#state=s1"},
          {"GET /cb?id_token=abc HTTP/1.1 and more", "GET /cb?id_token=••• HTTP/1.1 and more"},
          {R"({"u":"https://x/?access_token=abc","v":1})", R"({"u":"https://x/?access_token=•••","v":1})"},
          {"?Client_Secret=s&&#", "?Client_Secret=•••&&#"},
          {"?code=abc&state=xyz", "?code=abc&state=xyz"},
          {"x=1?password&y=2", "x=1?password&y=2"},
          {"?id_token=a=b&c=d", "?id_token=•••&c=d"},
          {"?password=a\n&password=b", "?password=•••\n&password=•••"},
          // A line feed ends the pair; what follows has no separator of its own.
          {"?x=1\nid_token=abc", "?x=1\nid_token=abc"},
          // "?" does not end a pair, so the second one hides inside the first pair's value.
          {"?x=1?id_token=abc", "?x=1?id_token=abc"},
          {"#access_token=tok&token_type=Bearer", "#access_token=•••&token_type=Bearer"},
          {"?=abc&password=\xFF\xFE", "?=abc&password=•••"},
      },
      mask_pairs);
}

TEST(Mask, CookieValuesAreMaskedWhateverTheName) {
  expect_table(
      {
          {"sid=abc", "sid=•••"},
          {"sid=abc; Path=/; HttpOnly", "sid=•••; Path=/; HttpOnly"},
          {"sid=; Path=/", "sid=; Path=/"},
          {"sid", "sid"},
          {"=abc; Secure", "=•••; Secure"},
          {"a=b=c;d=e", "a=•••;d=e"},
          {"", ""},
          {";a=b", ";a=b"},
      },
      mask_cookie_value);
}

TEST(Mask, CookieHeadersSplitAtEverySemicolonWithOrWithoutASpace) {
  expect_table(
      {
          {"sid=abc", "sid=•••"},
          {"sid=abc; csrf=def", "sid=•••; csrf=•••"},
          {"sid=abc;csrf=def", "sid=•••;csrf=•••"},
          {"a=1; ; b=", "a=•••; ; b="},
          {"", ""},
          // Separators stay as written: none, one space, two, and empty pieces.
          {"a=1;sid=x; b=2;  c=3", "a=•••;sid=•••; b=•••;  c=•••"},
          {"a=1;;b=2;", "a=•••;;b=•••;"},
          {";a=1", ";a=•••"},
          {"flag;sid=x", "flag;sid=•••"},
      },
      mask_cookie_header);
}

TEST(Mask, CookieLinesComeBackJoinedByLineFeedsWithoutAFinalBreak) {
  expect_table(
      {
          {"a=1; Path=/\r\nb=2\n", "a=•••; Path=/\nb=•••"},
          {"a=1", "a=•••"},
          {"", ""},
          {"\n", ""},
          // Every final line break goes at once.
          {"\n\n", ""},
          {"a=1\n\n", "a=•••"},
          {"a=1\r\n\r\n\n", "a=•••"},
          {"a=1\n\nb=2", "a=•••\n\nb=•••"},
          // Only a carriage return before a line feed is dropped.
          {"a=1; Secure\r", "a=•••; Secure\r"},
          {"flag\r\nb=", "flag\nb="},
      },
      mask_cookie_lines);
}

TEST(Mask, CookieMaskersChangeNothingTheyMaskedAlready) {
  for (std::string input : {"a=1; Path=/\r\nb=2\n", "\n\n", "a=1\r\n\r\n", "x\r\r\n", "a=1;sid=x; b=2", ";;",
                            "a=1\n\nb=2\n\n", "=v; Secure\n"}) {
    SCOPED_TRACE("input: " + input);
    std::string lines = mask_cookie_lines(input);
    EXPECT_EQ(mask_cookie_lines(lines), lines);
    std::string header = mask_cookie_header(input);
    EXPECT_EQ(mask_cookie_header(header), header);
  }
}

TEST(Mask, NamedValuesMaskSecretNamesAndPairsInOtherValues) {
  std::vector<std::pair<std::string, std::string>> in = {
      {"Authorization", "Bearer abc"},
      {"authorization", ""},
      {"Location", "https://rp/cb?code=c&id_token=t#state=s"},
      {"X-Note", "password=plain"},
      {"Cookie", "sid=abc"},
      {"COOKIE", "a=1; b=2"},
  };
  std::vector<std::pair<std::string, std::string>> want = {
      {"Authorization", "•••"},
      {"authorization", ""},
      {"Location", "https://rp/cb?code=c&id_token=•••#state=s"},
      {"X-Note", "password=plain"},
      // A Cookie header's values never reach a file, whatever the header's letter case.
      {"Cookie", "sid=•••"},
      {"COOKIE", "a=•••; b=•••"},
  };
  EXPECT_EQ(mask_named_values(in), want);
  EXPECT_TRUE(mask_named_values({}).empty());
}

TEST(Mask, BodiesThatAreJsonObjectsOrArraysComeBackCompactWithSortedKeys) {
  expect_table(
      {
          {R"({"b": 1, "password": "x", "a": [{"id_token": "t"}]})",
           R"({"a":[{"id_token":"•••"}],"b":1,"password":"•••"})"},
          {" [1, 2]\n", "[1,2]"},
          {R"({ "k" : "https://x?password=p" })", R"({"k":"https://x?password=•••"})"},
          {R"({"token_type":"Bearer","access_token":"A","expires_in":3600,"refresh_token":"R","scope":"openid"})",
           R"({"access_token":"•••","expires_in":3600,"refresh_token":"•••","scope":"openid","token_type":"Bearer"})"},
          // JSON scalars are texts: this one is a form whose second field eats the closing quote.
          {R"("a&password=x")", R"("a&password=•••)"},
          {"42", "42"},
          {"null", "null"},
          // A byte order mark and white space before the JSON: parsed all the same.
          {"\xEF\xBB\xBF \r\n\t{\"password\": \"x\"}", R"({"password":"•••"})"},
      },
      mask_body);
}

TEST(Mask, TextBodiesAreUrlsFreeTextOrForms) {
  expect_table(
      {
          {"no equals here", "no equals here"},
          {"user=a&Password=", "user=a&Password=•••"},
          {"new_password=x&code=1&client_secret=&state=s", "new_password=•••&code=1&client_secret=•••&state=s"},
          {"a&&password", "a&&password"},
          {"grant_type=authorization_code&code=abc&redirect_uri=https%3A%2F%2Frp%2Fcb",
           "grant_type=authorization_code&code=abc&redirect_uri=https%3A%2F%2Frp%2Fcb"},
          // With white space the body is free text: a pair counts only after a separator.
          {"note: client_secret=abc def", "note: client_secret=abc def"},
          {"see https://rp/cb?id_token=abc then", "see https://rp/cb?id_token=••• then"},
          {"https://rp/cb?code=c&id_token=abc", "https://rp/cb?code=c&id_token=•••"},
          // Free text is not a form: a name merely holding "password" stays.
          {"x y&new_password=abc", "x y&new_password=abc"},
          // Non-breaking space (U+00A0) is white space too.
          {"a\xC2\xA0" "b&password=pw", "a\xC2\xA0" "b&password=•••"},
      },
      mask_body);
}

TEST(Mask, FreeTextBodyHasItsLeadingSecretPairMasked) {
  const std::string form_answer = "access_token=AAA&token_type=bearer\n";
  // The fault: the first value sits before any separator, where mask_pairs never looks.
  EXPECT_EQ(mask_pairs(form_answer), form_answer);
  expect_table(
      {
          {form_answer, "access_token=•••&token_type=bearer\n"},
          {"access_token=AAA\n", "access_token=•••\n"},
          {"\r\nrefresh_token=R&x=1 ", "\r\nrefresh_token=•••&x=1 "},
          {"id_token=abc def", "id_token=••• def"},
          {"password=x\"rest of it\" ", "password=•••\"rest of it\" "},
          {"Access_Token=AAA#frag ", "Access_Token=•••#frag "},
          {"access_token=AAA&id_token=III&scope=openid\n", "access_token=•••&id_token=•••&scope=openid\n"},
          // Controls: an empty value, a name that is not secret, a pair after other text, and a URL.
          {"id_token= x", "id_token= x"},
          {"state=abc&x=1 y", "state=abc&x=1 y"},
          {"note: access_token=AAA\n", "note: access_token=AAA\n"},
          {"https://rp/cb?id_token=abc", "https://rp/cb?id_token=•••"},
          {"code=abc&id_token=T\n", "code=abc&id_token=•••\n"},
      },
      mask_body);
}

TEST(Mask, TextBodyThatLooksLikeJsonHasSecretMemberValuesMasked) {
  const std::string cut = R"({"access_token":"AAA","token_type":"Bearer","id_token":"eyJhbGciOi)";
  // The fault: no "=" in a cut answer once left the whole text unchanged.
  ASSERT_EQ(cut.find('='), std::string::npos);
  expect_table(
      {
          {cut, R"({"access_token":"•••","token_type":"Bearer","id_token":"•••)"},
          {"{\n  \"access_token\" : \"AAA\",\n  \"expires_in\": 3600,\n  \"refresh_token\": \"R",
           "{\n  \"access_token\" : \"•••\",\n  \"expires_in\": 3600,\n  \"refresh_token\": \"•••"},
          {R"( [{"Password":"a\"b","x":"y"},)", R"( [{"Password":"•••","x":"y"},)"},
          {R"({"access\u005ftoken":"AAA",)", R"({"access\u005ftoken":"•••",)"},
          // A cut answer may hold "=" (padding, a URL): its members are masked all the same.
          {R"({"access_token":"abc==","token_type":"Bearer")", R"({"access_token":"•••","token_type":"Bearer")"},
          {R"({"url": "https://rp/cb?id_token=x", "id_token": "eyJ)",
           R"({"url": "https://rp/cb?id_token=•••", "id_token": "•••)"},
          // Controls: no member, an empty value, a key that is not secret, secret names inside a string,
          // a value that is not a string, and a text that does not begin like JSON.
          {R"(["access_token","AAA")", R"(["access_token","AAA")"},
          {R"({"access_token":"","x)", R"({"access_token":"","x)"},
          {R"({"code":"AAA","state)", R"({"code":"AAA","state)"},
          {R"({"note":"\"access_token\":\"x\"","a)", R"({"note":"\"access_token\":\"x\"","a)"},
          {R"({"id_token":{"a":"b")", R"({"id_token":{"a":"b")"},
          {R"(note "access_token":"AAA")", R"(note "access_token":"AAA")"},
          {R"({"access_token":"AAA)", R"({"access_token":"•••)"},
          {R"({"access_token":)", R"({"access_token":)"},
      },
      mask_body);
}

std::string nested(int levels, const std::string& inner) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "[ ";
  text += inner;
  for (int i = 0; i < levels; ++i) text += " ]";
  return text;
}

TEST(Mask, BodiesNestedDeeperThan127LevelsAreText) {
  const std::string inner = R"({"password": "pw", "k": 1})";
  // 126 arrays and the object: 127 levels, parsed and rewritten compact.
  std::string parsed = mask_body(nested(126, inner));
  EXPECT_EQ(parsed, std::string(126, '[') + R"({"k":1,"password":"•••"})" + std::string(126, ']'));
  // One level more: text, kept as written except for the secret member.
  std::string deep = nested(127, inner);
  std::string text = mask_body(deep);
  EXPECT_EQ(text, nested(127, R"({"password": "•••", "k": 1})"));
  // Far deeper still: no crash, nothing leaks.
  EXPECT_EQ(mask_body(nested(100000, inner)).find("pw"), std::string::npos);
  // Brackets and escaped quotes inside strings are no levels.
  const std::string brackets = R"({"password": "pw", "k": "[[{\"[)" + std::string(300, '[') + R"("})";
  EXPECT_EQ(mask_body(nested(126, brackets)),
            std::string(126, '[') + R"({"k":"[[{\"[)" + std::string(300, '[') + R"(","password":"•••"})" + std::string(126, ']'));
}

TEST(Mask, PostDataMasksOnlyPasswordFields) {
  expect_table(
      {
          {"user=a&new_password=x&client_secret=s", "user=a&new_password=•••&client_secret=s"},
          {"PASSWORD=&a", "PASSWORD=•••&a"},
          {R"({"password":"x"})", R"({"password":"•••"})"},
          {"a b&password=x y", "a b&password=•••"},
          {"password", "password"},
          {"", ""},
      },
      mask_post_data);
}

json fixture(const std::string& name);

// A sign-in page may post its form as JSON: in request bodies a member whose name holds "password"
// is masked at any depth, whatever its value; response bodies keep the exact secret-name test.
TEST(Mask, JsonRequestBodiesHavePasswordMembersMaskedAndResponseBodiesDoNot) {
  struct Case {
    std::string label;
    std::string input;
    std::string post_data;     // mask_post_data, the hop body the recorder builds: bytes kept
    std::string request_body;  // mask_request_body, a hop's body in the run file
    std::string response_body; // mask_body
  };
  std::vector<Case> cases = {
      {"a JSON login", R"({"user":"u","newPassword":"hunter2"})", R"({"user":"u","newPassword":"•••"})",
       R"({"newPassword":"•••","user":"u"})", R"({"newPassword":"hunter2","user":"u"})"},
      {"deeper down, in capitals", R"({"a":{"b":[{"PASSWORD_confirm":"x","k":"v"}]}})",
       R"({"a":{"b":[{"PASSWORD_confirm":"•••","k":"v"}]}})", R"({"a":{"b":[{"PASSWORD_confirm":"•••","k":"v"}]}})",
       R"({"a":{"b":[{"PASSWORD_confirm":"x","k":"v"}]}})"},
      {"an empty text", R"({"password":"","passwordConfirm":""})", R"({"password":"•••","passwordConfirm":"•••"})",
       R"({"password":"•••","passwordConfirm":"•••"})", R"({"password":"","passwordConfirm":""})"},
      {"values that are not texts", R"({"passwordHint":5,"oldPassword":null,"password":{"x":[1]},"keepPassword":true})",
       R"({"passwordHint":"•••","oldPassword":"•••","password":"•••","keepPassword":"•••"})",
       R"({"keepPassword":"•••","oldPassword":"•••","password":"•••","passwordHint":"•••"})",
       R"({"keepPassword":true,"oldPassword":null,"password":"•••","passwordHint":5})"},
      {"spacing, an escaped name and an escaped quote",
       "{ \"user\" : \"u\",\n  \"pass\\u0077ord\" :\t\"a\\\"b,}\" , \"n\": 1 }",
       "{ \"user\" : \"u\",\n  \"pass\\u0077ord\" :\t\"•••\" , \"n\": 1 }", R"({"n":1,"password":"•••","user":"u"})",
       R"({"n":1,"password":"•••","user":"u"})"},
      {"an array at the top, a name only in a text", R"([{"password":"x"},"password",{"note":"\"password\":\"y\""}])",
       R"([{"password":"•••"},"password",{"note":"\"password\":\"y\""}])",
       R"([{"password":"•••"},"password",{"note":"\"password\":\"y\""}])",
       R"([{"password":"•••"},"password",{"note":"\"password\":\"y\""}])"},
      {"other secret names", R"({"client_secret":"cs","newPassword":"p"})", R"({"client_secret":"cs","newPassword":"•••"})",
       R"({"client_secret":"•••","newPassword":"•••"})", R"({"client_secret":"•••","newPassword":"p"})"},
      {"a JSON body cut short", R"({"user":"u","newPassword":"hunt)", R"({"user":"u","newPassword":"•••)",
       R"({"user":"u","newPassword":"•••)", R"({"user":"u","newPassword":"hunt)"},
      {"a name holding password in a form", "user=u&newPassword=p", "user=u&newPassword=•••", "user=u&newPassword=•••",
       "user=u&newPassword=•••"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mask_post_data(c.input), c.post_data);
    EXPECT_EQ(mask_request_body(c.input), c.request_body);
    EXPECT_EQ(mask_body(c.input), c.response_body);
    // The run file masks the hop body the recorder built: the same as masking the body once.
    EXPECT_EQ(mask_request_body(mask_post_data(c.input)), c.request_body);
  }
}

TEST(Mask, RequestBodiesOfEventsAndRunsAreMaskedAsRequestBodies) {
  const std::string login = R"({"user":"u","newPassword":"hunter2"})";
  json request = {{"postData", login},
                  {"postDataEntries", json::array({{{"bytes", base64_encode(login)}}})},
                  {"body", login}};
  json masked = mask_json(request);
  EXPECT_EQ(masked["postData"], R"({"newPassword":"•••","user":"u"})");
  EXPECT_EQ(masked["postDataEntries"], json::array({{{"bytes", base64_encode(R"({"newPassword":"•••","user":"u"})")}}}));
  // Any other body keeps the exact test.
  EXPECT_EQ(masked["body"], R"({"newPassword":"hunter2","user":"u"})");

  kx::Run run;
  kx::Step step;
  step.key = StepKey::authorize;
  Hop hop;
  hop.body = login;
  step.hops.push_back(hop);
  step.response = HttpResponse{200, 5, "application/json", login};
  run.steps.push_back(step);
  kx::Run written = mask_run(run);
  EXPECT_EQ(written.steps[0].hops[0].body, std::optional<std::string>(R"({"newPassword":"•••","user":"u"})"));
  EXPECT_EQ(written.steps[0].response->body, R"({"newPassword":"hunter2","user":"u"})");
}

TEST(Mask, MaskingARunTwiceIsMaskingItOnce) {
  kx::Run run = test::run_with_hops(12);
  kx::Step& step = run.steps[0];
  step.request = HttpRequest{"GET", "https://op/auth?id_token_hint=t&x=1", {new_param("Authorization", "Bearer x")},
                             {new_param("password", "p"), new_param("state", "s")}};
  step.response = HttpResponse{200, 3, "application/json", R"({"access_token":"A","set-cookie":"a=1\n\n","n":1})"};
  step.hops[0].body = R"({"user":"u","newPassword":"p","deep":[{"cookie":"a=1;b=2"}]})";
  step.hops[1].body = "user=u&password=p\n";
  step.hops[2].body = "------b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\np\r\n------b--\r\n";
  step.hops[3].body = R"({"password":"cut)";
  step.hops[4].request_headers.push_back({"Authorization", "Basic abc"});
  step.hops[5].cookies_set = {Cookie{"sid", {"Path=/"}, {}, std::string("v")}};
  run.artifacts.tokens = json{{"access_token", "A"}, {"id_token", "I"}, {"expires_in", 3600}};
  run.artifacts.assertion = "eyJ.x.y";
  run.artifacts.redirect_url = "https://app/cb?code=c&id_token=t";
  kx::Run once = mask_run(run);
  EXPECT_NE(once, run);
  EXPECT_EQ(mask_run(once), once);
}

TEST(Mask, CookieMaskingOfLiveEventsAddsNothingToTheEventsFileMasking) {
  std::vector<json> events;
  for (const char* name : {"sign_in_form.json", "sign_in_multipart.json", "sign_in_no_path.json", "log_out.json"})
    for (const json& event : fixture(name)["events"]) events.push_back(event);
  // And what a browser may send that a single pass of each masker used to leave changed.
  events.push_back({{"method", "Network.responseReceivedExtraInfo"},
                    {"params",
                     {{"headers", {{"set-cookie", "a=1; Path=/\r\n\r\nb=2\n\n"}}},
                      {"blockedCookies", {{{"blockedReasons", {"x"}}, {"cookieLine", "c=3\n\n"}}}}}}});
  events.push_back({{"method", "Network.requestWillBeSent"},
                    {"params",
                     {{"request",
                       {{"headers", {{"Cookie", "a=1;b=2"}}},
                        {"postData", R"({"newPassword":"p","cookie":"x=1"})"},
                        {"headersList", {{{"name", "Cookie"}, {"value", "c=3"}, {"n", 1}}}}}}}}});
  events.push_back({{"method", "Fetch.requestPaused"},
                    {"params", {{"request", {{"headers", {{"Cookie", "sid=1;csrf=2"}}}}}}}});
  for (const json& event : events) {
    SCOPED_TRACE(event.dump().substr(0, 200));
    EXPECT_EQ(mask_json(mask_cdp_event(event)), mask_json(event));
    EXPECT_EQ(mask_cdp_event(mask_cdp_event(event)), mask_cdp_event(event));
  }
}

TEST(Mask, JsonCookieRecordsHeadersAndRawHeaderTexts) {
  json in = {
      {"cookie_record", {{"name", "sid"}, {"value", "abc"}, {"path", "/"}}},
      {"domain_record", {{"name", "sid"}, {"value", "abc"}, {"domain", "rp"}}},
      {"empty_record", {{"name", "sid"}, {"value", ""}, {"domain", "rp"}}},
      {"not_a_record", {{"name", "sid"}, {"value", "abc"}}},
      {"wrong_case", {{"name", "sid"}, {"value", "abc"}, {"Path", "/"}}},
      {"headers",
       {{"Cookie", "sid=abc; csrf=def"},
        {"Set-Cookie", "a=1; Path=/\r\nb=2\r\n"},
        {"cookie", "one=1"},
        {"X-Other", "plain"}}},
      {"blocked", {{"cookieLine", "c=3; Secure"}, {"cookieline", "c=3"}}},
      {"headersText", "GET / HTTP/1.1\r\nCOOKIE: a=1\r\n"},
      {"requestHeadersText", "GET /?id_token=t HTTP/1.1\r\nHost: rp\r\n"},
  };
  json want = {
      {"cookie_record", {{"name", "sid"}, {"value", "•••"}, {"path", "/"}}},
      {"domain_record", {{"name", "sid"}, {"value", "•••"}, {"domain", "rp"}}},
      {"empty_record", {{"name", "sid"}, {"value", ""}, {"domain", "rp"}}},
      {"not_a_record", {{"name", "sid"}, {"value", "abc"}}},
      {"wrong_case", {{"name", "sid"}, {"value", "abc"}, {"Path", "/"}}},
      {"headers",
       {{"Cookie", "sid=•••; csrf=•••"}, {"Set-Cookie", "a=•••; Path=/\nb=•••"}, {"cookie", "one=•••"}, {"X-Other", "plain"}}},
      {"blocked", {{"cookieLine", "c=•••; Secure"}, {"cookieline", "c=3"}}},
      {"headersText", "•••"},
      {"requestHeadersText", "GET /?id_token=••• HTTP/1.1\r\nHost: rp\r\n"},
  };
  EXPECT_EQ(mask_json(in), want);
}

TEST(Mask, JsonSecretNamesParamsBodiesAndUrls) {
  json in = {
      {"access_token", "A"},
      {"Refresh_Token", nullptr},
      {"password", true},
      {"id_token", {{"sub", "alice"}}},
      {"client_assertion", 5},
      {"assertion", json::array({"x"})},
      {"authorization", ""},
      {"expires_in", 3600},
      {"params",
       {
           {{"name", "client_secret"}, {"value", "s"}, {"secret", false}},
           {{"name", "scope"}, {"value", "openid"}, {"secret", true}},
           {{"name", "scope"}, {"value", "openid"}, {"secret", "true"}},
           {{"name", "client_secret"}, {"value", ""}},
       }},
      {"body", "a=1&password=x"},
      {"postData", R"({"password": "x", "b": [1]})"},
      {"url", "https://rp/cb?code=c&id_token=t#state=s"},
      {"list", {"?id_token=x", 1, nullptr, "plain"}},
  };
  json want = {
      {"access_token", "•••"},
      {"Refresh_Token", nullptr},
      {"password", true},
      {"id_token", "•••"},
      {"client_assertion", "•••"},
      {"assertion", "•••"},
      {"authorization", ""},
      {"expires_in", 3600},
      {"params",
       {
           {{"name", "client_secret"}, {"value", "•••"}, {"secret", false}},
           {{"name", "scope"}, {"value", "•••"}, {"secret", true}},
           {{"name", "scope"}, {"value", "openid"}, {"secret", "true"}},
           {{"name", "client_secret"}, {"value", ""}},
       }},
      {"body", "a=1&password=•••"},
      {"postData", R"({"b":[1],"password":"•••"})"},
      {"url", "https://rp/cb?code=c&id_token=•••#state=s"},
      {"list", {"?id_token=•••", 1, nullptr, "plain"}},
  };
  EXPECT_EQ(mask_json(in), want);
  EXPECT_EQ(mask_json("?password=p"), json("?password=•••"));
  EXPECT_EQ(mask_json(1.5), json(1.5));
  EXPECT_EQ(mask_json({{"cookie", "sid=abc"}}), json({{"cookie", "sid=•••"}}));
}

TEST(Mask, JsonPostDataEntriesAreMaskedLikePostData) {
  auto entries = [](std::vector<std::string> parts) {
    json list = json::array();
    for (const std::string& p : parts) list.push_back({{"bytes", base64_encode(p)}});
    return list;
  };
  auto only_entry = [](const std::string& text) { return json::array({{{"bytes", base64_encode(text)}}}); };
  struct Case {
    std::string label;
    json input;
    json expected;
  };
  std::vector<Case> cases = {
      {"form split over two entries", entries({"user=alice&pass", "word=hunter2&x=1"}),
       only_entry("user=alice&password=•••&x=1")},
      {"JSON body", entries({R"({"password": "hunter2", "user": "alice"})"}),
       only_entry(R"({"password":"•••","user":"alice"})")},
      {"not UTF-8", entries({"password=\xFF\xFE"}), only_entry("•••")},
      {"not base64", json::array({{{"bytes", "not base64!"}}}), only_entry("•••")},
      {"bytes not a text", json::array({{{"bytes", 12}}}), only_entry("•••")},
      {"entry not an object", json::array({"cGFzc3dvcmQ9eA=="}), only_entry("•••")},
      {"nothing secret", entries({"a=1", "&b=2"}), only_entry("a=1&b=2")},
      {"empty bytes", entries({""}), only_entry("")},
      {"no bytes anywhere", json::array({json::object()}), json::array({json::object()})},
      {"empty list", json::array(), json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    json request = {{"postData", "user=alice&password=hunter2"}, {"postDataEntries", c.input}};
    json masked = mask_json(request);
    EXPECT_EQ(masked.at("postDataEntries"), c.expected);
    // The text form keeps its own rule.
    EXPECT_EQ(masked.at("postData"), "user=alice&password=•••");
  }
  // Cookie masking of live events leaves request bodies alone.
  json event = {{"method", "Network.requestWillBeSent"},
                {"params", {{"request", {{"postDataEntries", entries({"password=hunter2"})}}}}}};
  EXPECT_EQ(mask_cdp_event(event), event);
}

// ---- Multipart form data ----

// A multipart body the way Chromium writes one: CRLF line ends, a "----WebKitFormBoundary" boundary.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& tail = "--\r\n",
                      const std::string& eol = "\r\n") {
  const std::string delimiter = "------WebKitFormBoundaryk3Z9";
  std::string body;
  for (const auto& [headers, content] : parts) body += delimiter + eol + headers + eol + eol + content + eol;
  return body + delimiter + tail;
}

std::string field(const std::string& name) { return "Content-Disposition: form-data; name=\"" + name + "\""; }

TEST(Mask, MultipartBodiesHaveTheValuesOfSecretPartsMasked) {
  struct Case {
    std::string label;
    std::string input;
    std::string body;       // mask_body: secret names and names holding "password"
    std::string post_data;  // mask_post_data: names holding "password" only
  };
  const std::string m = "•••";
  std::vector<Case> cases = {
      {"a login form",
       multipart({{field("username"), "alice"}, {field("password"), "hunter2 &=x"}, {field("client_secret"), "cs"}}),
       multipart({{field("username"), "alice"}, {field("password"), m}, {field("client_secret"), m}}),
       multipart({{field("username"), "alice"}, {field("password"), m}, {field("client_secret"), "cs"}})},
      {"a name holding password, in capitals, and an empty value",
       multipart({{field("New_PASSWORD"), "x"}, {field("password"), ""}}),
       multipart({{field("New_PASSWORD"), m}, {field("password"), m}}),
       multipart({{field("New_PASSWORD"), m}, {field("password"), m}})},
      {"a value of several lines, one of them a longer boundary",
       multipart({{field("password"), "a\r\n------WebKitFormBoundaryk3Z9x\r\nb"}}), multipart({{field("password"), m}}),
       multipart({{field("password"), m}})},
      {"headers in any case, an unquoted name, a file part and more headers",
       multipart({{"content-disposition: form-data; name=password", "p1"},
                  {"Content-Disposition: form-data; name=\"upload\"; filename=\"password.txt\"\r\nContent-Type: text/plain",
                   "file bytes"},
                  {"Content-Type: text/plain\r\n" + field("password"), "p2"}}),
       multipart({{"content-disposition: form-data; name=password", m},
                  {"Content-Disposition: form-data; name=\"upload\"; filename=\"password.txt\"\r\nContent-Type: text/plain",
                   "file bytes"},
                  {"Content-Type: text/plain\r\n" + field("password"), m}}),
       multipart({{"content-disposition: form-data; name=password", m},
                  {"Content-Disposition: form-data; name=\"upload\"; filename=\"password.txt\"\r\nContent-Type: text/plain",
                   "file bytes"},
                  {"Content-Type: text/plain\r\n" + field("password"), m}})},
      {"line feeds alone", multipart({{field("password"), "p"}, {field("x"), "y"}}, "--\n", "\n"),
       multipart({{field("password"), m}, {field("x"), "y"}}, "--\n", "\n"),
       multipart({{field("password"), m}, {field("x"), "y"}}, "--\n", "\n")},
      {"an epilogue after the closing delimiter", multipart({{field("password"), "p"}}, "--\r\nafter=1&password=2"),
       multipart({{field("password"), m}}, "--\r\nafter=1&password=2"),
       multipart({{field("password"), m}}, "--\r\nafter=1&password=2")},
      {"a body cut inside the password",
       "------WebKitFormBoundaryk3Z9\r\n" + field("user") + "\r\n\r\nbob\r\n------WebKitFormBoundaryk3Z9\r\n" +
           field("password") + "\r\n\r\nhunt",
       "------WebKitFormBoundaryk3Z9\r\n" + field("user") + "\r\n\r\nbob\r\n------WebKitFormBoundaryk3Z9\r\n" +
           field("password") + "\r\n\r\n" + m,
       "------WebKitFormBoundaryk3Z9\r\n" + field("user") + "\r\n\r\nbob\r\n------WebKitFormBoundaryk3Z9\r\n" +
           field("password") + "\r\n\r\n" + m},
      {"a part whose headers never end",
       "------WebKitFormBoundaryk3Z9\r\n" + field("password") + "\r\nhunter2",
       "------WebKitFormBoundaryk3Z9\r\n" + field("password") + "\r\nhunter2",
       "------WebKitFormBoundaryk3Z9\r\n" + field("password") + "\r\nhunter2"},
      // Not multipart form data: the first line is no boundary, or no part names a disposition.
      {"no part with a disposition", "--x\nhello=1&password=2", "--x\nhello=1&password=•••",
       "--x\nhello=1&password=•••"},
      {"a lone boundary line", "--\r\npassword=2&a", "--\r\npassword=2&a", "--\r\npassword=•••&a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mask_body(c.input), c.body);
    EXPECT_EQ(mask_post_data(c.input), c.post_data);
  }
}

TEST(Mask, MultipartBodyEntriesAreMaskedByPartsEvenWhenNotUtf8) {
  const std::string binary = "\x89PNG\r\n\x1a\n\xff\xfe";
  const std::string body = multipart({{field("password"), "hunter2"}, {field("avatar") + "; filename=\"a.png\"", binary}});
  json request = {{"postDataEntries", json::array({{{"bytes", base64_encode(body.substr(0, 70))}},
                                                  {{"bytes", base64_encode(body.substr(70))}}})}};
  json masked = mask_json(request);
  std::string want = multipart({{field("password"), "•••"}, {field("avatar") + "; filename=\"a.png\"", binary}});
  EXPECT_EQ(masked["postDataEntries"], json::array({{{"bytes", base64_encode(want)}}}));
}

json nested_json(int levels, json inner) {
  for (int i = 0; i < levels; ++i) inner = json::array({std::move(inner)});
  return inner;
}

TEST(Mask, JsonMaskersStopAtAFixedDepthAndMaskWhatLiesBeyond) {
  json deep = nested_json(2000, {{"note", "hunter2"}, {"cookie", "sid=abc"}});
  std::string out = mask_json(deep).dump();
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_NE(out.find("•••"), std::string::npos);
  std::string cdp = mask_cdp_value(deep).dump();
  EXPECT_EQ(cdp.find("abc"), std::string::npos);
  // Values within reach are walked as usual.
  json shallow = nested_json(500, {{"password", "hunter2"}, {"note", "kept"}});
  std::string kept = mask_json(shallow).dump();
  EXPECT_EQ(kept.find("hunter2"), std::string::npos);
  EXPECT_NE(kept.find("kept"), std::string::npos);
}

TEST(Mask, CdpEventsOfCookieBearingNetworkMessagesHaveOnlyCookiesMasked) {
  json sent = {
      {"method", "Network.requestWillBeSent"},
      {"params",
       {{"request",
         {{"url", "https://op/token?id_token=t"},
          {"postData", "user=a&password=hunter2"},
          {"headers", {{"Authorization", "Basic Y2xpZW50OnNlY3JldA=="}, {"Cookie", "sid=abc"}}}}}}},
  };
  json want = sent;
  want["params"]["request"]["headers"]["Cookie"] = "sid=•••";
  EXPECT_EQ(mask_cdp_event(sent), want);

  json extra = {
      {"method", "Network.requestWillBeSentExtraInfo"},
      {"params",
       {{"associatedCookies",
         {{{"blockedReasons", json::array()},
           {"cookie", {{"name", "sid"}, {"value", "abc"}, {"domain", "rp"}, {"path", "/"}}}}}},
        {"headers", {{"cookie", "sid=abc"}}}}},
  };
  json extra_want = extra;
  extra_want["params"]["associatedCookies"][0]["cookie"]["value"] = "•••";
  extra_want["params"]["headers"]["cookie"] = "sid=•••";
  EXPECT_EQ(mask_cdp_event(extra), extra_want);

  json answer = {
      {"method", "Network.responseReceivedExtraInfo"},
      {"params",
       {{"headers", {{"set-cookie", "a=1; Path=/\nb=2"}}},
        {"blockedCookies", {{{"blockedReasons", {"SecureOnly"}}, {"cookieLine", "c=3; Secure"}}}},
        {"headersText", "HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\n"}}},
  };
  json answer_want = answer;
  answer_want["params"]["headers"]["set-cookie"] = "a=•••; Path=/\nb=•••";
  answer_want["params"]["blockedCookies"][0]["cookieLine"] = "c=•••; Secure";
  answer_want["params"]["headersText"] = "•••";
  EXPECT_EQ(mask_cdp_event(answer), answer_want);

  json received = {
      {"method", "Network.responseReceived"},
      {"params",
       {{"response",
         {{"headers", {{"Set-Cookie", "a=1"}, {"Location", "https://rp/cb?id_token=t"}}},
          {"requestHeadersText", "GET / HTTP/1.1\r\nCookie: a=1\r\n"}}}}},
  };
  json received_want = received;
  received_want["params"]["response"]["headers"]["Set-Cookie"] = "a=•••";
  received_want["params"]["response"]["requestHeadersText"] = "•••";
  EXPECT_EQ(mask_cdp_event(received), received_want);
}

TEST(Mask, CdpEventsOfOtherMessagesComeBackUnchangedAndUncopied) {
  const json cookie = {{"cookie", "sid=abc"}, {"set-cookie", "a=1"}};
  std::vector<json> messages = {
      {{"method", "Network.loadingFailed"}, {"params", cookie}},
      {{"method", "Network.dataReceived"}, {"params", cookie}},
      {{"method", "Network.requestWillBeSentX"}, {"params", cookie}},
      {{"method", "Page.frameNavigated"}, {"params", cookie}},
      {{"method", "Target.attachedToTarget"}, {"params", cookie}},
      {{"method", "Fetch.authRequired"}, {"params", cookie}},
      {{"method", "Fetch.requestPausedX"}, {"params", cookie}},
      {{"method", 7}, {"params", cookie}},
      {{"params", cookie}},
      json::array({cookie}),
      json("Network.requestWillBeSent"),
  };
  for (json& message : messages) {
    SCOPED_TRACE(message.dump());
    const json before = message;
    const void* storage = message.is_object() ? static_cast<const void*>(&message.at("params"))
                                              : static_cast<const void*>(&message);
    json out = mask_cdp_event(std::move(message));
    EXPECT_EQ(out, before);
    if (out.is_object()) {
      EXPECT_EQ(static_cast<const void*>(&out.at("params")), storage);
    }
  }
  // A masked message is masked where it lies, too.
  json masked = {{"method", "Network.fooExtraInfo"}, {"params", cookie}};
  const void* storage = &masked.at("params");
  json out = mask_cdp_event(std::move(masked));
  EXPECT_EQ(static_cast<const void*>(&out.at("params")), storage);
  EXPECT_EQ(out.at("params").at("cookie"), "sid=•••");
}

TEST(Mask, CdpValuesMaskCookieMaterialOnly) {
  json in = {
      {"password", "x"},
      {"url", "?id_token=y"},
      {"postData", "password=z"},
      {"records", {{{"name", "n"}, {"value", "v"}, {"domain", "d"}}, "plain", 3}},
      {"Cookie", "a=1"},
  };
  json want = in;
  want["records"][0]["value"] = "•••";
  want["Cookie"] = "a=•••";
  EXPECT_EQ(mask_cdp_value(in), want);
  EXPECT_EQ(mask_cdp_value("sid=abc"), json("sid=abc"));
  EXPECT_EQ(mask_cdp_value(json::array({{{"cookie", "a=1"}}})), json::array({{{"cookie", "a=•••"}}}));
}

TEST(Mask, HeaderListEntriesOfCookieHeadersAreMasked) {
  json in = json::array({
      {{"name", "Cookie"}, {"value", "sid=abc; csrf=def"}},
      {{"name", "set-cookie"}, {"value", "a=1; Path=/\r\nb=2\r\n"}},
      {{"name", "SET-Cookie"}, {"value", "c=3"}},
      // An entry with further members is an entry all the same.
      {{"name", "Cookie"}, {"value", "e=5"}, {"note", "x"}},
      {{"name", "set-cookie"}, {"value", "f=6\n"}, {"index", 2}, {"raw", true}},
      // Controls: another header, a value that is not a text.
      {{"name", "X-Cookie"}, {"value", "d=4"}},
      {{"name", "cookie"}, {"value", 6}},
  });
  json want = json::array({
      {{"name", "Cookie"}, {"value", "sid=•••; csrf=•••"}},
      {{"name", "set-cookie"}, {"value", "a=•••; Path=/\nb=•••"}},
      {{"name", "SET-Cookie"}, {"value", "c=•••"}},
      {{"name", "Cookie"}, {"value", "e=•••"}, {"note", "x"}},
      {{"name", "set-cookie"}, {"value", "f=•••"}, {"index", 2}, {"raw", true}},
      {{"name", "X-Cookie"}, {"value", "d=4"}},
      {{"name", "cookie"}, {"value", 6}},
  });
  EXPECT_EQ(mask_json(in), want);
  EXPECT_EQ(mask_cdp_value(in), want);
  json paused = {{"method", "Fetch.requestPaused"},
                 {"params", {{"requestId", "interception-job-1.0"}, {"responseHeaders", in}}}};
  EXPECT_EQ(mask_cdp_event(paused)["params"]["responseHeaders"], want);
}

json fixture(const std::string& name) { return json::parse(test::read_fixture("fixtures/devtools/" + name)); }

const json& first_event(const json& capture, const std::string& method) {
  for (const json& event : capture["events"])
    if (event["method"] == method) return event;
  static const json none;
  return none;
}

TEST(Mask, PausedRequestsOfARealBrowserHaveTheirCookieHeaderMasked) {
  json paused = first_event(fixture("sign_in_form.json"), "Fetch.requestPaused");
  ASSERT_TRUE(paused.is_object());
  const std::string cookie = paused["params"]["request"]["headers"]["Cookie"];
  ASSERT_EQ(cookie, "_session.legacy=AxkvPvIBQh-WX4Z-GwmHI; _session.legacy.sig=FKjcIDyWEFUt2ulLlT1oS_Y7YVY");
  json want = paused;
  want["params"]["request"]["headers"]["Cookie"] = "_session.legacy=•••; _session.legacy.sig=•••";
  EXPECT_EQ(mask_cdp_event(paused), want);
}

TEST(Mask, MultipartLoginOfARealBrowserKeepsEverythingButThePassword) {
  json capture = fixture("sign_in_multipart.json");
  const std::string password = capture["password"];
  json post;
  for (const json& event : capture["events"])
    if (event["method"] == "Network.requestWillBeSent" && event["params"]["request"]["method"] == "POST") post = event;
  ASSERT_TRUE(post.is_object());
  const std::string sent = post["params"]["request"]["postData"];
  ASSERT_NE(sent.find(password), std::string::npos);
  const std::string want =
      "------WebKitFormBoundaryorlM2Ktbp0EJAIsC\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\n"
      "kx-test-user\r\n------WebKitFormBoundaryorlM2Ktbp0EJAIsC\r\nContent-Disposition: form-data; "
      "name=\"password\"\r\n\r\n•••\r\n------WebKitFormBoundaryorlM2Ktbp0EJAIsC--\r\n";
  EXPECT_EQ(mask_post_data(sent), want);
  EXPECT_EQ(mask_body(sent), want);
  json masked = mask_json(post);
  EXPECT_EQ(masked["params"]["request"]["postData"], want);
  EXPECT_EQ(masked["params"]["request"]["postDataEntries"], json::array({{{"bytes", base64_encode(want)}}}));
}

// ---- Search: no secret of a realistic sign-in survives the masking in any form ----

std::string percent_encode(const std::string& text, bool form, bool lower) {
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || (form ? c == '*' : c == '~');
    if (keep) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, lower ? "%%%02x" : "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Every text in which a secret could be found: the value written out, each of its strings, and the
// decoding of each string, or word of a string, that is base64.
std::vector<std::string> haystacks(const json& value) {
  std::vector<std::string> out = {value.dump()};
  std::vector<const json*> todo = {&value};
  while (!todo.empty()) {
    const json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      const std::string& s = v->get_ref<const std::string&>();
      out.push_back(s);
      if (auto decoded = base64_decode(s)) out.push_back(*decoded);
      std::size_t start = 0;
      while (start < s.size()) {
        std::size_t end = s.find_first_of(" \t\r\n", start);
        if (end == std::string::npos) end = s.size();
        if (auto decoded = base64_decode(s.substr(start, end - start))) out.push_back(*decoded);
        start = end + 1;
      }
    } else if (v->is_structured()) {
      for (const json& child : *v) todo.push_back(&child);
    }
  }
  return out;
}

// The secrets (in any of their encoded forms) found in a value.
std::vector<std::string> found(const json& value, const std::vector<std::string>& secrets) {
  std::vector<std::string> hits;
  std::vector<std::string> texts = haystacks(value);
  for (const std::string& secret : secrets) {
    std::vector<std::string> forms = {secret, percent_encode(secret, true, false), percent_encode(secret, false, false),
                                      percent_encode(secret, true, true), percent_encode(secret, false, true)};
    bool hit = false;
    for (const std::string& text : texts)
      for (const std::string& form : forms) hit = hit || text.find(form) != std::string::npos;
    if (hit) hits.push_back(secret);
  }
  return hits;
}

TEST(Mask, SearchFindsNoSecretOfARealisticSignInAfterMasking) {
  const std::string password = "Tr0ub4dor&3 x/y=z";
  const std::string xhr_password = "c0rrect horse+battery";
  const std::string access_token = "at-9f8e7d6c5b4a";
  const std::string refresh_token = "rt-0a1b2c3d4e";
  const std::string id_token_start = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIi";
  const std::string form_token = "fa-AAA111bbb";
  const std::string fragment_id_token = "eyJhbGciOiJFUzI1NiJ9.eyJub25jZSI6Im4ifQ.c2ln";
  const std::string sid = "sid-5e6f7a8b";
  const std::string csrf = "csrf-1122aabb";
  const std::string new_sid = "sidnew-77aa00";
  const std::string blocked = "blk-99887766";
  const std::string client_secret = "cs-secret-42";
  const std::string basic = base64_encode("rp-client:" + client_secret);

  const std::string login_form = "username=alice&password=" + percent_encode(password, true, false) + "&remember=on";
  const std::string xhr_body = R"({"username":"alice","password":")" + xhr_password + R"("})";
  json events = json::array({
      {{"method", "Network.requestWillBeSent"},
       {"params",
        {{"requestId", "1"},
         {"request",
          {{"url", "https://op.example/login?client_id=rp"},
           {"method", "POST"},
           {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", "sid=" + sid + "; csrf=" + csrf}}},
           {"hasPostData", true},
           {"postData", login_form},
           {"postDataEntries",
            {{{"bytes", base64_encode(login_form.substr(0, 20))}}, {{"bytes", base64_encode(login_form.substr(20))}}}}}}}}},
      // Newer browsers leave postData out and send the body only as entries.
      {{"method", "Network.requestWillBeSent"},
       {"params",
        {{"requestId", "2"},
         {"request",
          {{"url", "https://op.example/api/login"},
           {"method", "POST"},
           {"headers", {{"Content-Type", "application/json"}}},
           {"hasPostData", true},
           {"postDataEntries", {{{"bytes", base64_encode(xhr_body)}}}}}}}}},
      {{"method", "Network.requestWillBeSentExtraInfo"},
       {"params",
        {{"requestId", "1"},
         {"associatedCookies",
          {{{"blockedReasons", json::array()},
            {"cookie", {{"name", "sid"}, {"value", sid}, {"domain", "op.example"}, {"path", "/"}, {"httpOnly", true}}}},
           {{"blockedReasons", {"SameSiteLax"}},
            {"cookie", {{"name", "csrf"}, {"value", csrf}, {"domain", "op.example"}, {"path", "/login"}}}}}},
         {"headers", {{"Cookie", "sid=" + sid + "; csrf=" + csrf}, {"Host", "op.example"}}}}}},
      {{"method", "Network.responseReceivedExtraInfo"},
       {"params",
        {{"requestId", "1"},
         {"headers",
          {{"set-cookie", "sid=" + new_sid + "; Path=/; Secure; HttpOnly\r\nlang=en; Path=/\r\n"},
           {"location", "https://rp.example/cb?code=c123&state=s#id_token=" + fragment_id_token}}},
         {"blockedCookies",
          {{{"blockedReasons", {"SecureOnly"}},
            {"cookieLine", "blk=" + blocked + "; Secure"},
            {"cookie", {{"name", "blk"}, {"value", blocked}, {"domain", "op.example"}, {"path", "/"}}}}}},
         {"headersText", "HTTP/1.1 302 Found\r\nSet-Cookie: sid=" + new_sid + "; Path=/\r\nSet-Cookie: blk=" + blocked +
                             "; Secure\r\n\r\n"}}}},
      {{"method", "Network.requestWillBeSent"},
       {"params",
        {{"requestId", "1"},
         {"redirectResponse",
          {{"status", 302},
           {"headers",
            {{"Set-Cookie", "sid=" + new_sid + "; Path=/"},
             {"Location", "https://rp.example/cb?code=c123&state=s#id_token=" + fragment_id_token}}},
           {"requestHeadersText", "POST /login HTTP/1.1\r\nHost: op.example\r\nCookie: sid=" + sid + "\r\n\r\n"}}},
         {"request",
          {{"url", "https://rp.example/cb?code=c123&state=s#id_token=" + fragment_id_token},
           {"headers", {{"Authorization", "Basic " + basic}}}}}}}},
      {{"method", "Network.responseReceived"},
       {"params",
        {{"requestId", "1"},
         {"response",
          {{"status", 200},
           {"headers", {{"set-cookie", "sid=" + new_sid}}},
           {"requestHeadersText", "GET /cb HTTP/1.1\r\ncookie: sid=" + new_sid + "\r\n"}}}}}},
      {{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"url", "https://rp.example/cb"}}}}}},
  });

  const std::string cut_answer = R"({"access_token":")" + access_token + R"(","token_type":"Bearer","refresh_token":")" +
                                 refresh_token + R"(","expires_in":3600,"id_token":")" + id_token_start;
  const std::string form_answer = "access_token=" + form_token + "&token_type=bearer&expires_in=3600\n";
  const std::vector<std::pair<std::string, std::string>> hop_headers = {
      {"Authorization", "Basic " + basic},
      {"Location", "https://rp.example/cb?code=c123&state=s#id_token=" + fragment_id_token},
  };
  auto pairs_json = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    json out = json::array();
    for (const auto& [name, value] : pairs) out.push_back({name, value});
    return out;
  };

  const std::vector<std::string> cookie_secrets = {sid, csrf, new_sid, blocked};
  const std::vector<std::string> all_secrets = {password, xhr_password, access_token, refresh_token, id_token_start,
                                                form_token, fragment_id_token, sid, csrf, new_sid, blocked,
                                                client_secret, basic};

  // Control: the unmasked material holds every secret, and the second password only in base64.
  json unmasked = {{"events", events}, {"bodies", {cut_answer, form_answer}}, {"headers", pairs_json(hop_headers)}};
  EXPECT_EQ(found(unmasked, all_secrets), all_secrets);
  EXPECT_EQ(unmasked.dump().find(xhr_password), std::string::npos);

  // Live capture masks cookies as each event arrives.
  json live = json::array();
  for (const json& event : events) live.push_back(mask_cdp_event(event));
  EXPECT_EQ(found(live, cookie_secrets), std::vector<std::string>{});

  // What reaches the files: the events file and the bodies and headers of the run file.
  json written = {
      {"events", mask_json(live)},
      {"bodies", {mask_body(cut_answer), mask_body(form_answer)}},
      {"headers", pairs_json(mask_named_values(hop_headers))},
  };
  EXPECT_EQ(found(written, all_secrets), std::vector<std::string>{});
  // Masking keeps the shape of what it masks: the bodies are still there, only blinded.
  EXPECT_EQ(written["bodies"][1], "access_token=•••&token_type=bearer&expires_in=3600\n");
  EXPECT_EQ(base64_decode(written["events"][0]["params"]["request"]["postDataEntries"][0]["bytes"].get<std::string>()),
            std::optional<std::string>("username=alice&password=•••&remember=on"));
}

// Cookie values of a capture: those the browser sent, set or refused, long enough to search for and
// not also part of a URL (the provider's interaction cookie is the interaction's id, shown in its URL).
std::vector<std::string> cookie_values(const json& capture) {
  std::string urls;
  for (const json& event : capture["events"])
    if (event["method"] == "Network.requestWillBeSent") urls += event["params"]["request"]["url"].get<std::string>();
  std::vector<std::string> values;
  auto add = [&](const json& cookie) {
    std::string value = cookie.value("value", "");
    if (value.size() >= 8 && urls.find(value) == std::string::npos &&
        std::find(values.begin(), values.end(), value) == values.end())
      values.push_back(value);
  };
  for (const json& event : capture["events"]) {
    const json& params = event["params"];
    if (params.contains("associatedCookies"))
      for (const json& entry : params["associatedCookies"]) add(entry["cookie"]);
    if (params.contains("blockedCookies"))
      for (const json& entry : params["blockedCookies"])
        if (entry.contains("cookie")) add(entry["cookie"]);
  }
  return values;
}

TEST(Mask, RealBrowserCapturesKeepNoCookieValueOrPasswordOnceMasked) {
  for (const char* name : {"sign_in_form.json", "sign_in_multipart.json", "sign_in_no_path.json", "log_out.json"}) {
    SCOPED_TRACE(name);
    json capture = fixture(name);
    std::vector<std::string> cookies = cookie_values(capture);
    ASSERT_GE(cookies.size(), 2u);
    std::vector<std::string> secrets = cookies;
    if (std::string(name) != "log_out.json") secrets.push_back(capture["password"]);
    // Control: the capture as the browser sent it holds each of them.
    EXPECT_EQ(found(capture["events"], secrets), secrets);

    json live = json::array();
    for (const json& event : capture["events"]) live.push_back(mask_cdp_event(event));
    EXPECT_EQ(found(live, cookies), std::vector<std::string>{});
    EXPECT_EQ(found(mask_json(live), secrets), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kx
