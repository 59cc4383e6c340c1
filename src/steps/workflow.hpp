#pragma once
// The catalogue of the three sign-in workflows: their steps, settings, allowed client
// authentication, required fields, configuration problems and token expectations.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.hpp"
#include "model/enums.hpp"
#include "model/hop.hpp"
#include "model/json_writer.hpp"
#include "model/run.hpp"
#include "model/run_config.hpp"

namespace kx {

struct StepSpec {
  std::string_view title;
  StepKey key;
  StepKind kind;
  bool optional;
};

struct TokenExpectations {
  std::optional<std::string> nonce;  // the nonce the ID token must carry; absent: no nonce check
  bool refresh_token_allowed = true;
};

// One workflow as data: one row of the catalogue.
struct WorkflowRow {
  WorkflowId id;
  std::string_view label;
  std::string_view note;
  std::span<const StepSpec> steps;
  std::span<const SettingKey> settings;
  std::span<const ClientAuth> auth_methods;    // never empty; the first is the workflow's default
  std::span<const std::string_view> required;  // RunConfig field names
  bool nonce_on_token_step;                    // the token step's ID token must carry the run's nonce
  bool refresh_token_allowed;
};

// A sign-in workflow: its row of the catalogue, and the one thing the three do differently,
// the request a step would send.
class Workflow {
 public:
  explicit Workflow(const WorkflowRow& row) : row_(row) {}
  virtual ~Workflow() = default;
  Workflow(const Workflow&) = delete;
  Workflow& operator=(const Workflow&) = delete;

  WorkflowId id() const { return row_.id; }
  std::string_view label() const { return row_.label; }
  std::string_view note() const { return row_.note; }
  std::span<const StepSpec> steps() const { return row_.steps; }
  std::span<const SettingKey> settings() const { return row_.settings; }
  std::span<const ClientAuth> auth_methods() const { return row_.auth_methods; }
  std::span<const std::string_view> required() const { return row_.required; }
  // The blank required fields, then a client authentication the workflow does not allow.
  std::vector<std::string> config_problems(const RunConfig& config) const;
  // What the step would send now; never fails: what is missing comes back as waiting or blocked.
  virtual StepRequest build_request(StepKey step, const kx::Run& run) const = 0;
  TokenExpectations token_expectations(StepKey step, const kx::Run& run) const;

 private:
  const WorkflowRow& row_;
};

const Workflow& workflow_for(WorkflowId id);
// not_found "this run has no step \"{}\"" with the key's wire name.
std::unexpected<AppError> no_step(StepKey key);
// In catalogue order: authorization_code, jwt_bearer, client_credentials.
std::span<const Workflow* const> all_workflows();

std::vector<Step> new_run_steps(WorkflowId id);
void refresh_configure_step(kx::Run& run);
// The RunConfig text field of that name; the empty text for any other name.
std::string_view config_field(const RunConfig& config, std::string_view name);
std::vector<std::string> empty_required_fields(std::span<const std::string_view> names, const RunConfig& config);
std::vector<Check> ignored_checks(const std::vector<std::string>& problems);

// The catalogue entry list_workflows answers, compact:
// {"id","label","note","steps":[{"key","title","optional","kind"}],"settings","auth_methods","required"}.
void write_workflow_info(JsonWriter& w, const Workflow& workflow);
std::string workflows_to_json();

}  // namespace kx
