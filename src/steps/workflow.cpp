/*
 * Keeps the three workflows as constant tables and puts one small class over each row, which adds
 * only the building of requests. new_run_steps lays out a run from the tables; after that
 * build_request reads what earlier steps left in run.artifacts and answers ready, waiting or
 * blocked. The configuration checks look fields up by the names in the tables and feed the status
 * of the configure step. Table order carries meaning: it sets step numbers, default authentication
 * and the lookup by WorkflowId.
 */
#include "steps/workflow.hpp"

#include "model/json_write.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "protocol/requests.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

// The 1-based position of the first step with the key; 0 when the run has none.
std::uint32_t step_number(const kx::Run& run, StepKey key) {
  for (std::size_t i = 0; i < run.steps.size(); ++i)
    if (run.steps[i].key == key) return static_cast<std::uint32_t>(i + 1);
  return 0;
}

// A stored JSON null counts as no answer yet, which keeps the refresh step waiting instead of
// blocked.
bool has_tokens(const kx::Run& run) { return run.artifacts.tokens.has_value() && !run.artifacts.tokens->is_null(); }

// The token answer's member when it is a string of at least one character, taken as it came.
std::optional<std::string> token_string(const kx::Run& run, const char* name) {
  // An answer that is an array or a bare string has no members to offer, so it gives nothing here
  // although has_tokens accepts it.
  if (!has_tokens(run) || !run.artifacts.tokens->is_object()) return std::nullopt;
  auto it = run.artifacts.tokens->find(name);
  if (it == run.artifacts.tokens->end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A builder's error text becomes the blocked reason, which is how build_request keeps from failing
// itself; prepare_step later turns that reason into an InvalidInput error.
StepRequest ready_or_blocked(TextResult<HttpRequest> built) {
  if (!built) return StepRequest{StepRequest::Blocked{std::move(built.error())}};
  return StepRequest{StepRequest::Ready{std::move(*built)}};
}

// The first argument is a noun phrase with its article, such as "the code", because prepare_step
// sets it into "waits for {} from step {}".
StepRequest waiting(std::string what, std::uint32_t step) { return StepRequest{StepRequest::Waiting{std::move(what), step}}; }

// prepare_step handles discovery and signing steps, and keys the workflow lacks, before it calls
// build_request, so with the present tables this answer goes to other callers of build_request.
StepRequest no_request_of_its_own(StepKey step) {
  return StepRequest{StepRequest::Blocked{fmt::format("step \"{}\" sends no request of its own", wire_name(step))}};
}

// The catalogue's tables, in run order and in the order the settings form and the lists show.
constexpr std::array<StepSpec, 6> kCodeSteps = {{
    {"Configure", StepKey::configure, StepKind::discovery, false},
    {"Request authorization", StepKey::authorize, StepKind::sign_in, false},
    {"Exchange code for tokens", StepKey::token, StepKind::tokens, false},
    {"Request userinfo", StepKey::userinfo, StepKind::userinfo, false},
    {"Refresh tokens", StepKey::refresh, StepKind::tokens, true},
    {"Log out", StepKey::logout, StepKind::logout, true},
}};
// The assertion row comes before the token row because the token request waits for the artifact
// that signing leaves.
constexpr std::array<StepSpec, 3> kJwtBearerSteps = {{
    {"Configure", StepKey::configure, StepKind::discovery, false},
    {"Sign assertion", StepKey::assertion, StepKind::signing, false},
    {"Exchange assertion for tokens", StepKey::token, StepKind::tokens, false},
}};
constexpr std::array<StepSpec, 2> kClientCredentialsSteps = {{
    {"Configure", StepKey::configure, StepKind::discovery, false},
    {"Request token", StepKey::token, StepKind::tokens, false},
}};

constexpr std::array<SettingKey, 8> kCodeSettings = {
    SettingKey::client_id,    SettingKey::scope,
    SettingKey::client_auth,  SettingKey::extra_token,
    SettingKey::redirect_uri, SettingKey::post_logout_redirect_uri,
    SettingKey::pkce,         SettingKey::extra_authorize};
constexpr std::array<SettingKey, 5> kJwtBearerSettings = {SettingKey::client_id, SettingKey::scope,
                                                          SettingKey::client_auth, SettingKey::extra_token,
                                                          SettingKey::assertion};
constexpr std::array<SettingKey, 4> kClientCredentialsSettings = {SettingKey::client_id, SettingKey::scope,
                                                                  SettingKey::client_auth, SettingKey::extra_token};

// The first entry is the workflow's default, so the code and JWT bearer workflows start from none
// and client credentials from client_secret_post. Reordering either list changes a default, not
// just the display.
constexpr std::array<ClientAuth, 4> kEveryAuthMethod = {ClientAuth::none, ClientAuth::client_secret_basic,
                                                       ClientAuth::client_secret_post, ClientAuth::private_key_jwt};
// A client that does not authenticate cannot be given a token of its own.
constexpr std::array<ClientAuth, 3> kAuthenticatingMethods = {
    ClientAuth::client_secret_post, ClientAuth::client_secret_basic, ClientAuth::private_key_jwt};

// These names are resolved by config_field, which gives an empty text for a name it does not know.
// A misspelled entry would therefore report "... is empty" for every configuration.
constexpr std::array<std::string_view, 4> kCodeRequired = {"authorization_endpoint", "token_endpoint", "client_id",
                                                           "redirect_uri"};
// client_id is not demanded here, since the JWT bearer grant leaves client identification
// optional.
constexpr std::array<std::string_view, 1> kJwtBearerRequired = {"token_endpoint"};
constexpr std::array<std::string_view, 2> kClientCredentialsRequired = {"token_endpoint", "client_id"};

// One row per workflow, in WorkflowId order, which is also the catalogue's order. Only the code
// exchange answers the authorization request that carried the nonce; a client holding its own
// credentials has no use for a refresh token.
constexpr std::array<WorkflowRow, 3> kRows = {{
    {WorkflowId::authorization_code, "Authorization code", "code", kCodeSteps, kCodeSettings, kEveryAuthMethod,
     kCodeRequired, true, true},
    {WorkflowId::jwt_bearer, "S2S (JWT bearer)", "S2S", kJwtBearerSteps, kJwtBearerSettings, kEveryAuthMethod,
     kJwtBearerRequired, false, true},
    {WorkflowId::client_credentials, "M2M (client credentials)", "M2M", kClientCredentialsSteps,
     kClientCredentialsSettings, kAuthenticatingMethods, kClientCredentialsRequired, false, false},
}};

// Indexes without a range check, so an enumerator's value must equal its row's position; moving a
// row would hand one workflow another's data.
const WorkflowRow& row_of(WorkflowId id) { return kRows[static_cast<std::size_t>(id)]; }

// The steps form a chain through run.artifacts: token takes the code, while userinfo, refresh and
// logout each take their own member of the token answer. The number in "from" names the step that
// supplies the input, for the waiting message and for the request builder alike.
class AuthorizationCodeWorkflow final : public Workflow {
 public:
  AuthorizationCodeWorkflow() : Workflow(row_of(WorkflowId::authorization_code)) {}

  StepRequest build_request(StepKey step, const kx::Run& run) const override {
    const RunConfig& config = run.config;
    switch (step) {
      case StepKey::authorize:
        return ready_or_blocked(authorization_request(config, run.values, run.options.pkce));
      case StepKey::token: {
        const std::uint32_t from = step_number(run, StepKey::authorize);
        if (!run.artifacts.code) return waiting("the code", from);
        // Built from the same run.values and pkce option as the authorization request. Under PKCE
        // the provider compares the verifier sent here with the challenge sent there, so these
        // must not change between the two steps.
        return ready_or_blocked(code_token_request(config, run.values, run.options.pkce, *run.artifacts.code, from));
      }
      case StepKey::userinfo: {
        const std::uint32_t from = step_number(run, StepKey::token);
        auto access_token = token_string(run, "access_token");
        if (!access_token) return waiting("the access token", from);
        return ready_or_blocked(userinfo_request(config, std::move(*access_token), from));
      }
      case StepKey::refresh: {
        const std::uint32_t from = step_number(run, StepKey::token);
        // Two cases are kept apart: with no answer the step waits, but an answer such as
        // {"access_token":"a"} blocks it with an explanation, because the token step has already
        // run and brought no refresh token.
        if (!has_tokens(run)) return waiting("a refresh token", from);
        auto refresh_token = token_string(run, "refresh_token");
        if (!refresh_token)
          return StepRequest{StepRequest::Blocked{
              "the provider gave no refresh token: its client may not be allowed one, or the offline_access scope "
              "is needed"}};
        return ready_or_blocked(refresh_token_request(config, std::move(*refresh_token), from));
      }
      case StepKey::logout: {
        const std::uint32_t from = step_number(run, StepKey::token);
        // Unlike refresh, an answer that came without an ID token still reads as waiting for the
        // token step.
        auto id_token = token_string(run, "id_token");
        if (!id_token) return waiting("the ID token", from);
        return ready_or_blocked(logout_request(config, std::move(*id_token), run.values.state, from));
      }
      // Listed by name instead of under a default label, so a compiler that warns about switches
      // can point out a newly added StepKey. Both fall through to the blocked answer below.
      case StepKey::configure:
      case StepKey::assertion:
        break;
    }
    return no_request_of_its_own(step);
  }
};

// Its one request carries the JWT found in run.artifacts.assertion. The assertion step only signs,
// so asking for its request gives the blocked answer.
class JwtBearerWorkflow final : public Workflow {
 public:
  JwtBearerWorkflow() : Workflow(row_of(WorkflowId::jwt_bearer)) {}

  StepRequest build_request(StepKey step, const kx::Run& run) const override {
    if (step != StepKey::token) return no_request_of_its_own(step);
    const std::uint32_t from = step_number(run, StepKey::assertion);
    if (!run.artifacts.assertion) return waiting("the assertion", from);
    return ready_or_blocked(jwt_bearer_token_request(run.config, *run.artifacts.assertion, from));
  }
};

// The token request depends on the configuration alone, so this workflow never answers waiting.
class ClientCredentialsWorkflow final : public Workflow {
 public:
  ClientCredentialsWorkflow() : Workflow(row_of(WorkflowId::client_credentials)) {}

  StepRequest build_request(StepKey step, const kx::Run& run) const override {
    if (step != StepKey::token) return no_request_of_its_own(step);
    return ready_or_blocked(client_credentials_token_request(run.config));
  }
};

// The instances live as long as the program, which is what lets workflow_for hand out references
// and the catalogue hold plain pointers. Another file's static initializer must not use them, as
// they may not be constructed yet.
const AuthorizationCodeWorkflow kAuthorizationCode;
const JwtBearerWorkflow kJwtBearer;
const ClientCredentialsWorkflow kClientCredentials;

// Must stay in WorkflowId order like kRows, because workflow_for uses the id as the index.
constexpr std::array<const Workflow*, 3> kCatalogue = {&kAuthorizationCode, &kJwtBearer, &kClientCredentials};

}  // namespace

// Gathers all problems instead of stopping at the first. For client credentials with a token
// endpoint, a blank client_id and ClientAuth::none, the list holds "client_id is empty" and then
// the refused authentication method.
std::vector<std::string> Workflow::config_problems(const RunConfig& config) const {
  std::vector<std::string> problems = empty_required_fields(required(), config);
  auto methods = auth_methods();
  if (std::find(methods.begin(), methods.end(), config.client.client_auth) == methods.end())
    problems.push_back(fmt::format("client authentication \"{}\" is not one this workflow allows",
                                   wire_name(config.client.client_auth)));
  return problems;
}

TokenExpectations Workflow::token_expectations(StepKey step, const kx::Run& run) const {
  TokenExpectations e;
  // The refresh step is also of kind tokens but gets no nonce, so the check is on the key and not
  // on the kind.
  if (row_.nonce_on_token_step && step == StepKey::token) e.nonce = run.values.nonce;
  e.refresh_token_allowed = row_.refresh_token_allowed;
  return e;
}

const Workflow& workflow_for(WorkflowId id) {
  // The cast to an unsigned type turns a negative value into a huge one, so the single comparison
  // below covers both ends of the range.
  auto index = static_cast<std::size_t>(id);
  // Every WorkflowId the readers produce is in range; anything else falls back to the first.
  return index < kCatalogue.size() ? *kCatalogue[index] : *kCatalogue[0];
}

std::span<const Workflow* const> all_workflows() { return kCatalogue; }

// Returning the bare unexpected lets functions with different Result types return it directly, as
// prepare_step does.
std::unexpected<AppError> no_step(StepKey key) {
  return fail(ErrorCode::NotFound, fmt::format("this run has no step \"{}\"", wire_name(key)));
}

// The order of the rows becomes the order of run.steps, and so the numbers step_number reports.
// The kind is not copied into the step; prepare_step looks it up in the workflow again by key.
std::vector<Step> new_run_steps(WorkflowId id) {
  std::vector<Step> steps;
  for (const StepSpec& row : workflow_for(id).steps()) {
    Step step;
    step.key = row.key;
    step.title = std::string(row.title);
    step.optional = row.optional;
    step.status = StepStatus::pending;
    steps.push_back(std::move(step));
  }
  return steps;
}

// Brings the configure step in line with the current configuration, and does nothing when the run
// has no such step. The checks are replaced as a whole, so repeated calls do not pile up warnings.
void refresh_configure_step(kx::Run& run) {
  std::vector<std::string> problems = workflow_for(run.workflow).config_problems(run.config);
  Step* configure = nullptr;
  for (Step& step : run.steps) {
    if (step.key == StepKey::configure) {
      configure = &step;
      break;
    }
  }
  if (configure == nullptr) return;

  const bool ignore = run.config.ignore_validation;
  configure->checks = ignore ? ignored_checks(problems) : std::vector<Check>{};
  // With validation ignored, two problems give status ok and two warnings. A failed status
  // outlasts this call only while problems remain and are not ignored; otherwise it becomes ok and
  // its error is cleared.
  if (problems.empty() || ignore) {
    configure->status = StepStatus::ok;
    configure->error.reset();
  } else if (configure->status != StepStatus::failed) {
    // A failed discovery keeps its failure and error until the document is fetched again.
    configure->status = StepStatus::pending;
  }
}

// The view borrows the text held in the configuration, so it must not be kept past a change to
// that configuration or past its lifetime. Endpoints are searched first and would win if a client
// field had the same name.
std::string_view config_field(const RunConfig& config, std::string_view name) {
  // Every endpoint, and the client's single values before its lists (client_auth is no text).
  if (const std::string* text = json::text_field(config.endpoints, json::Record<Endpoints>::fields, name)) return *text;
  if (const std::string* text = json::text_field(config.client, json::client_head_fields<ClientConfig>(), name))
    return *text;
  return {};
}

// Problems follow the order of the names: with both client credentials fields blank the result is
// "token_endpoint is empty", then "client_id is empty".
std::vector<std::string> empty_required_fields(std::span<const std::string_view> names, const RunConfig& config) {
  std::vector<std::string> problems;
  for (std::string_view name : names)
    if (is_blank(config_field(config, name))) problems.push_back(fmt::format("{} is empty", name));
  return problems;
}

// One warning per problem in the same order, and an empty list when there are none, so ignoring
// validation on a complete configuration leaves no trace in the checks.
std::vector<Check> ignored_checks(const std::vector<std::string>& problems) {
  std::vector<Check> checks;
  checks.reserve(problems.size());
  for (const std::string& problem : problems) checks.push_back(warn_check("validation ignored", problem));
  return checks;
}

// Each w.key call names the value written right after it, so the pairs must stay together. The
// json:: helpers take the member name as an argument and need no such call.
void write_workflow_info(JsonWriter& w, const Workflow& workflow) {
  w.begin_object();
  json::write_workflow_id(w, "id", workflow.id());
  w.key("label");
  w.string(workflow.label());
  w.key("note");
  w.string(workflow.note());
  w.key("steps");
  w.begin_array();
  for (const StepSpec& row : workflow.steps()) {
    w.begin_object();
    w.key("key");
    w.string(wire_name(row.key));
    w.key("title");
    w.string(row.title);
    w.key("optional");
    w.boolean(row.optional);
    w.key("kind");
    w.string(wire_name(row.kind));
    w.end_object();
  }
  w.end_array();
  w.key("settings");
  w.begin_array();
  for (SettingKey key : workflow.settings()) w.string(wire_name(key));
  w.end_array();
  json::write_client_auth_list(w, "auth_methods", workflow.auth_methods());
  w.key("required");
  w.begin_array();
  for (std::string_view name : workflow.required()) w.string(name);
  w.end_array();
  w.end_object();
}

// The entries follow the catalogue, so authorization_code comes first. The text is taken only
// after the array is closed.
std::string workflows_to_json() {
  JsonWriter w(false);
  w.begin_array();
  for (const Workflow* workflow : all_workflows()) write_workflow_info(w, *workflow);
  w.end_array();
  return w.take();
}

}  // namespace kx
