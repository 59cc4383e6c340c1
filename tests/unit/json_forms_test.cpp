// The written forms of the records: field order, layout, escapes, and round trips.
#include <gtest/gtest.h>

#include "argument_reading.hpp"
#include "golden.hpp"
#include "model/holder.hpp"
#include "model/json_io.hpp"
#include "model/project.hpp"
#include "model/run.hpp"
#include "sample_runs.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

// Each call builds a fresh record, so a test may change its copy. The result and
// golden/project.pretty.json are compared in both directions, as bytes when writing and as a
// record when reading, so a change to one needs the same change to the other.
Project golden_project() {
  // Its discovered values were added out of order: they are written in ascending key order.
  Project p = test::provider_project("pAbCdEfGhIjK", "Acme \"prod\" \\ ops\n\ttab \x01 a/b caf\xC3\xA9");
  p.settings.scope = "openid profile email";
  p.settings.client_auth = ClientAuth::client_secret_basic;
  p.settings.extra_authorize = {{"sp1AAAAAAAAA", "prompt", "login"}};
  p.settings.assertion_header = "{\n  \"alg\": \"RS256\",\n  \"typ\": \"JWT\"\n}";
  Setup s;
  s.id = "sAAAAAAAAAAA";
  s.name = "Authorization code";
  // An empty scope override is a present value and differs from an absent one, which is written as
  // null. It has to survive the round trip as "", or the setup would lose its override.
  s.overrides.scope = "";
  s.overrides.pkce = false;
  // The disabled entry names the id of the extra parameter set on the project above, so the sample
  // links the two records by id.
  s.overrides.extra_authorize.disabled = {"sp1AAAAAAAAA"};
  s.overrides.extra_authorize.added = {Param{"acr_values", "mfa", {}, false, {}}};
  s.ignore_validation = true;
  // 4294967295 is the largest value a u32 holds, and the time below is negative, so the sample
  // covers the upper edge of one integer type and the sign of another.
  s.next_run_number = 4294967295u;
  s.created_at = -5;
  p.setups.push_back(s);
  p.created_at = 1766329200123;
  return p;
}

kx::Run golden_run() {
  kx::Run r;
  r.id = "rAAAAAAAAAAA";
  r.project_id = "pAbCdEfGhIjK";
  r.setup_id = "sAAAAAAAAAAA";
  r.number = 2;
  r.started_at = 1766329200123;
  r.workflow = WorkflowId::client_credentials;
  r.config.endpoints.issuer = "https://id.example.com";
  r.config.endpoints.token_endpoint = "https://id.example.com/token";
  r.config.client.client_id = "m2m";
  r.config.client.scope = "api";
  r.config.client.client_auth = ClientAuth::client_secret_post;
  r.config.client.extra_token = {Param{"audience", "https://api.example.com", {}, false, {}}};
  r.values = {"s", "n", "v"};
  // The key stays at its default, configure, and request, response and finished_at stay absent.
  // The golden text therefore holds a nearly empty step next to the filled one.
  Step configure;
  configure.title = "Configure";
  configure.status = StepStatus::ok;
  Step token;
  token.key = StepKey::token;
  token.title = "Request token";
  token.status = StepStatus::ok;
  token.summary = "200 in 12 ms: access_token";
  // The first parameter leaves source and fill absent, while the second sets them both along with
  // the secret flag and keeps its value empty. Both shapes of a Param are thus written.
  token.request = HttpRequest{"POST",
                              "https://id.example.com/token",
                              {},
                              {Param{"grant_type", "client_credentials", {}, false, {}},
                               Param{"client_secret", "", Source{"code", 1}, true, Fill::client_secret}}};
  // The bytes E2 80 A2 are the UTF-8 form of U+2022, the same character that the artifacts below
  // give as an escape. Here they sit inside a body string, whose own quotes must be escaped when
  // it is written.
  token.response = HttpResponse{200, 12, "application/json", "{\"access_token\":\"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\"}"};
  Hop hop;
  hop.lane = Lane::back;
  hop.kind = "token";
  hop.method = "POST";
  hop.url = "https://id.example.com/token";
  hop.status = 200;
  hop.body = "grant_type=client_credentials";
  hop.ms = 12;
  hop.at = 1766329200123;
  hop.request_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  hop.response_headers = {{"content-type", "application/json"}};
  hop.cookies_sent = {Cookie{"sid", {}, {}, std::nullopt}};
  token.hops = {hop};
  token.checks = {Check{"no refresh token for client credentials", CheckStatus::warn, "the answer has one"}};
  token.finished_at = 1766329200200;
  r.steps = {configure, token};
  // The keys are out of order on purpose of the check: nlohmann::json keeps object keys sorted, so
  // they come out as access_token, expires_in, ratio, scope, z. The values mix null, a boolean, a
  // negative integer, a fraction and an empty object.
  r.artifacts.tokens = Json::parse(R"({"z":[null,true,-1,{}],"scope":"api","ratio":1.5,"expires_in":300,
                                       "access_token":"\u2022\u2022\u2022"})");
  r.live = true;
  return r;
}

