// The router's argument rules, driven through the router as the shell drives it: every form an
// argument may take, and every refusal, which must come before the body runs (nothing changes in
// the store or on disk) and as a plain JSON string naming the command and the argument.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::json_string;

// GoogleTest builds a new fixture for each test, so each starts with its own directory, store and
// run. Within one test the table cases share that state, which is why a refusal is judged by
// comparing snapshots and not against fixed contents.
class CommandArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    Json project = h.ok("create_project", {{"name", "P"}});
    project_id = project["id"];
    // A new project already holds one setup, at index 0. Setups that the tests create later
    // therefore appear from index 1 on.
    setup_id = project["setups"][0]["id"];
    Json run = h.ok("create_run", {{"setupId", setup_id}});
    run_id = run["id"];
  }

  // Fills {P}, {S} and {R} with the ids of the fixture's project, setup and run.
  std::string fill(std::string text) const {
    // The marks are replaced one kind after another, in arguments and expected values alike; a
    // text without marks comes back unchanged.
    for (auto [mark, value] : {std::pair{"{P}", project_id}, {"{S}", setup_id}, {"{R}", run_id}}) {
      // Searches again from the start after each replacement, so a repeated mark is filled
      // everywhere; this ends because an id does not contain its own mark. The 3 is the length of
      // a mark such as {P}.
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, value);
    }
    return text;
  }

  // What the body of a command could have changed: the projects file and every run as held.
  std::string snapshot() {
    // The file and the answers are both taken because they can differ: a body that changed the
    // held projects without writing them, or the reverse, shows up in one of the two.
    std::string out = test::slurp(dir / "projects.json");
    out += h.call("list_projects").json;
    // Doubled braces are fmt's escape for a literal brace, so this yields {"runId":"..."} with the
    // id in place of the inner pair.
    out += h.call("get_run", fmt::format(R"({{"runId":"{}"}})", run_id)).json;
    return out;
  }

  // Plain pointers, which the struct does not own: a text put together at run time has to live in
  // a named string for as long as the table is used.
  struct Refusal {
    const char* command;
    const char* args;
    const char* text;  // the whole refusal, a plain string
  };

  // The call is refused with the text, before its body changed anything.
  void expect_refused(const Refusal& c) {
    // The arguments are filled in, the expected text is not: the refusals in the tables quote no
    // id, so they are compared as written.
    std::string args = fill(c.args);
    SCOPED_TRACE(std::string(c.command) + " " + args);
    // Taken anew for each case, so the comparison stays right whatever earlier calls in the same
    // test have changed.
    std::string before = snapshot();
    auto a = h.call(c.command, args);
    // The command exists, so the call counts as handled although it fails; an unknown name gives
    // false here.
    EXPECT_TRUE(a.handled);
    EXPECT_FALSE(a.ok);
    // json_string gives the text as a quoted JSON string. Errors from a command's own body look
    // different: the tests build those with app_error_json, from a code and a message. So the form
    // alone tells a refused argument from a failed command.
    EXPECT_EQ(a.json, json_string(c.text));
    EXPECT_EQ(snapshot(), before);
  }

  // Members are built in this order and destroyed in reverse: the harness takes its path from the
  // directory, and the directory has to remain until the harness has gone.
  test::TempDir dir{"kx-args-"};
  test::CommandHarness h{dir.path()};
  std::string project_id, setup_id, run_id;
};


