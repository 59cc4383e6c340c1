/*
 * Turns project settings plus a setup's overrides into the values one run uses, and turns an
 * edited run back into either form. An absent override means "follow the project", so resolving
 * picks field by field and diffing stores just the fields that differ. Extra parameters are
 * disabled by id but compared with a run by name and value, since resolving hands no shared id on
 * to the run.
 */
#include "settings/resolve.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "steps/workflow.hpp"
#include "util/seams.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

template <class T>
const T& pick(const std::optional<T>& override_value, const T& project_value) {
  return override_value ? *override_value : project_value;
}

// An equal value becomes nullopt rather than a copy, so the setup goes on following later changes
// to the project's value.
template <class T>
std::optional<T> differing(const T& run_value, const T& base_value) {
  if (run_value == base_value) return std::nullopt;
  return run_value;
}

bool same_param(const SharedParam& shared, const Param& run) {
  return shared.name == run.name && shared.value == run.value;
}

// Shared parameters come first, minus those whose id is disabled, then the added ones. With shared
// p1 a=1 and p2 b=2, p1 disabled and c=3 added, the run gets b=2, c=3.
std::vector<Param> resolve_params(const std::vector<SharedParam>& shared, const ParamChanges& changes) {
  std::vector<Param> out;
  out.reserve(shared.size() + changes.added.size());
  for (const SharedParam& p : shared)
    if (std::find(changes.disabled.begin(), changes.disabled.end(), p.id) == changes.disabled.end())
      out.push_back(new_param(p.name, p.value));
  for (const Param& p : changes.added) out.push_back(new_param(p.name, p.value));
  return out;
}

}  // namespace

ClientSettings default_client_settings() {
  ClientSettings s;
  s.scope = "openid profile email";
  s.client_auth = ClientAuth::none;
  s.pkce = true;
  s.assertion_header = std::string(kDefaultAssertionHeader);
  return s;
}

Setup new_setup(std::string_view wanted_name, WorkflowId workflow, const ClientSettings& project_settings) {
  const Workflow& flow = workflow_for(workflow);
  Setup setup;
  std::string_view trimmed = trim(wanted_name);
  setup.name = std::string(trimmed.empty() ? flow.label() : trimmed);
  setup.id = new_id();
  setup.workflow = workflow;
  // When the workflow does not list the project's method, its first method is stored as an
  // override, so the list must not be empty then. Otherwise the setup simply follows the project.
  auto methods = flow.auth_methods();
  if (std::find(methods.begin(), methods.end(), project_settings.client_auth) == methods.end())
    setup.overrides.client_auth = methods.front();
  setup.created_at = now_ms();
  return setup;
}

ResolvedClient resolve_client_settings(const ClientSettings& project, const ClientOverrides& overrides) {
  ResolvedClient r;
  auto picked = [](auto& run, const auto& base, const auto& over) { run = pick(over, base); };
  for_each_client_value(picked, r.client, project, overrides);
  // PKCE sits beside the client configuration in the result, so the walk over r.client cannot fill
  // it.
  r.pkce = pick(overrides.pkce, project.pkce);
  r.client.extra_authorize = resolve_params(project.extra_authorize, overrides.extra_authorize);
  r.client.extra_token = resolve_params(project.extra_token, overrides.extra_token);
  return r;
}

ClientOverrides diff_client_overrides(const ClientSettings& base, const ClientConfig& run, bool run_pkce) {
  ClientOverrides o;
  auto differing_value = [](auto& over, const auto& run_value, const auto& base_value) {
    over = differing(run_value, base_value);
  };
  for_each_client_value(differing_value, o, run, base);
  o.pkce = differing(run_pkce, base.pkce);
  o.extra_authorize = diff_params(base.extra_authorize, run.extra_authorize);
  o.extra_token = diff_params(base.extra_token, run.extra_token);
  return o;
}

// Pairs one to one: a run parameter claimed once is not offered again, so shared a=1, a=1 against
// a run with a single a=1 gives matched {true, false}. Marks already true on entry stay claimed.
std::vector<bool> match_shared_params(const std::vector<SharedParam>& shared, const std::vector<Param>& run,
                                      std::vector<bool>& claimed) {
  // One mark per run parameter, whatever the caller handed in.
  claimed.resize(run.size(), false);
  std::vector<bool> matched(shared.size(), false);
  for (std::size_t s = 0; s < shared.size(); ++s) {
    for (std::size_t r = 0; r < run.size(); ++r) {
      if (!claimed[r] && same_param(shared[s], run[r])) {
        claimed[r] = true;
        matched[s] = true;
        break;
      }
    }
  }
  return matched;
}

// An edited value shows up as one disabled and one added parameter. Shared p1 a=1 and p2 b=2
// against a run of b=2, a=3 gives disabled p1 and added a=3. The order of the run's parameters is
// not recorded.
ParamChanges diff_params(const std::vector<SharedParam>& shared, const std::vector<Param>& run) {
  std::vector<bool> claimed(run.size(), false);
  std::vector<bool> matched = match_shared_params(shared, run, claimed);
  ParamChanges changes;
  for (std::size_t r = 0; r < run.size(); ++r)
    if (!claimed[r]) changes.added.push_back(new_param(run[r].name, run[r].value));
  for (std::size_t s = 0; s < shared.size(); ++s)
    if (!matched[s]) changes.disabled.push_back(shared[s].id);
  return changes;
}

ClientSettings settings_from_run_config(const ClientSettings& project, const ClientConfig& run, bool run_pkce) {
  ClientSettings s;
  assign_client_values(s, run);
  s.pkce = run_pkce;
  // Working copies, because matching takes entries out of the pool while the project must stay as
  // it is.
  std::vector<SharedParam> authorize_pool = project.extra_authorize;
  std::vector<SharedParam> token_pool = project.extra_token;
  s.extra_authorize = shared_params_from_run(run.extra_authorize, authorize_pool);
  s.extra_token = shared_params_from_run(run.extra_token, token_pool);
  return s;
}

std::vector<SharedParam> shared_params_from_run(const std::vector<Param>& run, std::vector<SharedParam>& pool) {
  std::vector<SharedParam> out;
  out.reserve(run.size());
  for (const Param& p : run) {
    auto it = std::find_if(pool.begin(), pool.end(), [&](const SharedParam& s) { return same_param(s, p); });
    std::string id;
    // The id is moved out before the erase that destroys its entry. Erasing keeps ids unique: a
    // pool of p1 a=1 and a run of a=1, a=1 yields p1 and one new id.
    if (it != pool.end()) {
      id = std::move(it->id);
      pool.erase(it);
    } else {
      id = new_id();
    }
    out.push_back(SharedParam{std::move(id), p.name, p.value});
  }
  return out;
}

// Needed once a shared list has been rebuilt, as a changed parameter gets a new id and its old one
// names nothing. An empty list clears every disabled id; added parameters are untouched.
void retain_known_param_ids(ParamChanges& changes, const std::vector<SharedParam>& shared) {
  std::erase_if(changes.disabled, [&](const std::string& id) {
    return std::none_of(shared.begin(), shared.end(), [&](const SharedParam& s) { return s.id == id; });
  });
}

}  // namespace kx
