#pragma once
// The bodies of the sixteen commands that read and change projects, setups and the secrets held
// for them. Each runs its store operation under the store lock, releases it, then takes the
// secrets lock for its secrets step and once more to set the secret flags of the project it
// answers: never two locks at once. Nothing is rolled back: a saved change stays saved when a
// later step fails. All are synchronous and run on the caller's thread.
#include <string>
#include <vector>

#include "app/state.hpp"
#include "model/app_error.hpp"
#include "model/client_settings.hpp"
#include "model/holder.hpp"
#include "model/project.hpp"
#include "util/secret.hpp"

namespace kx::commands {

Result<std::vector<Project>> list_projects(AppState& state);
Result<Project> create_project(AppState& state, std::string name);
Result<Project> rename_project(AppState& state, std::string id, std::string name);
// Forgets the secrets of the project and of its setups once the store has removed them.
Status delete_project(AppState& state, std::string id);
Result<Project> update_project_config(AppState& state, std::string id, std::string discovery_url, Endpoints config);
Result<Project> update_project_settings(AppState& state, std::string id, ClientSettings settings);
Result<std::string> export_project(AppState& state, std::string id);
Result<Project> import_project(AppState& state, std::string text);
Result<Project> create_setup(AppState& state, std::string project_id, std::string name, WorkflowId workflow);
Result<Project> rename_setup(AppState& state, std::string setup_id, std::string name);
Result<Project> delete_setup(AppState& state, std::string setup_id);
Result<Project> duplicate_setup(AppState& state, std::string setup_id);
// Disabled ids that name no shared parameter of the project are dropped without a word.
Result<Project> update_setup_overrides(AppState& state, std::string setup_id, ClientOverrides overrides);
Result<Project> set_ignore_validation(AppState& state, std::string setup_id, bool ignore);
// An empty secret removes the holder's; any other text, blanks too, is held as given.
Result<Project> set_client_secret(AppState& state, Holder holder, Secret secret);
// A blank text removes the holder's key; a text without a PEM private-key line is refused.
Result<Project> set_private_key(AppState& state, Holder holder, Secret pem);

}  // namespace kx::commands