// Absent and null differ: a missing key gives "is missing", while null is a wrong type for a
// required text. An enum given {} fails as a map without its single key, and one given
// {"jwt_bearer":1} fails on the value beside a good name, so the complaint is about the innermost
// thing that does not fit.
TEST_F(CommandArguments, EachRefusalNamesTheCommandAndTheKeyAndComesBeforeTheBody) {
  // A column is the number of bytes read before the reader stopped: {"name": has 8 bytes, so its
  // end is column 8, and a byte order mark at the very start is column 0. The columns of the last
  // two cases include the filled-in id. In the unfinished secret the text takes 42 bytes apart
  // from the id, so column 54 holds for ids of 12 characters; a change to the id's length moves
  // both numbers.
  const Refusal cases[] = {
      // Missing keys, and null where a text is required.
      {"rename_project", R"({"id":"{P}"})", "command `rename_project`: argument `name` is missing"},
      {"create_project", R"({})", "command `create_project`: argument `name` is missing"},
      {"create_project", R"({"name":null})", "command `create_project`: argument `name`: invalid type: null, expected a string"},
      {"create_run", R"({"fromRun":"{R}"})", "command `create_run`: argument `setupId` is missing"},
      // Wrong JSON types.
      {"create_project", R"({"name":7})", "command `create_project`: argument `name`: invalid type: integer `7`, expected a string"},
      {"set_keep_cookie_values", R"({"keep":"false"})",
       "command `set_keep_cookie_values`: argument `keep`: invalid type: string \"false\", expected a boolean"},
      {"set_ignore_validation", R"({"setupId":"{S}","ignore":0})",
       "command `set_ignore_validation`: argument `ignore`: invalid type: integer `0`, expected a boolean"},
      {"create_run", R"({"setupId":"{S}","fromRun":5})",
       "command `create_run`: argument `fromRun`: invalid type: integer `5`, expected a string"},
      // Enums: a name in other case, a name no step has, a number, an empty or a two-key object.
      {"step_request", R"({"runId":"{R}","step":"Token"})",
       "command `step_request`: argument `step`: unknown variant `Token`, expected one of `configure`, `authorize`, "
       "`token`, `userinfo`, `refresh`, `logout`, `assertion`"},
      {"step_request", R"({"runId":"{R}","step":"introspect"})",
       "command `step_request`: argument `step`: unknown variant `introspect`, expected one of `configure`, "
       "`authorize`, `token`, `userinfo`, `refresh`, `logout`, `assertion`"},
      {"step_request", R"({"runId":"{R}","step":3})",
       "command `step_request`: argument `step`: invalid type: integer `3`, expected string or map"},
      {"step_request", R"({"runId":"{R}","step":{}})",
       "command `step_request`: argument `step`: invalid value: map, expected map with a single key"},
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":{"jwt_bearer":1}})",
       "command `create_setup`: argument `workflow`: invalid type: integer `1`, expected unit"},
      {"save_run_config", R"({"runId":"{R}","target":"Project"})",
       "command `save_run_config`: argument `target`: unknown variant `Project`, expected `setup` or `project`"},
      // Records: missing required keys, wrong field types, surplus positional elements.
      {"set_client_secret", R"({"holder":{"kind":"project"},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: missing field `id`"},
      {"set_client_secret", R"({"holder":["project"],"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid length 1, expected adjacently tagged enum Holder"},
      {"set_client_secret", R"({"holder":["project","{P}","x"],"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid length 3, expected fewer elements in array"},
      {"set_client_secret", R"({"holder":{"kind":"team","id":"{P}"},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: unknown variant `team`, expected `project` or `setup`"},
      {"set_client_secret", R"({"holder":{"kind":"project","id":"{P}"},"secret":false})",
       "command `set_client_secret`: argument `secret`: invalid type: boolean `false`, expected a string"},
      {"update_project_config", R"({"id":"{P}","discoveryUrl":"","config":["a","b","c","d","e","f","g"]})",
       "command `update_project_config`: argument `config`: invalid length 7, expected fewer elements in array"},
      {"update_project_config", R"({"id":"{P}","discoveryUrl":"","config":{"issuer":1}})",
       "command `update_project_config`: argument `config`: invalid type: integer `1`, expected a string"},
      {"update_project_settings", R"({"id":"{P}","settings":{"client_auth":{"none":{}}}})",
       "command `update_project_settings`: argument `settings`: invalid type: map, expected unit"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":null}})",
       "command `update_setup_overrides`: argument `overrides`: invalid type: null, expected struct ParamChanges"},
      {"update_run_values", R"({"runId":"{R}","values":["s","n","v","w"]})",
       "command `update_run_values`: argument `values`: invalid length 4, expected fewer elements in array"},
      // RunConfig is one flat object, never an array.
      {"update_run_config", R"({"runId":"{R}","config":["x"]})",
       "command `update_run_config`: argument `config`: invalid type: sequence, expected struct RunConfig"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":{}}})",
       "command `update_run_config`: argument `config`: invalid type: map, expected a sequence"},
      // With two bad arguments only the first in reading order is named.
      {"update_project_config", R"({"id":1,"discoveryUrl":2,"config":3})",
       "command `update_project_config`: argument `id`: invalid type: integer `1`, expected a string"},
      {"update_project_config", R"({"id":"{P}","discoveryUrl":2,"config":3})",
       "command `update_project_config`: argument `discoveryUrl`: invalid type: integer `2`, expected a string"},
      // Arguments that are no JSON object at all.
      {"create_project", R"([1])", "command `create_project`: argument `name`: the arguments are not a JSON object"},
      {"create_project", R"(null)", "command `create_project`: argument `name`: the arguments are not a JSON object"},
      {"create_project", R"({"name":)",
       "command `create_project`: argument `name`: the arguments are not JSON: EOF while parsing a value at line 1 "
       "column 8"},
      {"create_project", "",
       "command `create_project`: argument `name`: the arguments are not JSON: EOF while parsing a value at line 1 "
       "column 0"},
      {"create_project", "\xEF\xBB\xBF{\"name\":\"x\"}",
       "command `create_project`: argument `name`: the arguments are not JSON: expected value at line 1 column 0"},
      {"create_project", R"({"name":"x"} {})",
       "command `create_project`: argument `name`: the arguments are not JSON: trailing characters at line 1 column 13"},
      {"create_project", R"({"name":"x","note":1e400})",
       "command `create_project`: argument `name`: the arguments are not JSON: number out of range at line 1 column 24"},
      // The text the reader stopped in is not quoted back: it may be the secret being set.
      {"set_client_secret", R"({"holder":["project","{P}"],"secret":"hunter2)",
       "command `set_client_secret`: argument `holder`: the arguments are not JSON: EOF while parsing a string at "
       "line 1 column 54"},
      {"set_private_key", R"({"holder":["project","{P}"],"pem":-----BEGIN})",
       "command `set_private_key`: argument `holder`: the arguments are not JSON: invalid number at line 1 column 44"},
  };
  // Text that is not JSON is blamed on the first argument the command reads, wherever the damage
  // is: in one case the broken value is "secret", and the refusal names `holder`. A member that
  // the command does not take can cause this too, as `note` with 1e400 does for `name`.
  for (const auto& c : cases) expect_refused(c);
}

