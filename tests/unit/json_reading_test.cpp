// The reading rules of the three reader families and their error texts.
#include <gtest/gtest.h>

#include "argument_reading.hpp"
#include "model/holder.hpp"
#include "model/json_io.hpp"
#include "model/project.hpp"
#include "model/run.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

// Returns the error text, or the marker "(read)" on success, so one string comparison covers both
// outcomes. T cannot be deduced from the argument and must be named by the caller.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("(read)") : r.error();
}

// The counterpart of text_error for command arguments. Its errors carry no position, so callers
// compare them whole, without without_position.
template <class T>
std::string arg_error(std::string_view text) {
  auto r = test::read_argument<T>(text);
  return r ? std::string("(read)") : r.error();
}

// " at line L column C" for the place just after the n-th (1-based) occurrence of a text: the line
// counted from 1, the column in bytes within it.
std::string position_after(const std::string& text, const std::string& needle, int n = 1) {
  // The start value npos makes the first search begin at 0, and each later one begins one byte
  // after the previous hit. The needle must occur at least n times in the text.
  std::size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) at = text.find(needle, at == std::string::npos ? 0 : at + 1);
  EXPECT_NE(at, std::string::npos) << needle;
  const std::size_t end = at + needle.size();
  // Counts the line breaks before the end of the needle, including those inside it. For "]\n}" the
  // result is therefore the line of the closing brace.
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
  // The search starts at the last byte of the needle, so a break within the needle also resets the
  // column. In {"name":"a","name":"b"} the second "name" covers bytes 12 to 17, which gives end
  // 18, no break, and column 18.
  const std::size_t last_break = text.rfind('\n', end - 1);
  const std::size_t line_start = last_break == std::string::npos ? 0 : last_break + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

