/*
 * Holds client secrets and private keys in two maps keyed by holder id, where a holder is a
 * project or a setup. Setting a blank value removes the entry, so an id present in a map always
 * has a value behind it. Lookups fall back from the setup to its project, while the flags set on a
 * project do not.
 */
#include "store/secret_store.hpp"

#include "util/unicode.hpp"

namespace kx {

namespace {

// Replaces in place, so that the old value is wiped by the assignment, and never builds a
// std::string of the text.
void store(std::map<std::string, Secret, std::less<>>& values, const std::string& id, std::string_view text) {
  auto it = values.find(id);
  if (it != values.end()) it->second = Secret(text);
  else values.emplace(id, Secret(text));
}

void remove(std::map<std::string, Secret, std::less<>>& values, std::string_view id) {
  auto it = values.find(id);
  if (it != values.end()) values.erase(it);
}

}  // namespace

std::optional<Secret> SecretStore::lookup(const Values& values, std::string_view project_id,
                                          std::string_view setup_id) {
  // A setup's own value hides the project's; removing it makes the project's value apply to that
  // setup again.
  if (auto it = values.find(setup_id); it != values.end()) return it->second;
  if (auto it = values.find(project_id); it != values.end()) return it->second;
  return std::nullopt;
}

std::optional<Secret> SecretStore::client_secret_for(std::string_view project_id, std::string_view setup_id) const {
  return lookup(client_secrets_, project_id, setup_id);
}

std::optional<Secret> SecretStore::private_key_for(std::string_view project_id, std::string_view setup_id) const {
  return lookup(private_keys_, project_id, setup_id);
}

void SecretStore::set_client_secret(const Holder& holder, std::string_view secret) {
  if (secret.empty()) remove(client_secrets_, holder.id);
  else store(client_secrets_, holder.id, secret);
}

Status SecretStore::set_private_key(const Holder& holder, std::string_view key) {
  std::string_view trimmed = trim(key);
  // Checked before the label, so that a blank text counts as removal and is not refused as a
  // malformed key.
  if (trimmed.empty()) {
    remove(private_keys_, holder.id);
    return {};
  }
  // Any label ending in PRIVATE KEY (PKCS #8, RSA, EC) passes; the key is parsed only when a step signs.
  if (trimmed.find("PRIVATE KEY-----") == std::string_view::npos)
    return fail(ErrorCode::InvalidInput, std::string(kNotPemMessage));
  // Reached only by a text that passed the label check; a refused one leaves the key held before
  // in place.
  store(private_keys_, holder.id, trimmed);
  return {};
}

void SecretStore::forget_holders(const std::vector<std::string>& ids) {
  // An id that holds nothing is skipped, so callers may pass ids without checking them first.
  for (const auto& id : ids) {
    remove(client_secrets_, id);
    remove(private_keys_, id);
  }
}

Project SecretStore::mark_holders(Project project) const {
  project.has_client_secret = client_secrets_.contains(project.id);
  project.has_private_key = private_keys_.contains(project.id);
  // A setup that merely inherits the project's secret is marked false here, though
  // client_secret_for still returns a value for it.
  for (auto& setup : project.setups) {
    setup.has_client_secret = client_secrets_.contains(setup.id);
    setup.has_private_key = private_keys_.contains(setup.id);
  }
  return project;
}

}  // namespace kx