// The complaints of the readers of records and enums inside arguments, each as it reaches the
// refusal: records judge their fields in ascending key order and stop at the first bad one.
TEST_F(CommandArguments, TheReadersComplaintsInsideRecordsAndEnumsReachTheRefusalWhole) {
  // The list of names is part of the complaint, so a step that is added, renamed or moved changes
  // this text and the ones spelled out in the test above.
  const char* steps = "one of `configure`, `authorize`, `token`, `userinfo`, `refresh`, `logout`, `assertion`";
  // A named string, since the table keeps the pointer from c_str(); a temporary would be gone
  // before the loop reads it. An unknown name inside a one-key object gives the same complaint as
  // the bare name.
  const std::string step_unknown =
      std::string("command `step_request`: argument `step`: unknown variant `introspect`, expected ") + steps;
  // In {"state":1,"nonce":2,"code_verifier":3} the refusal quotes 3, because code_verifier sorts
  // first. A run configuration is read in two parts, so with client_id 2, issuer 4, jwks_uri 3 and
  // scope 1 it quotes 4: issuer is the first endpoint key present, and client_id waits for the
  // second part although it sorts ahead. Entries set aside there also word their lengths
  // differently: six elements for a parameter give "expected 5 elements in sequence", against
  // "expected fewer elements in array" in a setup's overrides.
  const Refusal cases[] = {
      // Every form an enum argument may not take, for each enum a command reads.
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":"implicit"})",
       "command `create_setup`: argument `workflow`: unknown variant `implicit`, expected one of "
       "`authorization_code`, `jwt_bearer`, `client_credentials`"},
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":{"implicit":null}})",
       "command `create_setup`: argument `workflow`: unknown variant `implicit`, expected one of "
       "`authorization_code`, `jwt_bearer`, `client_credentials`"},
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":{"jwt_bearer":"x"}})",
       "command `create_setup`: argument `workflow`: invalid type: string \"x\", expected unit"},
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":{"jwt_bearer":{}}})",
       "command `create_setup`: argument `workflow`: invalid type: map, expected unit"},
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":{}})",
       "command `create_setup`: argument `workflow`: invalid value: map, expected map with a single key"},
      {"create_setup", R"({"projectId":"{P}","name":"x","workflow":null})",
       "command `create_setup`: argument `workflow`: invalid type: null, expected string or map"},
      {"step_request", R"({"runId":"{R}","step":{"introspect":null}})", step_unknown.c_str()},
      {"step_request", R"({"runId":"{R}","step":{"token":null,"userinfo":null}})",
       "command `step_request`: argument `step`: invalid value: map, expected map with a single key"},
      {"step_request", R"({"runId":"{R}","step":{"token":[]}})",
       "command `step_request`: argument `step`: invalid type: sequence, expected unit"},
      {"step_request", R"({"runId":"{R}","step":true})",
       "command `step_request`: argument `step`: invalid type: boolean `true`, expected string or map"},
      {"step_request", R"({"runId":"{R}","step":["token"]})",
       "command `step_request`: argument `step`: invalid type: sequence, expected string or map"},
      {"step_request", R"({"runId":"{R}","step":1.5})",
       "command `step_request`: argument `step`: invalid type: floating point `1.5`, expected string or map"},
      {"save_run_config", R"({"runId":"{R}","target":{"project":false}})",
       "command `save_run_config`: argument `target`: invalid type: boolean `false`, expected unit"},
      {"save_run_config", R"({"runId":"{R}","target":{"setup":null,"project":null}})",
       "command `save_run_config`: argument `target`: invalid value: map, expected map with a single key"},
      {"save_run_config", R"({"runId":"{R}","target":-2})",
       "command `save_run_config`: argument `target`: invalid type: integer `-2`, expected string or map"},
      {"set_client_secret", R"({"holder":{"kind":{"project":1},"id":"{P}"},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid type: integer `1`, expected unit"},
      {"set_client_secret", R"({"holder":{"kind":{},"id":"{P}"},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid value: map, expected map with a single key"},
      {"set_client_secret", R"({"holder":{"kind":7,"id":"{P}"},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid type: integer `7`, expected string or map"},
      {"set_client_secret", R"({"holder":[{"project":null},"{P}"],"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid type: map, expected variant identifier"},
      {"set_client_secret", R"({"holder":["team","{P}"],"secret":"s"})",
       "command `set_client_secret`: argument `holder`: unknown variant `team`, expected `project` or `setup`"},
      {"set_client_secret", R"({"holder":[],"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid length 0, expected adjacently tagged enum Holder"},
      {"set_client_secret", R"({"holder":"project","secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid type: string \"project\", expected adjacently tagged "
       "enum Holder"},
      {"set_client_secret", R"({"id":"{P}","secret":"s"})", "command `set_client_secret`: argument `holder` is missing"},
      {"set_client_secret", R"({"holder":{"id":"{P}"},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: missing field `kind`"},
      // Enums inside records: a client's authentication, a parameter's fill.
      {"update_project_settings", R"({"id":"{P}","settings":{"client_auth":{}}})",
       "command `update_project_settings`: argument `settings`: invalid value: map, expected map with a single key"},
      {"update_project_settings", R"({"id":"{P}","settings":{"client_auth":null}})",
       "command `update_project_settings`: argument `settings`: invalid type: null, expected string or map"},
      {"update_project_settings", R"({"id":"{P}","settings":{"client_auth":"mtls"}})",
       "command `update_project_settings`: argument `settings`: unknown variant `mtls`, expected one of `none`, "
       "`client_secret_basic`, `client_secret_post`, `private_key_jwt`"},
      {"update_setup_overrides",
       R"({"setupId":"{S}","overrides":{"extra_token":{"added":[{"fill":{"basic_auth":null,"client_secret":null}}]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid value: map, expected map with a single key"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[{"fill":{"basic_auth":{}}}]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid type: map, expected unit"},
      // Two bad fields in one record: the first in ascending key order is named, whatever the
      // order of the fields or of the text.
      {"update_project_config", R"({"id":"{P}","discoveryUrl":"","config":{"issuer":1,"authorization_endpoint":2}})",
       "command `update_project_config`: argument `config`: invalid type: integer `2`, expected a string"},
      {"update_project_settings", R"({"id":"{P}","settings":{"scope":1,"client_auth":"x"}})",
       "command `update_project_settings`: argument `settings`: unknown variant `x`, expected one of `none`, "
       "`client_secret_basic`, `client_secret_post`, `private_key_jwt`"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_authorize":{"added":[{"value":1,"name":2}]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid type: integer `2`, expected a string"},
      {"update_run_values", R"({"runId":"{R}","values":{"state":1,"nonce":2,"code_verifier":3}})",
       "command `update_run_values`: argument `values`: invalid type: integer `3`, expected a string"},
      {"set_client_secret", R"({"holder":{"kind":5,"id":6},"secret":"s"})",
       "command `set_client_secret`: argument `holder`: invalid type: integer `6`, expected a string"},
      {"send_step", R"({"runId":"{R}","step":"token","request":{"url":1,"method":2}})",
       "command `send_step`: argument `request`: invalid type: integer `2`, expected a string"},
      // Positional arrays: too long, and too short where the record requires every field.
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[["a","b",null,false,null,6]]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid length 6, expected fewer elements in array"},
      {"update_setup_overrides",
       R"({"setupId":"{S}","overrides":{"extra_token":{"added":[["a","b",["code",1,0]]]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid length 3, expected fewer elements in array"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[["a","b",["code"]]]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid length 1, expected struct Source with 2 "
       "elements"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[{"source":{"step":1}}]}}})",
       "command `update_setup_overrides`: argument `overrides`: missing field `what`"},
      {"send_step", R"({"runId":"{R}","step":"token","request":["GET","u",[],[],5]})",
       "command `send_step`: argument `request`: invalid length 5, expected fewer elements in array"},
      // Numbers where a text is expected: beyond 64 bits, a negative zero, exponents.
      {"create_project", R"({"name":18446744073709551615})",
       "command `create_project`: argument `name`: invalid type: integer `18446744073709551615`, expected a string"},
      {"create_project", R"({"name":18446744073709551616})",
       "command `create_project`: argument `name`: invalid type: floating point `18446744073709551616.0`, expected a "
       "string"},
      {"create_project", R"({"name":-9223372036854775808})",
       "command `create_project`: argument `name`: invalid type: integer `-9223372036854775808`, expected a string"},
      {"create_project", R"({"name":-9223372036854775809})",
       "command `create_project`: argument `name`: invalid type: floating point `-9223372036854775808.0`, expected a "
       "string"},
      {"create_project", R"({"name":123456789012345678901234567890})",
       "command `create_project`: argument `name`: invalid type: floating point `1.2345678901234568e+29`, expected a "
       "string"},
      {"create_project", R"({"name":-0})",
       "command `create_project`: argument `name`: invalid type: integer `0`, expected a string"},
      {"create_project", R"({"name":-0.0})",
       "command `create_project`: argument `name`: invalid type: floating point `-0.0`, expected a string"},
      {"create_project", R"({"name":1e3})",
       "command `create_project`: argument `name`: invalid type: floating point `1000.0`, expected a string"},
      {"create_project", R"({"name":25E-1})",
       "command `create_project`: argument `name`: invalid type: floating point `2.5`, expected a string"},
      {"create_project", R"({"name":1e-400})",
       "command `create_project`: argument `name`: invalid type: floating point `0.0`, expected a string"},
      {"create_project", R"({"name":-1e-400})",
       "command `create_project`: argument `name`: invalid type: floating point `-0.0`, expected a string"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[["a","b",["c",1e0]]]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid type: floating point `1.0`, expected u32"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[["a","b",["c",-1]]]}}})",
       "command `update_setup_overrides`: argument `overrides`: invalid value: integer `-1`, expected u32"},
      // The flat run configuration: ignore_validation at once, the endpoint part before the client
      // part, each in ascending key order; its set-aside entries read by the buffered rules.
      {"update_run_config", R"({"runId":"{R}","config":{"scope":1,"client_id":2,"jwks_uri":3,"issuer":4}})",
       "command `update_run_config`: argument `config`: invalid type: integer `4`, expected a string"},
      {"update_run_config", R"({"runId":"{R}","config":{"scope":1,"redirect_uri":2}})",
       "command `update_run_config`: argument `config`: invalid type: integer `2`, expected a string"},
      {"update_run_config", R"({"runId":"{R}","config":{"issuer":1,"ignore_validation":"no"}})",
       "command `update_run_config`: argument `config`: invalid type: string \"no\", expected a boolean"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_auth":{"none":1}}})",
       "command `update_run_config`: argument `config`: invalid type: integer `1`, expected unit"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_auth":{}}})",
       "command `update_run_config`: argument `config`: invalid value: map, expected map with a single key"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_auth":{"none":null,"client_secret_post":null}}})",
       "command `update_run_config`: argument `config`: invalid value: map, expected map with a single key"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_auth":5}})",
       "command `update_run_config`: argument `config`: invalid type: integer `5`, expected string or map"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_auth":"None"}})",
       "command `update_run_config`: argument `config`: unknown variant `None`, expected one of `none`, "
       "`client_secret_basic`, `client_secret_post`, `private_key_jwt`"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[{"fill":{"fill":null}}]}})",
       "command `update_run_config`: argument `config`: unknown variant `fill`, expected one of `client_secret`, "
       "`basic_auth`, `client_assertion`"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[["a","b",null,false,null,6]]}})",
       "command `update_run_config`: argument `config`: invalid length 6, expected 5 elements in sequence"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[["a","b",["code",1,0]]]}})",
       "command `update_run_config`: argument `config`: invalid length 3, expected 2 elements in sequence"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[["a","b",[]]]}})",
       "command `update_run_config`: argument `config`: invalid length 0, expected struct Source with 2 elements"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_authorize":[{"source":{"what":"x","step":-0.0}}]}})",
       "command `update_run_config`: argument `config`: invalid type: floating point `-0.0`, expected u32"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_authorize":[{"value":1,"name":2}]}})",
       "command `update_run_config`: argument `config`: invalid type: integer `2`, expected a string"},
      {"update_run_config", R"({"runId":"{R}","config":"x"})",
       "command `update_run_config`: argument `config`: invalid type: string \"x\", expected struct RunConfig"},
  };
  // A refusal quotes a number as it was read, not as it was typed: 25E-1 comes back as 2.5.
  // 18446744073709551615 is the largest unsigned 64-bit integer and stays one; a value one higher
  // becomes a floating point number. At the lower end -9223372036854775808 is still an integer,
  // and one less is rounded to a floating point number that prints the same digits with .0 added.
  for (const auto& c : cases) expect_refused(c);
}

