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

class Workflow {
 public:
  virtual ~Workflow() = default;
  virtual WorkflowId id() const = 0;
  virtual std::string_view label() const = 0;
  virtual std::string_view note() const = 0;
  virtual std::span<const StepSpec> steps() const = 0;
  virtual std::span<const SettingKey> settings() const = 0;
  // Never empty; the first is the workflow's default.
  virtual std::span<const ClientAuth> auth_methods() const = 0;
  // RunConfig field names.
  virtual std::span<const std::string_view> required() const = 0;
  virtual std::vector<std::string> config_problems(const RunConfig& config) const;
  // What the step would send now; never fails: what is missing comes back as waiting or blocked.
  virtual StepRequest build_request(StepKey step, const kx::Run& run) const = 0;
  virtual TokenExpectations token_expectations(StepKey step, const kx::Run& run) const = 0;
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
