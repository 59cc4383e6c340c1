#pragma once
// How a setup's overrides lie over its project's client settings, and back: resolving the
// effective client configuration of a new run, and turning an edited run configuration into
// project settings or setup overrides again.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "model/client_settings.hpp"
#include "model/project.hpp"
#include "model/run_config.hpp"

namespace kx {

// The settings of a new project: scope "openid profile email", PKCE on, an RS256 assertion header.
ClientSettings default_client_settings();

// A new setup: a blank name becomes the workflow's label; not yet made unique among its siblings.
Setup new_setup(std::string_view wanted_name, WorkflowId workflow, const ClientSettings& project_settings);

// The wanted name when no sibling has it, else "{} ({})" with 2, 3, ...; compared byte for byte.
template <class Sibling>
std::string unique_name(std::string_view wanted, const std::vector<Sibling>& siblings) {
  auto taken = [&](std::string_view name) {
    for (const auto& s : siblings)
      if (s.name == name) return true;
    return false;
  };
  if (!taken(wanted)) return std::string(wanted);
  for (unsigned n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({})", wanted, n);
    if (!taken(candidate)) return candidate;
  }
}

struct ResolvedClient {
  ClientConfig client;
  bool pkce = true;
};
ResolvedClient resolve_client_settings(const ClientSettings& project, const ClientOverrides& overrides);

ClientOverrides diff_client_overrides(const ClientSettings& base, const ClientConfig& run, bool run_pkce);
ParamChanges diff_params(const std::vector<SharedParam>& shared, const std::vector<Param>& run);
// One matched mark per shared parameter; `claimed` has one mark per run parameter.
std::vector<bool> match_shared_params(const std::vector<SharedParam>& shared, const std::vector<Param>& run,
                                      std::vector<bool>& claimed);
ClientSettings settings_from_run_config(const ClientSettings& project, const ClientConfig& run, bool run_pkce);
// Reuses the id of the first equal shared parameter of the pool (taking it out), else draws one.
std::vector<SharedParam> shared_params_from_run(const std::vector<Param>& run, std::vector<SharedParam>& pool);
// Keeps in `disabled` only ids that name a parameter of the given list.
void retain_known_param_ids(ParamChanges& changes, const std::vector<SharedParam>& shared);

}  // namespace kx