// What the readers take from records and enums inside arguments, checked in the answer.
TEST_F(CommandArguments, RecordsAndEnumsInsideArgumentsReadEveryFormTheyAllow) {
  // A case names one place in the answer, so a change to an unrelated part of that answer does not
  // break it.
  struct Read {
    const char* command;
    const char* args;
    const char* pointer;   // where the answer shows the value read
    const char* expected;  // that value as JSON
  };
  // The cases run in order on one fixture and keep what they change. The one create_setup here
  // expects its setup at index 1, behind the project's own; another create_setup ahead of it would
  // move it to index 2. An empty pointer stands for the whole answer, as for step_request.
  const Read cases[] = {
      // A repeated key whose first value is of the wrong type, at every depth: the last one wins,
      // the earlier one is not even read.
      {"update_project_config", R"({"id":"{P}","discoveryUrl":"d","config":{"issuer":1,"issuer":"two"}})",
       "/config/issuer", R"("two")"},
      {"update_project_settings",
       R"({"id":"{P}","settings":{"extra_authorize":[{"id":"i","name":5,"value":"v","name":"n"}]}})",
       "/settings/extra_authorize/0", R"({"id":"i","name":"n","value":"v"})"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"scope":7,"pkce":"x","scope":"s","pkce":true}})",
       "/setups/0/overrides/scope", R"("s")"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_id":5,"ignore_validation":"x","client_id":"c",)"
                            R"("ignore_validation":true}})",
       "/config/client_id", R"("c")"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[{"name":1,"name":"b","secret":0,"secret":true}]}})",
       "/config/extra_token/0", R"({"name":"b","value":"","source":null,"secret":true,"fill":null})"},
      {"update_run_config", R"({"runId":"{R}","config":{"client_auth":"x","client_auth":{"private_key_jwt":{}}}})",
       "/config/client_auth", R"("private_key_jwt")"},
      {"step_request", R"({"runId":"{R}","step":{"token":1,"token":null}})", "",
       R"({"state":"waiting","what":"the code","step":2})"},
      {"set_client_secret", R"({"holder":{"kind":"team","id":5,"kind":"setup","id":"{S}"},"secret":"x"})",
       "/setups/0/has_client_secret", "true"},
      {"create_setup", R"({"projectId":"{P}","name":"w","workflow":"implicit","workflow":"jwt_bearer"})",
       "/setups/1/workflow", R"("jwt_bearer")"},
      // A negative zero is an integer where one is expected.
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"extra_token":{"added":[["a","b",["c",-0]]]}}})",
       "/setups/0/overrides/extra_token/added/0/source", R"({"what":"c","step":0})"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[{"source":{"what":"x","step":-0}}]}})",
       "/config/extra_token/0/source", R"({"what":"x","step":0})"},
      // Enums inside records take their one-key object form; optional ones take null.
      {"update_project_settings", R"({"id":"{P}","settings":{"client_auth":{"client_secret_post":null}}})",
       "/settings/client_auth", R"("client_secret_post")"},
      {"update_setup_overrides", R"({"setupId":"{S}","overrides":{"client_auth":null}})",
       "/setups/0/overrides/client_auth", "null"},
      {"update_setup_overrides",
       R"({"setupId":"{S}","overrides":{"extra_token":{"added":[{"name":"a","fill":{"basic_auth":null}}]}}})",
       "/setups/0/overrides/extra_token/added/0/fill", R"("basic_auth")"},
      {"update_run_config", R"({"runId":"{R}","config":{"extra_token":[{"fill":{"client_assertion":{}}}]}})",
       "/config/extra_token/0/fill", R"("client_assertion")"},
      {"save_run_config", R"({"runId":"{R}","target":{"setup":null}})", "/id", "\"{P}\""},
      // The run configuration drops the keys it does not have, set aside or not.
      {"update_run_config", R"({"runId":"{R}","config":{"pkce":true,"zz":[1,{"a":2}],"scope":"s"}})",
       "/config/scope", R"("s")"},
  };
  for (const auto& c : cases) {
    std::string args = fill(c.args);
    SCOPED_TRACE(std::string(c.command) + " " + args);
    auto a = h.call(c.command, args);
    // A refusal is a plain string with nothing at the pointer, and at() would throw on it;
    // stopping here shows the refusal's text instead.
    ASSERT_TRUE(a.ok) << a.json;
    // Both sides are parsed, so the order of keys and the spacing do not matter. The expected
    // value is filled as well, since save_run_config is checked against the project's id.
    EXPECT_EQ(Json::parse(a.json).at(Json::json_pointer(c.pointer)), Json::parse(fill(c.expected)));
  }
}

