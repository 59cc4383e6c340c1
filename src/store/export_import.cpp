// Export of a project as one self-contained text, and import of such a text as a new project.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "model/export.hpp"
#include "model/json_io.hpp"
#include "settings/resolve.hpp"
#include "store/project_store.hpp"
#include "util/product.hpp"
#include "util/seams.hpp"
#include "util/unicode.hpp"

namespace kx {

namespace {

constexpr std::string_view kMarker = "project";
constexpr std::uint32_t kExportVersion = 2;
constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxSetups = 100;
constexpr std::size_t kMaxParams = 50;

std::vector<ExportedParam> exported_params(const std::vector<SharedParam>& params) {
  std::vector<ExportedParam> out;
  out.reserve(params.size());
  for (const auto& p : params) out.push_back({p.name, p.value});
  return out;
}

// Each id becomes the index of the first shared parameter with that id; an unknown id is dropped.
ExportedChanges exported_changes(const ParamChanges& changes, const std::vector<SharedParam>& shared) {
  ExportedChanges out;
  for (const auto& id : changes.disabled) {
    for (std::size_t i = 0; i < shared.size(); ++i) {
      if (shared[i].id == id) {
        out.disabled.push_back(i);
        break;
      }
    }
  }
  for (const auto& p : changes.added) out.added.push_back({p.name, p.value});
  return out;
}

ExportedOverrides exported_overrides(const ClientOverrides& o, const ClientSettings& settings) {
  ExportedOverrides out;
  assign_client_values(out, o);
  out.extra_authorize = exported_changes(o.extra_authorize, settings.extra_authorize);
  out.extra_token = exported_changes(o.extra_token, settings.extra_token);
  return out;
}

Export export_of(const Project& p) {
  Export e;
  e.kestrelix = std::string(kMarker);
  e.version = kExportVersion;
  ExportedProject& out = e.project;
  out.name = p.name;
  out.provider = p.provider;
  out.discovery_url = p.discovery_url;
  out.config = p.config;
  out.discovered = p.discovered;
  assign_client_values(out.settings, p.settings);
  out.settings.extra_authorize = exported_params(p.settings.extra_authorize);
  out.settings.extra_token = exported_params(p.settings.extra_token);
  for (const auto& setup : p.setups)
    out.setups.push_back({setup.name, setup.workflow, setup.ignore_validation,
                          exported_overrides(setup.overrides, p.settings)});
  return e;
}

std::string too_many_params(std::size_t count) {
  return fmt::format("this export has {} extra parameters in one list: at most {} are read", count, kMaxParams);
}

// Trims a project's or setup's name and bounds its length in characters, not bytes.
Result<std::string> checked_name(std::string_view name) {
  std::string_view trimmed = trim(name);
  if (count_scalars(trimmed) > kMaxNameChars)
    return fail(ErrorCode::InvalidInput,
                fmt::format("a name in this export is longer than {} characters", kMaxNameChars));
  return std::string(trimmed);
}

Result<std::vector<SharedParam>> shared_params(const std::vector<ExportedParam>& params) {
  if (params.size() > kMaxParams) return fail(ErrorCode::InvalidInput, too_many_params(params.size()));
  std::vector<SharedParam> out;
  out.reserve(params.size());
  for (const auto& p : params) out.push_back({new_id(), p.name, p.value});
  return out;
}

// Positions name parameters of the new list, which keeps the exported order; one beyond its end
// is dropped, and order and repetitions are kept.
Result<ParamChanges> imported_changes(const ExportedChanges& changes, const std::vector<SharedParam>& shared) {
  if (changes.added.size() > kMaxParams) return fail(ErrorCode::InvalidInput, too_many_params(changes.added.size()));
  ParamChanges out;
  for (std::uint64_t pos : changes.disabled)
    if (pos < shared.size()) out.disabled.push_back(shared[static_cast<std::size_t>(pos)].id);
  out.added.reserve(changes.added.size());
  for (const auto& p : changes.added) out.added.push_back(new_param(p.name, p.value));
  return out;
}

}  // namespace

Result<std::string> ProjectStore::export_project(std::string_view project_id) const {
  // The writer cannot fail: texts that are not valid UTF-8 are written with replacement characters.
  return json::to_pretty(export_of(KX_TRY(get_project(project_id))));
}

Result<Project> ProjectStore::import_project(std::string_view text) {
  const std::string not_an_export = fmt::format("this file is not a {} project export", kProductName);
  auto read = json::from_text<Export>(text);
  if (!read) return fail(ErrorCode::InvalidInput, not_an_export);
  const Export& e = *read;
  if (e.kestrelix != kMarker) return fail(ErrorCode::InvalidInput, not_an_export);
  if (e.version != kExportVersion)
    return fail(ErrorCode::InvalidInput, fmt::format("this export is version {}: this {} reads version {}", e.version,
                                                     kProductName, kExportVersion));
  const ExportedProject& in = e.project;
  std::string name = KX_TRY(checked_name(in.name));
  if (name.empty()) return fail(ErrorCode::InvalidInput, std::string(kProjectNeedsName));
  if (in.setups.size() > kMaxSetups)
    return fail(ErrorCode::InvalidInput,
                fmt::format("this export has {} setups: at most {} are read", in.setups.size(), kMaxSetups));

  // Built aside: the store changes only once every check has passed.
  Project project;
  project.name = unique_name(name, projects_);
  project.provider = Provider::oidc;
  project.discovery_url = in.discovery_url;
  project.config = in.config;
  project.discovered = in.discovered;
  assign_client_values(project.settings, in.settings);
  project.settings.extra_authorize = KX_TRY(shared_params(in.settings.extra_authorize));
  project.settings.extra_token = KX_TRY(shared_params(in.settings.extra_token));

  for (const auto& exported : in.setups) {
    Setup setup = new_setup(KX_TRY(checked_name(exported.name)), exported.workflow, project.settings);
    setup.name = unique_name(setup.name, project.setups);
    setup.ignore_validation = exported.ignore_validation;
    const ExportedOverrides& o = exported.overrides;
    // Replaced whole: whatever the new setup started with is not kept.
    ClientOverrides out;
    assign_client_values(out, o);
    out.extra_authorize = KX_TRY(imported_changes(o.extra_authorize, project.settings.extra_authorize));
    out.extra_token = KX_TRY(imported_changes(o.extra_token, project.settings.extra_token));
    setup.overrides = std::move(out);
    project.setups.push_back(std::move(setup));
  }
  if (project.setups.empty())
    project.setups.push_back(new_setup("", WorkflowId::authorization_code, project.settings));

  project.id = new_id();
  project.created_at = now_ms();
  projects_.push_back(project);
  // A failed save keeps the project in memory; the next successful save writes it.
  KX_TRY(save_projects());
  return project;
}

}  // namespace kx
