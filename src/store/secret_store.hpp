#pragma once
// The client secrets and private keys the user enters, held in memory only and never written
// anywhere, plus the switch that lets captured cookie values stay readable. The command layer
// calls every operation under the secrets lock, one at a time.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.hpp"
#include "model/holder.hpp"
#include "model/project.hpp"
#include "util/secret.hpp"

namespace kx {

class SecretStore {
 public:
  // Copies that belong to the caller: the setup's own value, else the project's, else none.
  std::optional<Secret> client_secret_for(std::string_view project_id, std::string_view setup_id) const;
  std::optional<Secret> private_key_for(std::string_view project_id, std::string_view setup_id) const;

  // An empty text removes the holder's secret; anything else, white space too, is stored as given.
  void set_client_secret(const Holder& holder, std::string_view secret);
  // Stored trimmed; a blank text removes the key. A text without a private-key label is refused.
  Status set_private_key(const Holder& holder, std::string_view key);
  // Drops both values of each id (a deleted project's and its setups', or a deleted setup's).
  void forget_holders(const std::vector<std::string>& ids);
  // Sets the secret flags of the project and of each setup from their own ids only.
  Project mark_holders(Project project) const;

  bool keep_cookie_values() const { return keep_cookie_values_; }
  void set_keep_cookie_values(bool keep) { keep_cookie_values_ = keep; }

 private:
  // Keyed by id alone: project and setup ids come from one random space. A value replaced or
  // erased is wiped by Secret itself before its buffer is freed.
  using Values = std::map<std::string, Secret, std::less<>>;
  static std::optional<Secret> lookup(const Values& values, std::string_view project_id, std::string_view setup_id);

  Values client_secrets_;
  Values private_keys_;
  bool keep_cookie_values_ = false;
};

// The refusal of a key text that holds no private-key block.
inline constexpr std::string_view kNotPemMessage =
    "this is not a private key in PEM: it has no \"-----BEGIN \xE2\x80\xA6 PRIVATE KEY-----\" line";

}  // namespace kx