TEST_F(CommandArguments, EveryAllowedFormOfAnArgumentIsRead) {
  // An enum as its wire name, or as a one-key object whose value is null.
  Json p = h.ok("create_setup", {{"projectId", project_id}, {"name", "a"}, {"workflow", "jwt_bearer"}});
  EXPECT_EQ(p["setups"][1]["workflow"], "jwt_bearer");
  p = h.ok("create_setup", {{"projectId", project_id}, {"name", "b"}, {"workflow", {{"client_credentials", nullptr}}}});
  // Setups are listed in the order they were created, so this one follows the project's own and
  // "a".
  EXPECT_EQ(p["setups"][2]["workflow"], "client_credentials");
  Json step = h.ok("step_request", {{"runId", run_id}, {"step", {{"configure", nullptr}}}});
  // The state itself matters less than getting one at all, which means the object form went
  // through the argument reader and reached the command's body.
  EXPECT_EQ(step["state"], "blocked");

  // Records as objects or positional arrays; a short array leaves the rest at its defaults.
  p = h.ok("update_project_config",
           {{"id", project_id}, {"discoveryUrl", "u"}, {"config", Json::array({"i", "a", "t", "ui", "j", "e"})}});
  // Six elements fill the six endpoints in the order issuer, authorization, token, userinfo, jwks,
  // end session. A seventh is refused, as the first table of refusals checks.
  EXPECT_EQ(p["config"], Json::parse(R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t",
      "userinfo_endpoint":"ui","jwks_uri":"j","end_session_endpoint":"e"})"));
  p = h.ok("update_project_config", {{"id", project_id}, {"discoveryUrl", "u"}, {"config", Json::array({"only"})}});
  EXPECT_EQ(p["config"]["issuer"], "only");
  // The call before set this endpoint to "t". The empty text shows that a short array replaces the
  // whole record, with defaults for the places it lacks, and does not leave the old values
  // standing.
  EXPECT_EQ(p["config"]["token_endpoint"], "");
  Json run = h.ok("update_run_values", {{"runId", run_id}, {"values", Json::array({"s", "n", "v"})}});
  // The positions are state, nonce and code_verifier, unlike the ascending key order in which the
  // object form is judged.
  EXPECT_EQ(run["values"], Json::parse(R"({"state":"s","nonce":"n","code_verifier":"v"})"));
  // A holder as an array is its kind and then its id; both are required, and a third element is
  // refused.
  p = h.ok("set_client_secret", {{"holder", Json::array({"setup", setup_id})}, {"secret", "x"}});
  EXPECT_TRUE(p["setups"][0]["has_client_secret"]);
  // Here the object has its id before its kind and a member that a holder does not have; neither
  // disturbs the reading.
  p = h.ok("set_client_secret", {{"holder", {{"note", 1}, {"id", project_id}, {"kind", "project"}}}, {"secret", "x"}});
  EXPECT_TRUE(p["has_client_secret"]);
  // Inside a RunConfig a one-key enum object's value is not looked at.
  run = h.ok("update_run_config", {{"runId", run_id}, {"config", {{"client_auth", {{"client_secret_post", Json::object()}}}}}});
  // An empty object serves here as well as null, while the same form in a project's settings is
  // refused with "invalid type: map, expected unit". Other values can still fail: the number in
  // {"none":1} is refused in a run configuration too.
  EXPECT_EQ(run["config"]["client_auth"], "client_secret_post");

  // Optional arguments: absent and null are none, an empty text is a text.
  Json first = h.ok("create_run", {{"setupId", setup_id}});
  Json second = h.ok("create_run", {{"setupId", setup_id}, {"fromRun", nullptr}});
  // Both runs come from the setup alone, so equal configurations show that null was treated like
  // an absent argument.
  EXPECT_EQ(second["config"], first["config"]);
  // The empty text passes the reader and is looked up as an id. The failure comes from the body,
  // hence an application error, and its message ends in a blank because the id that follows is
  // empty.
  EXPECT_EQ(h.rejected("create_run", {{"setupId", setup_id}, {"fromRun", ""}}),
            test::app_error_json(ErrorCode::NotFound, "no run with id "));

  // Members the command does not read are ignored.
  p = h.ok("rename_project", {{"id", project_id}, {"name", "Q"}, {"note", {1, 2, 3}}});
  EXPECT_EQ(p["name"], "Q");
}