// Drops " at line L column C" from a text-family error.
std::string without_position(const std::string& e) {
  // Searching from the back cuts only the final position, even if a quoted value in the message
  // holds the same words. Text without a position, such as "(read)", comes back unchanged.
  auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

// A minimal, valid run file text with one value replaced.
std::string run_text(const std::string& key, const std::string& value) {
  Json r = Json::parse(json::to_compact(kx::Run{}));
  // The pretty form is used because the search below relies on the space after the colon and on
  // one scalar per line. The first match of the key is the one replaced.
  std::string text = json::to_pretty(kx::Run{});
  auto at = text.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key;
  // The 4 stands for the two quotes, the colon and the space around the key, so from points at the
  // first byte of the value.
  auto from = at + key.size() + 4;
  // Replace the value up to the end of its line (scalars) or the matching bracket (containers).
  std::size_t to = from;
  // One counter serves both bracket kinds, as the text is well formed. Brackets inside strings are
  // counted as well, so the value being replaced must not contain such strings. The loop stops
  // just past the bracket that brings the depth back to 0.
  if (text[from] == '{' || text[from] == '[') {
    int depth = 0;
    for (; to < text.size(); ++to) {
      if (text[to] == '{' || text[to] == '[') ++depth;
      if (text[to] == '}' || text[to] == ']') {
        if (--depth == 0) {
          ++to;
          break;
        }
      }
    }
  } else {
    // A scalar ends at its comma, or at the line break if it is the last member. The comma is
    // kept, so the text around the new value stays valid. A string value with a comma in it would
    // be cut short here.
    to = text.find_first_of(",\n", from);
  }
  return text.substr(0, from) + value + text.substr(to);
}

// The input is a C string, so it ends at the first zero byte and cannot contain one. The error is
// given without its position.
struct SyntaxCase {
  const char* text;
  const char* error;
};

TEST(JsonReading, SyntaxErrorsOfTheTextReader) {
  // Near neighbours get different texts. "[1" ends inside a list, but "[1," ends where a value is
  // due. "nul" could still become null and so counts as ended early, while "nulx" is already
  // wrong. A second root value and a comma before a closing bracket have texts of their own.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value"},
      {"   \n ", "EOF while parsing a value"},
      {"[", "EOF while parsing a list"},
      {"[1", "EOF while parsing a list"},
      {"[1,", "EOF while parsing a value"},
      {"{", "EOF while parsing an object"},
      {"{\"a\"", "EOF while parsing an object"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"\"abc", "EOF while parsing a string"},
      {"\"ab\\", "EOF while parsing a string"},
      {"{\"a\" 1}", "expected `:`"},
      {"[1 2]", "expected `,` or `]`"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"trux", "expected ident"},
      {"nul", "EOF while parsing a value"},
      {"nulx", "expected ident"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"[,1]", "expected value"},
      {"'a'", "expected value"},
      {".5", "expected value"},
      {"\"\\x\"", "invalid escape"},
      {"01", "invalid number"},
      {"-a", "invalid number"},
      {"1.e5", "invalid number"},
      {"1e+", "EOF while parsing a value"},
      {"1ex", "invalid number"},
      {"1e400", "number out of range"},
      {"-1e400", "number out of range"},
      {"\"\xFF\"", "invalid unicode code point"},
      {"\"\xC0\xAF\"", "invalid unicode code point"},
      {"\"\\udc00\"", "invalid unicode code point"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{1:2}", "key must be a string"},
      {"{,}", "key must be a string"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape"},
      {"[1,]", "trailing comma"},
      {"{\"a\":1,}", "trailing comma"},
      {"{} {}", "trailing characters"},
      {"1 x", "trailing characters"},
      {"\"\\u12\"", "unexpected end of hex escape"},
      {"\"\\u12", "unexpected end of hex escape"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Json>(c.text);
    // The assertion ends the test if an input reads, because error() below is meaningful only for
    // a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(without_position(r.error()), c.error) << "input: " << c.text;
    // Only the presence of a position is checked here; the exact lines and columns are covered by
    // the tests that follow.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.text;
  }
  // Valid edge cases read.
  for (const char* ok : {"\"\\ud83d\\ude00\"", "-0", "1E2", "0.5e-3", "1e-400", "[[],{}]", " \t\r\n1 \n"}) {
    // The inputs include a surrogate pair that forms one character, and white space on both sides
    // of a value. 1e-400 is too small for a double and still reads, whereas 1e400 above is refused
    // as out of range.
    auto r = json::from_text<Json>(ok);
    EXPECT_TRUE(r) << ok << ": " << (r ? "" : r.error());
  }
}

// The column counts the bytes consumed on the line, not the place of the next one. In the second
// line of the status sample, two spaces, the 8-byte key, a colon, a space and the 3-byte value add
// up to 15.
TEST(JsonReading, PositionsAreOneBasedLinesAndBytesConsumedOnTheLine) {
  EXPECT_EQ(text_error<Contents>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(text_error<Contents>("\xEF\xBB\xBF{}"), "expected value at line 1 column 0");
  // A missing key is found at the closing brace, which stands alone on line 3.
  EXPECT_EQ(text_error<Contents>("{\n  \"schema_version\": 3\n}"), "missing field `projects` at line 3 column 1");
  // A wrong value: the place where reading stopped, right after the value.
  EXPECT_EQ(text_error<HttpResponse>("{\n  \"status\": \"x\"\n}"),
            "invalid type: string \"x\", expected u16 at line 2 column 15");
  EXPECT_EQ(text_error<Version>("{}\n{}"), "trailing characters at line 2 column 0");
}

struct TypeCase {
  const char* text;
  const char* error;
};

// "invalid type" means the wrong kind of value, and "invalid value" the right kind outside its
// range. For a u32 the number 1.0 is a wrong type although it is whole, while -1 and 4294967296
// are integers that do not fit.
TEST(JsonReading, FoundValuesAndExpectedTextsOfTypeErrors) {
  // The same texts in a file (with a position) and in a command argument (without).
  const TypeCase param_cases[] = {
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":-5})", "invalid type: integer `-5`, expected a string"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string"},
      {R"({"secret":null})", "invalid type: null, expected a boolean"},
      {R"({"secret":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"source":{"what":"code","step":1.0}})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"source":{"what":"code","step":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"source":{"what":"code","step":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"source":{"what":"code"}})", "missing field `step`"},
      {R"({"source":{}})", "missing field `what`"},
      {R"({"source":["code"]})", "invalid length 1, expected struct Source with 2 elements"},
      {R"({"source":[]})", "invalid length 0, expected struct Source with 2 elements"},
      {R"({"source":"code"})", "invalid type: string \"code\", expected struct Source"},
      {R"({"fill":"secret"})", "unknown variant `secret`, expected one of `client_secret`, `basic_auth`, `client_assertion`"},
      {R"("x")", "invalid type: string \"x\", expected struct Param"},
      {R"(7)", "invalid type: integer `7`, expected struct Param"},
  };
  // Each case runs through both readers with one expected text, which pins down that they differ
  // only by the position for these inputs.
  for (const auto& c : param_cases) {
    EXPECT_EQ(without_position(text_error<Param>(c.text)), c.error) << c.text;
    EXPECT_EQ(arg_error<Param>(c.text), c.error) << c.text;
  }
  // A negative zero is a float in a file and the integer 0 in an argument.
  EXPECT_EQ(without_position(text_error<Source>(R"({"what":"a","step":-0})")),
            "invalid type: floating point `-0.0`, expected u32");
  EXPECT_EQ(test::read_argument<Source>(R"({"what":"a","step":-0})").value(), (Source{"a", 0}));
  // Range limits of the integer types.
  EXPECT_EQ(text_error<HttpResponse>(R"({"status":65535,"ms":4294967295})"), "(read)");
  // 65535 is the largest u16 and reads above; one more is refused instead of being wrapped to 0.
  EXPECT_EQ(without_position(text_error<HttpResponse>(R"({"status":65536})")),
            "invalid value: integer `65536`, expected u16");
  // The lowest i64 reads. The next case is one above the highest i64, so the number itself parses
  // and fails only on its range.
  EXPECT_EQ(without_position(text_error<Hop>(R"({"at":-9223372036854775808})")), "(read)");
  EXPECT_EQ(without_position(text_error<Hop>(R"({"at":9223372036854775808})")),
            "invalid value: integer `9223372036854775808`, expected i64");
  // An exponent makes a number floating point even when it is whole, and the message prints it as
  // 1000.0 and not as it was written.
  EXPECT_EQ(without_position(text_error<Hop>(R"({"ms":1e3})")), "invalid type: floating point `1000.0`, expected u32");
  // A header is a pair of exactly two elements. With too few the reader knows the length it found
  // and reports it.
  EXPECT_EQ(without_position(text_error<Hop>(R"({"request_headers":[["a"]]})")),
            "invalid length 1, expected a tuple of size 2");
  // With too many, the text reader stops after the second element and finds more input where the
  // closing bracket should be, so the error speaks of trailing characters and not of a length.
  EXPECT_EQ(without_position(text_error<Hop>(R"({"request_headers":[["a","b","c"]]})")), "trailing characters");
  EXPECT_EQ(without_position(text_error<Hop>(R"({"request_headers":[["a",1]]})")),
            "invalid type: integer `1`, expected a string");
  // Null does not stand for an empty list. A list that may be left out has its key omitted, and
  // the same holds for the map checked below.
  EXPECT_EQ(without_position(text_error<Hop>(R"({"cookies_sent":null})")), "invalid type: null, expected a sequence");
  EXPECT_EQ(without_position(text_error<Project>(R"({"discovered":{"a":1}})")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(without_position(text_error<Project>(R"({"discovered":null})")), "invalid type: null, expected a map");
}

// A null pointer marks a column that the table does not cover. It must not be passed to a
// comparison with a std::string, which requires a real C string.
struct EnumCase {
  const char* value;
  const char* text;    // error of the reader from JSON text (a Hop's lane), or "(read)"
  const char* arg;     // error of the argument reader (a step argument)
};

TEST(JsonReading, EnumFormsAndTheirErrorsPerFamily) {
  // An enum value is either its name or an object with that name as the single key and null as its
  // value. Whatever has neither shape, including an object with no key or two keys, gets the plain
  // "expected value" from the text reader.
  const EnumCase cases[] = {
      {R"("back")", "(read)", "(read)"},
      {R"({"back":null})", "(read)", "(read)"},
      {R"("Back")", "unknown variant `Back`, expected `front` or `back`", nullptr},
      {R"({"sideways":null})", "unknown variant `sideways`, expected `front` or `back`", nullptr},
      {R"({"back":1})", "invalid type: integer `1`, expected unit", nullptr},
      {R"({"back":{}})", "invalid type: map, expected unit", nullptr},
      {R"({})", "expected value", nullptr},
      {R"({"back":null,"front":null})", "expected value", nullptr},
      {R"(null)", "expected value", nullptr},
      {R"(1)", "expected value", nullptr},
      {R"(true)", "expected value", nullptr},
      {R"(["back"])", "expected value", nullptr},
  };
  for (const auto& c : cases) {
    // The value is wrapped as the lane of a Hop, so the enum is read as a field of a record and
    // not as a whole document.
    std::string hop = std::string(R"({"lane":)") + c.value + "}";
    EXPECT_EQ(without_position(text_error<Hop>(hop)), c.text) << c.value;
  }
  // A missing lane reads as front.
  EXPECT_EQ(json::from_text<Hop>("{}").value().lane, Lane::front);

  // The argument reader accepts the same two forms but describes a wrong shape more closely: it
  // names the type it found, or asks for a single key. An empty object under the name is still
  // refused, since only null counts as the unit value here.
  const EnumCase arg_cases[] = {
      {R"("token")", nullptr, "(read)"},
      {R"({"token":null})", nullptr, "(read)"},
      {R"(3)", nullptr, "invalid type: integer `3`, expected string or map"},
      {R"(null)", nullptr, "invalid type: null, expected string or map"},
      {R"({})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"token":null,"userinfo":null})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"token":{}})", nullptr, "invalid type: map, expected unit"},
      {R"("Token")", nullptr,
       "unknown variant `Token`, expected one of `configure`, `authorize`, `token`, `userinfo`, `refresh`, `logout`, "
       "`assertion`"},
  };
  for (const auto& c : arg_cases) EXPECT_EQ(arg_error<StepKey>(c.value), c.arg) << c.value;

  // Names are matched with their case. The wording depends on how many variants exist: one is
  // named alone, two are joined by "or", and three or more follow "expected one of".
  EXPECT_EQ(arg_error<SaveTarget>(R"("Project")"), "unknown variant `Project`, expected `setup` or `project`");
  EXPECT_EQ(without_position(text_error<Project>(R"({"provider":"okta"})")),
            "unknown variant `okta`, expected `oidc`");
  EXPECT_EQ(without_position(text_error<kx::Step>(R"({"status":"OK"})")),
            "unknown variant `OK`, expected one of `pending`, `ok`, `failed`");
}

// A run configuration sets its members aside and reads them later, and values read that way follow
// slightly different rules from values read directly. These checks fix the differences, so the two
// paths should not be merged without care.
TEST(JsonReading, BufferedContentAcceptsAnEmptyMapAsUnitAndCountsSurplusElements) {
  // client_auth inside a run configuration argument: {"none": {}} reads like null.
  auto rc = test::read_argument<RunConfig>(R"({"client_auth":{"none":{}}})");
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(rc->client.client_auth, ClientAuth::none);
  // The same text that reads inside a run configuration is refused when the client settings are
  // the argument themselves.
  EXPECT_EQ(arg_error<ClientSettings>(R"({"client_auth":{"none":{}}})"), "invalid type: map, expected unit");
  EXPECT_EQ(arg_error<RunConfig>(R"({"client_auth":5})"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(arg_error<RunConfig>(R"({"client_auth":{}})"), "invalid value: map, expected map with a single key");

  // Surplus elements in each family.
  EXPECT_EQ(without_position(text_error<Source>(R"(["a",1,2])")), "trailing characters");
  // A comma directly before the closing bracket is a syntax error of its own and takes the place
  // of the complaint about surplus elements.
  EXPECT_EQ(without_position(text_error<Source>(R"(["a",1,])")), "trailing comma");
  EXPECT_EQ(arg_error<Source>(R"(["a",1,2])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(arg_error<Param>(R"(["a","b",null,false,null,6])"), "invalid length 6, expected fewer elements in array");
  // In a value that was set aside, the message gives the expected count and says "in sequence".
  // Read directly, the same six elements give "expected fewer elements in array", as in the check
  // above.
  EXPECT_EQ(arg_error<RunConfig>(R"({"extra_token":[["a","b",null,false,null,6]]})"),
            "invalid length 6, expected 5 elements in sequence");
  // The rule reaches nested records: the Param has a valid number of elements, but the Source
  // inside it has 3 instead of 2.
  EXPECT_EQ(arg_error<RunConfig>(R"({"extra_token":[["a","b",["code",1,0]]]})"),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(arg_error<RunValues>(R"(["a","b","c","d"])"), "invalid length 4, expected fewer elements in array");
}

// A repeat is detected as soon as the key string ends, before its colon is looked at. The error
// therefore points at the key even when the colon is missing or the text stops there.
TEST(JsonReading, ARepeatedKeyIsPlacedJustAfterItself) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The second key starts after 12 bytes. "name" takes 6 bytes with its quotes, giving column 18,
  // and the escaped spelling takes 11, giving 23. For a missing colon, white space already passed
  // is counted: {"name" "a"} fails at column 8, not 7.
  const std::vector<Case> cases = {
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      // White space before the colon does not move it, nor does the colon's absence hide it.
      {R"({"name":"a","name"   :   "b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","name"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","name")", "duplicate field `name` at line 1 column 18"},
      {"{\"name\": \"a\",\n  \"name\"\n  : \"b\"}", "duplicate field `name` at line 2 column 8"},
      // The key as written, escapes and all, not as decoded.
      {R"({"name":"a","n\u0061me":"b"})", "duplicate field `name` at line 1 column 23"},
      // A key that is no field, or a first occurrence, still needs its colon.
      {R"({"name":"a","other"})", "expected `:` at line 1 column 19"},
      {R"({"name" "a"})", "expected `:` at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error<Param>(c.text), c.error) << c.text;
}

TEST(JsonReading, RepeatedKeys) {
  // A record in a file: an error. A free value or a map: the last one wins.
  const std::string twice = R"({"name":"a","name":"b"})";
  // The expected place is computed from the second occurrence of the key, which keeps the check
  // valid if the sample text changes.
  EXPECT_EQ(text_error<Param>(twice), "duplicate field `name`" + position_after(twice, "\"name\"", 2));
  auto p = json::from_text<Project>(R"({"discovered":{"b":"1","a":"2","b":"3"}})");
  ASSERT_TRUE(p) << p.error();
  // The later value 3 replaces 1 under b, and the map is still written in ascending key order,
  // with a first.
  EXPECT_EQ(json::to_compact(p->discovered), R"({"a":"2","b":"3"})");
  auto free = json::from_text<Json>(R"({"k":1,"k":2})");
  EXPECT_EQ(free.value()["k"], 2);
  // In a command argument the last occurrence wins without error, the earlier one unread.
  auto arg = test::read_argument<Param>(R"({"name":"a","name":"b"})");
  EXPECT_EQ(arg.value().name, "b");
  // The first error in document order wins: here the wrong type comes before the repeated key.
  EXPECT_EQ(without_position(text_error<Param>(R"({"name":1,"name":"b"})")),
            "invalid type: integer `1`, expected a string");
  const std::string after_skip = R"({"name":"a","x":{"y":1,"y":2},"name":"b"})";
  // The value of the unknown key x repeats y, but skipped content is not checked for repeats. The
  // first error is thus the second name, after the skipped value.
  EXPECT_EQ(text_error<Param>(after_skip), "duplicate field `name`" + position_after(after_skip, "\"name\"", 2));
}

TEST(JsonReading, RunConfigReadsItsPartsAfterItsClosingBrace) {
  // ignore_validation is read at once; its repeat fails at once.
  std::string file = run_text("config", R"({"ignore_validation":true,"ignore_validation":false})");
  // The key occurs in the default run as well, but run_text has replaced the whole config object,
  // so the second match is the repeated one.
  EXPECT_EQ(text_error<kx::Run>(file),
            "duplicate field `ignore_validation`" + position_after(file, "\"ignore_validation\"", 2));
  // Endpoint faults are reported before client faults, whatever the order in the object.
  EXPECT_EQ(arg_error<RunConfig>(R"({"client_id":5,"issuer":7})"), "invalid type: integer `7`, expected a string");
  // client_id comes first in the text, yet the fault in issuer is the one reported, because the
  // endpoint part is read before the client part.
  EXPECT_EQ(without_position(text_error<kx::Run>(run_text("config", R"({"client_id":5,"issuer":7})"))),
            "invalid type: integer `7`, expected a string");
  // A repeated endpoint key in a file, found once the configuration has ended: placed at its end.
  std::string issuer_twice = run_text("config", R"({"issuer":"a","issuer":"b"})");
  // The needle ends with the brace of the configuration, so the computed position lies after the
  // whole object and not after the repeated key.
  EXPECT_EQ(text_error<kx::Run>(issuer_twice),
            "duplicate field `issuer`" + position_after(issuer_twice, R"("issuer":"b"})"));
  // A duplicate inside a Param inside the buffered extra_token still fails.
  std::string dup = run_text("config", "{\"extra_token\":[{\"name\":\"a\",\"name\":\"b\"}]\n}");
  // ... with the position of the configuration's closing brace.
  EXPECT_EQ(text_error<kx::Run>(dup), "duplicate field `name`" + position_after(dup, "]\n}"));

  // For these members null is not a way to ask for the default; leaving the key out is.
  EXPECT_EQ(arg_error<RunConfig>(R"({"ignore_validation":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(arg_error<RunConfig>(R"({"extra_token":null})"), "invalid type: null, expected a sequence");
  // Many records can also be read from an array of their fields in order, but a run configuration
  // takes an object only, in both readers.
  EXPECT_EQ(arg_error<RunConfig>(R"([])"), "invalid type: sequence, expected struct RunConfig");
  EXPECT_EQ(without_position(text_error<RunConfig>(R"([])")), "invalid type: sequence, expected struct RunConfig");
  // Unknown keys (pkce) are dropped; keys in any order give the same record, written back in order.
  auto a = test::read_argument<RunConfig>(R"({"pkce":true,"scope":"x","ignore_validation":true})");
  // The two texts differ in key order and in the type of the unknown key. A dropped value is never
  // matched against a type, so an object under pkce does no harm.
  auto b = json::from_text<RunConfig>(R"({"ignore_validation":true,"pkce":{"deep":[1]},"scope":"x"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(json::to_compact(*a).find("pkce"), std::string::npos);
  // The configuration is written flat: the endpoint fields, then the client fields, then
  // ignore_validation, without nested objects. Unlike ClientSettings it has no pkce field to
  // write.
  EXPECT_EQ(json::to_compact(RunConfig{}),
            R"({"issuer":"","authorization_endpoint":"","token_endpoint":"","userinfo_endpoint":"","jwks_uri":"",)"
            R"("end_session_endpoint":"","client_id":"","redirect_uri":"","post_logout_redirect_uri":"","scope":"",)"
            R"("client_auth":"none","extra_authorize":[],"extra_token":[],"assertion_header":"","assertion_claims":"",)"
            R"("ignore_validation":false})");
}

TEST(JsonReading, RequiredKeysAndStrictArrays) {
  // The keys must stay in field order, as the array form built further down depends on it. All 16
  // are required in a run file.
  const char* keys[] = {"schema_version", "id", "project_id", "setup_id", "number", "started_at",
                        "provider", "workflow", "options", "discovery_url", "config", "discovered",
                        "values", "steps", "artifacts", "live"};
  Json full = Json::parse(json::to_compact(kx::Run{}));
  for (const char* key : keys) {
    // Each pass erases one key from a new copy, so exactly one is missing and the message can name
    // no other.
    Json j = full;
    j.erase(key);
    EXPECT_EQ(without_position(text_error<kx::Run>(j.dump())), std::string("missing field `") + key + "`");
  }
  Json j = full;
  // With two keys missing, the one that comes first in field order is reported.
  j.erase("id");
  j.erase("live");
  EXPECT_EQ(without_position(text_error<kx::Run>(j.dump())), "missing field `id`");

  // An array carries no names, so position alone decides which field an element belongs to.
  Json arr = Json::array();
  for (const char* key : keys) arr.push_back(full[key]);
  EXPECT_EQ(text_error<kx::Run>(arr.dump()), "(read)");
  // Dropping the last of 16 elements must fail: a record with required fields does not fill a
  // short array with defaults.
  arr.erase(arr.size() - 1);
  EXPECT_EQ(without_position(text_error<kx::Run>(arr.dump())), "invalid length 15, expected struct Run with 16 elements");

  EXPECT_EQ(without_position(text_error<Contents>("{}")), "missing field `schema_version`");
  EXPECT_EQ(without_position(text_error<Contents>(R"({"projects":[]})")), "missing field `schema_version`");
  EXPECT_EQ(without_position(text_error<Contents>(R"([3])")), "invalid length 1, expected struct Contents with 2 elements");
  EXPECT_EQ(text_error<Contents>(R"([3,[]])"), "(read)");
  EXPECT_EQ(without_position(text_error<Version>("[]")), "invalid length 0, expected struct Version with 1 element");
  // The version probe has one field, so its array form holds one element. A full Contents array
  // such as [3,[]] is too long for it, although it is valid for Contents.
  EXPECT_EQ(without_position(text_error<Version>("[3,[]]")), "trailing characters");
  // The probe skips every other key unbuilt: a null version and a number for projects are no error for it.
  auto v = json::from_text<Version>(R"({"schema_version":null,"projects":5})");
  ASSERT_TRUE(v) << v.error();
  // Null reads as an absent version, the same as a missing key would leave it.
  EXPECT_FALSE(v->schema_version);
  // The same text fails for the full record, so a successful probe does not mean that the contents
  // can be read.
  EXPECT_NE(text_error<Contents>(R"({"schema_version":null,"projects":5})"), "(read)");
  EXPECT_EQ(text_error<Version>(R"({"schema_version":3,"schema_version":3})"),
            "duplicate field `schema_version` at line 1 column 36");
  EXPECT_EQ(without_position(text_error<Version>(R"({"schema_version":"3"})")),
            "invalid type: string \"3\", expected u32");
  // Skipping a value still parses it, so a syntax error inside an ignored key makes the whole read
  // fail.
  EXPECT_EQ(without_position(text_error<Version>(R"({"schema_version":3,"projects":[1,]})")), "trailing comma");
}

TEST(JsonReading, DefaultsOfMissingKeysAndShortArrays) {
  // The default differs by record: pkce is true in the workflow options, false in the client
  // settings, and absent in the overrides. Code that copies between them cannot rely on a shared
  // default.
  EXPECT_EQ(json::from_text<WorkflowOptions>("{}").value().pkce, true);
  EXPECT_EQ(json::from_text<WorkflowOptions>("[]").value().pkce, true);
  EXPECT_EQ(json::from_text<WorkflowOptions>(R"({"pkce":false})").value().pkce, false);
  EXPECT_EQ(json::from_text<ClientSettings>("{}").value(), ClientSettings{});
  EXPECT_FALSE(json::from_text<ClientSettings>("{}").value().pkce);
  // The settings hold a plain boolean, for which null is a wrong type. In the overrides below the
  // same null is valid and means that nothing is overridden.
  EXPECT_EQ(arg_error<ClientSettings>(R"({"pkce":null})"), "invalid type: null, expected a boolean");
  EXPECT_FALSE(test::read_argument<ClientOverrides>(R"({"pkce":null,"scope":null})").value().pkce);
  // An empty string is an override with an empty value and must not collapse into the absent
  // state.
  EXPECT_EQ(test::read_argument<ClientOverrides>(R"({"scope":""})").value().scope, std::optional<std::string>(""));
  // The parameter changes are a plain record and not an optional, so null is refused; an omitted
  // key gives two empty lists, as the written form below shows.
  EXPECT_EQ(arg_error<ClientOverrides>(R"({"extra_authorize":null})"), "invalid type: null, expected struct ParamChanges");
  EXPECT_EQ(json::to_compact(ClientOverrides{}),
            R"({"client_id":null,"redirect_uri":null,"post_logout_redirect_uri":null,"scope":null,"client_auth":null,)"
            R"("pkce":null,"extra_authorize":{"disabled":[],"added":[]},"extra_token":{"disabled":[],"added":[]},)"
            R"("assertion_header":null,"assertion_claims":null})");
  // Where all fields have defaults, a short array fills fields from the front and leaves the rest
  // at their defaults. One element sets just the issuer.
  auto e = test::read_argument<Endpoints>(R"(["https://iss"])");
  EXPECT_EQ(e.value().issuer, "https://iss");
  EXPECT_EQ(e.value().token_endpoint, "");
  // Endpoints has six fields. Fewer elements are accepted, but a seventh is an error and is not
  // dropped.
  EXPECT_EQ(arg_error<Endpoints>(R"(["1","2","3","4","5","6","7"])"), "invalid length 7, expected fewer elements in array");
  auto param = test::read_argument<Param>(R"(["n","v"])");
  EXPECT_EQ(param.value(), (Param{"n", "v", {}, false, {}}));
  auto step = json::from_text<kx::Step>("{}");
  EXPECT_EQ(step.value(), kx::Step{});
  auto check = json::from_text<Check>(R"(["name"])");
  EXPECT_EQ(check.value(), (Check{"name", CheckStatus::pass, ""}));
  // Null and a missing key give the same result for an optional field: the cookie has no value.
  auto cookie = json::from_text<Cookie>(R"({"name":"a","value":null})");
  EXPECT_EQ(cookie.value(), (Cookie{"a", {}, {}, std::nullopt}));
  // A key that differs only in case is a key the record does not have.
  EXPECT_EQ(json::from_text<RunValues>(R"({"State":"x"})").value().state, "");
  // Two elements fill state and nonce in order, and the third field stays empty.
  EXPECT_EQ(test::read_argument<RunValues>(R"(["a","b"])").value(), (RunValues{"a", "b", ""}));
  // An unknown key is skipped whatever it holds.
  EXPECT_EQ(text_error<HttpRequest>(R"({"x":{"y":[1,{"z":null}]},"method":"GET"})"), "(read)");
}

// A holder is a kind together with an id, given as an object with its keys in any order and extra
// keys ignored, or as an array with the kind first.
TEST(JsonReading, HolderForms) {
  struct Case {
    const char* arg;
    const char* result;  // "kind:id" or the error
  };
  // The kind may be an object with a null value, like other enums, when the holder is an object.
  // In the array form only a string is accepted as the kind. An array must have exactly two
  // elements, and both keys are required in an object.
  const Case cases[] = {
      {R"({"id":"abc","kind":"setup","note":1})", "setup:abc"},
      {R"({"kind":{"project":null},"id":"p"})", "project:p"},
      {R"(["project","abc"])", "project:abc"},
      {R"({"kind":"project"})", "missing field `id`"},
      {R"({"id":"abc"})", "missing field `kind`"},
      {R"({"kind":"team","id":"x"})", "unknown variant `team`, expected `project` or `setup`"},
      {R"({"kind":"setup","id":5})", "invalid type: integer `5`, expected a string"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Holder"},
      {R"(["project"])", "invalid length 1, expected adjacently tagged enum Holder"},
      {R"(["project","a","b"])", "invalid length 3, expected fewer elements in array"},
      {R"([{"project":null},"a"])", "invalid type: map, expected variant identifier"},
      {R"(["group","a"])", "unknown variant `group`, expected `project` or `setup`"},
      {R"("project")", "invalid type: string \"project\", expected adjacently tagged enum Holder"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum Holder"},
  };
  for (const auto& c : cases) {
    auto h = test::read_argument<Holder>(c.arg);
    // Joins the kind and id as "setup:abc", or takes the error text, so a single column in the
    // table can describe either result.
    std::string got = h ? std::string(wire_name(h->kind)) + ":" + h->id : h.error();
    EXPECT_EQ(got, c.result) << c.arg;
  }
}

TEST(JsonReading, NestingLimitCountsEveryLevelOfTheWholeDocument) {
  // A run file whose userinfo nests arrays so deep that the file reaches 127 levels reads; one more fails.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Levels above userinfo: the run object (1) and artifacts (2).
  EXPECT_EQ(text_error<kx::Run>(run_text("artifacts", "{\"userinfo\":" + nested(125) + "}")), "(read)");
  // The run and its artifacts use two levels. With 125 arrays below them the depth is 127, the
  // highest that reads, and with 126 it is 128 and fails.
  EXPECT_EQ(without_position(text_error<kx::Run>(run_text("artifacts", "{\"userinfo\":" + nested(126) + "}"))),
            "recursion limit exceeded");
  // Also while a value is skipped, and while it is set aside for the run configuration.
  EXPECT_EQ(without_position(text_error<kx::Run>(run_text("artifacts", "{\"unknown\":" + nested(126) + "}"))),
            "recursion limit exceeded");
  // The config object is also at level 2, so the same 126 arrays under its unknown key go over the
  // limit even though the value would be dropped.
  EXPECT_EQ(without_position(text_error<kx::Run>(run_text("config", "{\"pkce\":" + nested(126) + "}"))),
            "recursion limit exceeded");
  // Without enclosing objects, all 127 levels are available to the arrays themselves.
  EXPECT_EQ(json::from_text<Json>(nested(127)).has_value(), true);
  EXPECT_EQ(without_position(text_error<Json>(nested(128))), "recursion limit exceeded");
}

TEST(JsonReading, HostileInputIsRefusedWithItsTextNeverACrash) {
  // Deep, huge and malformed inputs, in every reader.
  std::string deep(1'000'000, '[');
  // The outer bracket opens the array form of Contents, and the second one stands where the schema
  // version is due. The type error comes at once, long before the depth matters.
  EXPECT_EQ(without_position(text_error<Contents>(deep)), "invalid type: sequence, expected u32");
  // The projects value is skipped by the probe, and skipping counts levels too. The limit has to
  // hold there, or deeply nested input could use up the stack.
  EXPECT_EQ(without_position(text_error<Version>(R"({"projects":)" + deep)), "recursion limit exceeded");
  EXPECT_EQ(without_position(text_error<Json>(deep)), "recursion limit exceeded");
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_EQ(without_position(text_error<Project>(R"({"x":)" + objects)), "recursion limit exceeded");
  std::string big_string = "\"" + std::string(20'000'000, 'x');
  // The string of 20 million bytes is never closed, so the reader has to go through all of it
  // before it can report the end of input.
  EXPECT_EQ(without_position(text_error<Param>(R"({"name":)" + big_string)), "EOF while parsing a string");
  std::string garbage;
  // The formula gives the same bytes on each run. As 7919 is odd, 256 consecutive values of i
  // produce every byte value once, and the largest product, for i = 4095, still fits in an int.
  // The first byte is 0, which cannot start a JSON value.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 256);
  EXPECT_NE(text_error<kx::Run>(garbage), "(read)");
  // Each prefix lacks at least the closing brace of the run, so none may read, starting with the
  // empty text at cut 0. The bound must stay below the length of the full text, which would read.
  for (std::size_t cut = 0; cut < 400; ++cut) {
    std::string text = json::to_pretty(kx::Run{}).substr(0, cut);
    EXPECT_NE(text_error<kx::Run>(text), "(read)") << cut;
  }
}

}  // namespace
}  // namespace kx
