/*
 * Turns each project, setup and secret command into calls on the store and the held secrets, most
 * of them answering with the project as it stands afterwards. Commands that change only the store
 * go through store_then_flags. Setting a secret first finds the owning project with
 * holder_project, while deleting goes to the store first and to the secrets second. A step that
 * fails ends the command through KX_TRY, so the steps after it do not run.
 */
#include "commands/project_commands.hpp"

#include <utility>

#include "settings/resolve.hpp"
#include "util/result.hpp"

namespace kx::commands {
namespace {

// The store step under the store lock, then the project's flags under the secrets lock.
template <class Op>
Result<Project> store_then_flags(AppState& state, Op&& op) {
  // The operation must run only once: some of the lambdas passed in move their captured arguments
  // out, so a second call would save moved-from values.
  Project project = KX_TRY(state.with_store(std::forward<Op>(op)));
  return state.fill_secret_flags(std::move(project));
}

// The project that holds the holder: itself, or the one its setup belongs to.
Result<Project> holder_project(AppState& state, const Holder& holder) {
  return state.with_store([&](ProjectStore& store) -> Result<Project> {
    // Any kind other than setup has its id looked up as a project id.
    if (holder.kind == HolderKind::setup) return KX_TRY(store.get_setup(holder.id)).first;
    return store.get_project(holder.id);
  });
}

}  // namespace

Result<std::vector<Project>> list_projects(AppState& state) {
  // The explicit return type hands out a vector by value, which the loop below can change after
  // the store lock is released.
  std::vector<Project> projects = KX_TRY(state.with_store([](ProjectStore& store) -> std::vector<Project> { return store.projects(); }));
  // One project whose flags cannot be filled fails the whole list; no partial list is answered.
  for (auto& project : projects) project = KX_TRY(state.fill_secret_flags(std::move(project)));
  return projects;
}

Result<Project> create_project(AppState& state, std::string name) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.create_project(name); });
}

Result<Project> rename_project(AppState& state, std::string id, std::string name) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.rename_project(id, name); });
}

Status delete_project(AppState& state, std::string id) {
  std::vector<std::string> holders = KX_TRY(state.with_store([&](ProjectStore& store) { return store.delete_project(id); }));
  // Comes second so that a delete the store refuses leaves the secrets held.
  return state.with_secrets([&](SecretStore& secrets) { secrets.forget_holders(holders); });
}

Result<Project> update_project_config(AppState& state, std::string id, std::string discovery_url, Endpoints config) {
  return store_then_flags(state, [&](ProjectStore& store) {
    return store.update_project_config(id, discovery_url, std::move(config));
  });
}

Result<Project> update_project_settings(AppState& state, std::string id, ClientSettings settings) {
  return store_then_flags(state,
                          [&](ProjectStore& store) { return store.update_project_settings(id, std::move(settings)); });
}

Result<std::string> export_project(AppState& state, std::string id) {
  return state.with_store([&](ProjectStore& store) { return store.export_project(id); });
}

Result<Project> import_project(AppState& state, std::string text) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.import_project(text); });
}

Result<Project> create_setup(AppState& state, std::string project_id, std::string name, WorkflowId workflow) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.create_setup(project_id, name, workflow); });
}

Result<Project> rename_setup(AppState& state, std::string setup_id, std::string name) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.rename_setup(setup_id, name); });
}

Result<Project> delete_setup(AppState& state, std::string setup_id) {
  Project project = KX_TRY(state.with_store([&](ProjectStore& store) { return store.delete_setup(setup_id); }));
  // Only the setup's own id is passed, so secrets held under the project's id stay.
  KX_TRY(state.with_secrets([&](SecretStore& secrets) { secrets.forget_holders({setup_id}); }));
  return state.fill_secret_flags(std::move(project));
}

Result<Project> duplicate_setup(AppState& state, std::string setup_id) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.duplicate_setup(setup_id); });
}

Result<Project> update_setup_overrides(AppState& state, std::string setup_id, ClientOverrides overrides) {
  return store_then_flags(state, [&](ProjectStore& store) -> Result<Project> {
    // Looking up the project and saving happen in one store operation, so the ids are checked
    // against the same parameters they are saved beside. If the project shares p1 and p2 and the
    // overrides disable p2 and p9, only p2 is kept.
    Project project = KX_TRY(store.get_setup(setup_id)).first;
    retain_known_param_ids(overrides.extra_authorize, project.settings.extra_authorize);
    retain_known_param_ids(overrides.extra_token, project.settings.extra_token);
    return store.update_setup_overrides(setup_id, std::move(overrides));
  });
}

Result<Project> set_ignore_validation(AppState& state, std::string setup_id, bool ignore) {
  return store_then_flags(state, [&](ProjectStore& store) { return store.set_ignore_validation(setup_id, ignore); });
}

Result<Project> set_client_secret(AppState& state, Holder holder, Secret secret) {
  // Looked up first, so that a holder the store does not find ends the command before a secret is
  // kept for it.
  Project project = KX_TRY(holder_project(state, holder));
  KX_TRY(state.with_secrets([&](SecretStore& secrets) { secrets.set_client_secret(holder, secret.view()); }));
  // Must stay after the call above, which reads the secret through a view.
  secret.wipe();
  return state.fill_secret_flags(std::move(project));
}

Result<Project> set_private_key(AppState& state, Holder holder, Secret pem) {
  Project project = KX_TRY(holder_project(state, holder));
  // The lambda returns the outcome, so a refused key ends the command here instead of being
  // answered as a success.
  KX_TRY(state.with_secrets([&](SecretStore& secrets) { return secrets.set_private_key(holder, pem.view()); }));
  pem.wipe();
  return state.fill_secret_flags(std::move(project));
}

}  // namespace kx::commands