TEST_F(CommandArguments, ARepeatedKeyIsNoErrorAndItsLastOccurrenceWins) {
  // Written as raw text, since a Json object holds a key once and could not carry the repetition.
  auto a = h.call("create_project", R"({"name":"First","name":"Last"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(Json::parse(a.json)["name"], "Last");
  // Inside a record, and inside the flat RunConfig, too.
  a = h.call("update_project_config",
             fill(R"({"id":"{P}","discoveryUrl":"d","config":{"issuer":"one","issuer":"two"}})"));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(Json::parse(a.json)["config"]["issuer"], "two");
  a = h.call("update_run_config", fill(R"({"runId":"{R}","config":{"client_id":"one","client_id":"two"}})"));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(Json::parse(a.json)["config"]["client_id"], "two");
  // A bad first occurrence is forgotten, a bad last one is not.
  a = h.call("set_keep_cookie_values", R"({"keep":"yes","keep":true})");
  // The first value alone would be refused, as a text is no boolean. It is passed over because the
  // last occurrence is the one that is read; with the two swapped, the call below fails on "yes".
  EXPECT_TRUE(a.ok) << a.json;
  a = h.call("set_keep_cookie_values", R"({"keep":true,"keep":"yes"})");
  EXPECT_EQ(a.json, json_string("command `set_keep_cookie_values`: argument `keep`: invalid type: string \"yes\", "
                                "expected a boolean"));
}

TEST_F(CommandArguments, NamesAreMatchedExactly) {
  // One near miss of each kind: another case, a blank behind or in front, camel case, nothing at
  // all, and a name cut short. None is trimmed, folded or completed.
  for (const char* name : {"List_projects", "list_projects ", " list_projects", "listProjects", "", "list_project"}) {
    SCOPED_TRACE(name);
    auto a = h.call(name, "{}");
    EXPECT_FALSE(a.handled);
    // The name is quoted back as sent, so the blanks and the empty name stay visible between the
    // backticks.
    EXPECT_EQ(a.json, json_string(fmt::format("command `{}` not found", name)));
  }
  // The control: the exact name is found, so the failures above are down to the names.
  EXPECT_TRUE(h.call("list_projects").handled);
}

TEST_F(CommandArguments, CommandsWithoutJsonArgumentsReachTheirBodyWhateverTheyAreSent) {
  // These commands take nothing from the JSON, so even "not json" does not get them refused.
  for (const char* args : {"{}", "", "not json", "[1,2]", R"({"name":5})"}) {
    SCOPED_TRACE(args);
    auto listed = h.call("list_workflows", args);
    EXPECT_TRUE(listed.ok);
    EXPECT_EQ(Json::parse(listed.json).size(), 3u);
    // No step is running here, and cancelling is a success all the same.
    EXPECT_TRUE(h.call("cancel_step", args).ok);
    // An application error comes from the body, so getting one proves that the arguments did not
    // stop the call. The text is the one for a build without DevTools, so this expectation depends
    // on how the tests are built.
    EXPECT_EQ(h.call("toggle_devtools", args).json,
              test::app_error_json(ErrorCode::Refused, "DevTools are only available in debug builds"));
  }
}

TEST_F(CommandArguments, TheCallingWindowIsAskedForOnlyByToggleDevtools) {
  CallContext not_a_window{false};
  auto a = h.call("toggle_devtools", "{}", not_a_window);
  // The refusal is a plain string and not the application error seen in the test above, so the
  // window is checked before the body gets to refuse.
  EXPECT_EQ(a.json, json_string("command `toggle_devtools`: `window` is asked for, but the call comes from a view "
                                "that is not a window"));
  EXPECT_TRUE(h.call("list_projects", "{}", not_a_window).ok);
}

TEST(CommandArgumentsWithoutState, CommandsThatTakeTheStateAreRefusedUntilItIsRegistered) {
  test::TempDir dir{"kx-args-"};
  // The second argument leaves the state unregistered. The shared fixture cannot be used, as its
  // SetUp creates a project and a run, which needs the state.
  test::CommandHarness h{dir.path(), false};
  // Synchronous and asynchronous commands are mixed here. send_step gets none of the arguments it
  // requires, yet the refusal is about the state, which shows that the state is read before them.
  for (const char* name : {"list_projects", "reset_app_state", "cancel_step", "send_step", "import_project_from_file"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.call(name, "{}").json,
              json_string(fmt::format("command `{}`: the application state `state` is not registered yet", name)));
  }
  // The state is the first argument read: nothing after it is looked at.
  EXPECT_EQ(h.call("create_project", "7").json,
            json_string("command `create_project`: the application state `state` is not registered yet"));
  // These two take no state, so they answer before it is registered.
  EXPECT_TRUE(h.call("list_workflows").ok);
  EXPECT_TRUE(h.call("app_info").ok);
  // The router uses the state it has when a call comes in, so registering it afterwards is enough
  // and the same router goes on. The empty list also shows that the refused create_project stored
  // nothing.
  h.router().set_state(h.state_ptr());
  EXPECT_EQ(h.call("list_projects").json, "[]");
}

TEST_F(CommandArguments, AnAsyncCommandsArgumentErrorComesFromItsTaskAfterHandleReturned) {
  // The same arguments are used twice: first to see that handle returns without an answer, then
  // through call to read the answer that comes later.
  EXPECT_FALSE(h.answered_inside_handle("send_step", fill(R"({"runId":"{R}","step":"token","request":5})")));
  auto a = h.call("send_step", fill(R"({"runId":"{R}","step":"token","request":5})"));
  EXPECT_EQ(a.json, json_string("command `send_step`: argument `request`: invalid type: integer `5`, expected struct "
                                "HttpRequest"));
  a = h.call("discover_run", fill(R"({"runId":"{R}"})"));
  EXPECT_EQ(a.json, json_string("command `discover_run`: argument `url` is missing"));
  // Synchronous ones are answered inside it.
  EXPECT_TRUE(h.answered_inside_handle("list_projects", "{}"));
}

// Arguments nested deeper than a file may be are refused when read, without building them; huge
// ones are read. Neither crashes nor poisons a lock.
TEST_F(CommandArguments, HugeAndDeepArgumentsAreReadOrRefusedWithTheReadersComplaint) {
  // nested(3) is [[[]]]: depth counts the arrays, and the text is twice as long as the depth.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = "recursion limit exceeded";

  // Owned strings, unlike the pointers of Refusal, as format and fill build these at run time.
  struct Case {
    const char* command;
    std::string args;
    std::string text;  // empty: read
  };
  std::string ten_mb(10 * 1024 * 1024, 'x');
  // Grows to 10,485,760 characters of "0,". The case that uses it adds a last 0 behind the final
  // comma, without which the array would not be valid JSON; it then has 5,242,881 elements.
  std::string zeros;
  while (zeros.size() < ten_mb.size()) zeros += "0,";
  // Two steps build the arguments: format turns doubled braces into single ones, so {{R}} becomes
  // {R}, and fill then puts in the id. With zz the levels are the argument object, the config
  // object and the arrays: 1 + 1 + 125 = 127 is read, while 126 arrays make 128 and are refused.
  // The order of the renames matters, because the ten-megabyte name has to be the last one that
  // succeeds for the check of the stored name at the end.
  const Case cases[] = {
      {"create_project", fmt::format(R"({{"name":{}}})", nested(10'000)),
       "command `create_project`: argument `name`: " + too_deep},
      // The RunConfig's entries are set aside whole before its parts read them.
      {"update_run_config", fill(fmt::format(R"({{"runId":"{{R}}","config":{{"issuer":{}}}}})", nested(10'000))),
       "command `update_run_config`: argument `config`: " + too_deep},
      {"update_run_config", fill(fmt::format(R"({{"runId":"{{R}}","config":{{"zz":{}}}}})", nested(5'000'000))),
       "command `update_run_config`: argument `config`: " + too_deep},
      // The argument object is the first level: 127 in all are read, 128 are not.
      {"update_run_config", fill(fmt::format(R"({{"runId":"{{R}}","config":{{"zz":{}}}}})", nested(125))), ""},
      {"update_run_config", fill(fmt::format(R"({{"runId":"{{R}}","config":{{"zz":{}}}}})", nested(126))),
       "command `update_run_config`: argument `config`: " + too_deep},
      // A deep member nobody reads is ignored; a later occurrence of a deep key replaces it.
      {"rename_project", fill(fmt::format(R"({{"id":"{{P}}","name":"N","note":{}}})", nested(10'000))), ""},
      {"rename_project", fill(fmt::format(R"({{"id":"{{P}}","name":{},"name":"M"}})", nested(10'000))), ""},
      // Ten megabytes: of text, of a shallow array, of unclosed brackets.
      {"rename_project", fill(fmt::format(R"({{"id":"{{P}}","name":"{}"}})", ten_mb)), ""},
      {"rename_project", fill(fmt::format(R"({{"id":"{{P}}","name":[{}0]}})", zeros)),
       "command `rename_project`: argument `name`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    // The trace and the failure messages show just the start of such texts, or a failed case would
    // print megabytes.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 80));
    auto a = h.call(c.command, c.args);
    if (c.text.empty()) {
      EXPECT_TRUE(a.ok) << a.json.substr(0, 300);
    } else {
      EXPECT_EQ(a.json, json_string(c.text));
    }
  }
  // This text is both too deep and unfinished, and the test leaves open which of the two is
  // reported: it compares the beginning of the refusal and not the reason after it.
  auto unclosed = h.call("create_project", std::string(10 * 1024 * 1024, '['));
  EXPECT_FALSE(unclosed.ok);
  EXPECT_TRUE(unclosed.json.starts_with("\"command `create_project`: argument `name`: the arguments are not JSON: "))
      << unclosed.json.substr(0, 300);

  // The ten-megabyte name was stored whole; every lock still works.
  Json projects = h.ok("list_projects");
  // The fixture's project is the only one: the create_project calls above were refused and added
  // none.
  ASSERT_EQ(projects.size(), 1u);
  // The ten-megabyte name also outlived the rename after it, which was refused because its name
  // was an array.
  EXPECT_EQ(projects[0]["name"].get<std::string>().size(), ten_mb.size());
  EXPECT_TRUE(h.call("get_run", fill(R"({"runId":"{R}"})")).ok);
  EXPECT_TRUE(h.call("set_keep_cookie_values", R"({"keep":false})").ok);
  EXPECT_TRUE(h.call("cancel_step").ok);
}

}  // namespace
}  // namespace kx