TEST(JsonForms, PrettyProjectMatchesTheHandWrittenGoldenFileByteForByte) {
  EXPECT_EQ(json::to_pretty(golden_project()), test::read_fixture("golden/project.pretty.json"));
}

TEST(JsonForms, PrettyRunMatchesTheHandWrittenGoldenFileByteForByte) {
  EXPECT_EQ(json::to_pretty(golden_run()), test::read_fixture("golden/run.pretty.json"));
}

TEST(JsonForms, GoldenFilesReadBackEqual) {
  auto p = json::from_text<Project>(test::read_fixture("golden/project.pretty.json"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, golden_project());
  auto r = json::from_text<kx::Run>(test::read_fixture("golden/run.pretty.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, golden_run());
}

TEST(JsonForms, CompactFormHasNoWhiteSpaceOutsideStrings) {
  std::string text = json::to_compact(golden_run());
  bool in_string = false, escaped = false;
  for (char c : text) {
    // Inside a string a backslash makes the next character count as plain text. In "a\"b" the
    // backslash sets escaped, the quote after it only clears the flag, and the last quote ends the
    // string. Without this, an escaped quote would turn the check on in the middle of a string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    ASSERT_TRUE(c != ' ' && c != '\n' && c != '\t' && c != '\r') << text;
  }
  // The last byte is the closing brace, so the compact form has no line break at its end.
  EXPECT_EQ(text.back(), '}');
}

TEST(JsonForms, EveryRecordComesBackEqualFromBothForms) {
  Project p = golden_project();
  // The type is qualified because a TEST body is a member of a class derived from testing::Test,
  // which has a member named Run that plain lookup would find first.
  kx::Run r = golden_run();
  for (bool pretty : {false, true}) {
    auto write = [&](const auto& v) { return pretty ? json::to_pretty(v) : json::to_compact(v); };
    auto rp = json::from_text<Project>(write(p));
    ASSERT_TRUE(rp) << rp.error();
    EXPECT_EQ(*rp, p);
    auto rr = json::from_text<kx::Run>(write(r));
    ASSERT_TRUE(rr) << rr.error();
    EXPECT_EQ(*rr, r);
    // The same project appears twice, so this also shows that reading Contents does not reject two
    // projects with one id.
    Contents c{3, {p, p}};
    auto rc = json::from_text<Contents>(write(c));
    ASSERT_TRUE(rc) << rc.error();
    EXPECT_EQ(*rc, c);
    // The records that commands take as arguments, through the argument reader.
    EXPECT_EQ(test::read_argument<Endpoints>(write(p.config)).value(), p.config);
    EXPECT_EQ(test::read_argument<ClientSettings>(write(p.settings)).value(), p.settings);
    EXPECT_EQ(test::read_argument<ClientOverrides>(write(p.setups[0].overrides)).value(), p.setups[0].overrides);
    EXPECT_EQ(test::read_argument<RunValues>(write(r.values)).value(), r.values);
    EXPECT_EQ(test::read_argument<RunConfig>(write(r.config)).value(), r.config);
    // Index 1 is the token step, the one step in the sample that has a request to dereference.
    EXPECT_EQ(test::read_argument<HttpRequest>(write(*r.steps[1].request)).value(), *r.steps[1].request);
  }
}

TEST(JsonForms, ANullFreeValueReadsBackAsAbsent) {
  kx::Run r = golden_run();
  // This fills the optional with a JSON null instead of clearing it. Both states are written as
  // null, so they cannot be told apart on reading, and a record holding such a value does not come
  // back equal.
  r.artifacts.userinfo = Json(nullptr);  // present, but null
  auto back = json::from_text<kx::Run>(json::to_pretty(r));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->artifacts.userinfo.has_value());
  EXPECT_NE(back->artifacts.tokens, std::nullopt);
}

TEST(JsonForms, StringEscapesAreExactlyTheSevenShortOnesAndLowerCaseHex) {
  std::string text = json::to_compact(Check{"\"\\\b\f\n\r\t\x01\x1f/\x7f\xC3\xA9\xF0\x9F\x98\x80", CheckStatus::fail, ""});
  EXPECT_EQ(text, "{\"name\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xC3\xA9\xF0\x9F\x98\x80\",\"status\":\"fail\","
                  "\"detail\":\"\"}");
  // Invalid UTF-8 never reaches a file: it is written as U+FFFD, so the text always reads back.
  std::string bad = json::to_compact(Check{"a\xFF", CheckStatus::pass, ""});
  EXPECT_EQ(bad, "{\"name\":\"a\xEF\xBF\xBD\",\"status\":\"pass\",\"detail\":\"\"}");
}

TEST(JsonForms, EmptyStepInPrettyFormShowsNullsAndEmptyArraysOnTheirOwnLines) {
  // Absent optionals are still written, as null, so every key of the step is present. The text
  // ends at the brace, without a line break.
  EXPECT_EQ(json::to_pretty(Step{}),
            "{\n  \"key\": \"configure\",\n  \"title\": \"\",\n  \"optional\": false,\n  \"status\": \"pending\",\n"
            "  \"summary\": \"\",\n  \"error\": null,\n  \"request\": null,\n  \"response\": null,\n"
            "  \"hops\": [],\n  \"checks\": [],\n  \"finished_at\": null\n}");
}

TEST(JsonForms, FieldOrdersThatDifferBetweenRelatedRecords) {
  // Here status comes before optional, while a full Step writes optional before status. Sharing
  // one field list between the two would break one of the layouts.
  EXPECT_EQ(json::to_compact(StepSummary{StepKey::token, StepStatus::ok, true}),
            R"({"key":"token","status":"ok","optional":true})");
  RunSummary s{"r", "s", 1, -2, WorkflowId::jwt_bearer, {false}, {}};
  EXPECT_EQ(json::to_compact(s),
            R"({"id":"r","setup_id":"s","number":1,"started_at":-2,"workflow":"jwt_bearer","options":{"pkce":false},"steps":[]})");
  EXPECT_EQ(json::to_compact(AppInfo{"Kestrelix", "0.1.0", "dev.grumwhistle.kestrelix", "/d", false}),
            R"({"name":"Kestrelix","version":"0.1.0","identifier":"dev.grumwhistle.kestrelix","data_dir":"/d","debug_build":false})");
}

TEST(JsonForms, StepRequestVariantsCarryOnlyTheirOwnKeysStateFirst) {
  EXPECT_EQ(json::to_compact(StepRequest{StepRequest::Waiting{"the code", 2}}),
            R"({"state":"waiting","what":"the code","step":2})");
  EXPECT_EQ(json::to_compact(StepRequest{StepRequest::Blocked{"no"}}), R"({"state":"blocked","reason":"no"})");
  EXPECT_EQ(json::to_compact(StepRequest{StepRequest::Ready{HttpRequest{"GET", "u", {}, {}}}}),
            R"({"state":"ready","request":{"method":"GET","url":"u","headers":[],"params":[]}})");
}

TEST(JsonForms, FreeValuesAndMapsAreWrittenInAscendingByteOrder) {
  auto free = json::from_text<nlohmann::json>(R"({"z":1,"a":{"y":2,"b":3},"\u00e9":0,"B":1})");
  ASSERT_TRUE(free);
  // Order goes by byte value at each level: B is 0x42, a is 0x61, z is 0x7A, and the accented
  // letter starts with 0xC3, so it comes last. The inner object is sorted too.
  EXPECT_EQ(json::to_compact(*free), "{\"B\":1,\"a\":{\"b\":3,\"y\":2},\"z\":1,\"\xC3\xA9\":0}");
  Discovered d{{"b", "1"}, {"a", "2"}};
  EXPECT_EQ(json::to_compact(d), R"({"a":"2","b":"1"})");
}

TEST(JsonForms, NumbersInFreeValuesKeepTheirKind) {
  auto v = json::from_text<nlohmann::json>("[1, -1, 1.0, 1.5, 18446744073709551615, -9223372036854775808, 1e300, 0.1]");
  ASSERT_TRUE(v) << v.error();
  std::string text = json::to_compact(*v);
  auto back = json::from_text<nlohmann::json>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *v);
  // nlohmann::json treats 1 and 1.0 as equal, so the comparison above would miss a changed kind.
  // These two checks catch it.
  EXPECT_TRUE((*back)[2].is_number_float());
  EXPECT_TRUE((*back)[0].is_number_unsigned());
  // The first 18 characters are enough to show that 1.0 keeps its fraction and that the spaces of
  // the input are gone.
  EXPECT_EQ(text.substr(0, 18), "[1,-1,1.0,1.5,1844");
}

}  // namespace
}  // namespace kx
