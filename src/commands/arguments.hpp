#pragma once
// A command's JSON arguments and their readers. The argument text is parsed once into a JSON
// value (a repeated key keeps its last occurrence, as the page's JSON would), and each argument
// is then read from that value by key with the model's readers. Every failure is the router's
// own short text, naming the command and the argument's key and carrying the reader's complaint;
// it is answered as a plain JSON string, never as an AppError. Nothing here throws.
//
// Arguments are nested only a few levels deep; a key whose value is nested deeper than the text
// reader's own limit is not built at all (so that a hostile argument costs no more than its
// text) and is refused when read with the text reader's complaint.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/client_settings.hpp"
#include "model/enums.hpp"
#include "model/holder.hpp"
#include "model/http.hpp"
#include "model/run_config.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace kx {

class CommandArgs {
 public:
  // Parses the argument text of one call of `command`. Never fails: a text that is not a JSON
  // object is remembered, and every JSON argument read from it is refused with that reason.
  static CommandArgs parse(std::string_view command, std::string_view text);

  std::string_view command() const { return command_; }
  // Why no argument can be read (the text is not JSON, or not an object); empty when readable.
  const std::string& unreadable() const { return unreadable_; }
  // The value under key; nullptr when absent.
  const nlohmann::json* find(std::string_view key) const;
  nlohmann::json* find(std::string_view key);
  bool too_deep(std::string_view key) const { return too_deep_.contains(std::string(key)); }
  // Overwrites every string value of the parsed arguments with zeros (for calls that carry a
  // secret, whichever way they end).
  void wipe_strings();

 private:
  std::string command_;
  std::string unreadable_;
  nlohmann::json value_;
  std::set<std::string, std::less<>> too_deep_;
};

// The router's own texts of refused arguments.
std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint);
std::string missing_argument(std::string_view command, std::string_view key);

// Required arguments: the key must be there and read. Optional ones: absent or null is none.
TextResult<std::string> text_arg(const CommandArgs& args, std::string_view key);
TextResult<std::optional<std::string>> optional_text_arg(const CommandArgs& args, std::string_view key);
TextResult<bool> bool_arg(const CommandArgs& args, std::string_view key);
// A text that is a secret (a client secret, a PEM key): the parsed copy in the arguments is
// wiped as it is taken.
TextResult<Secret> secret_arg(CommandArgs& args, std::string_view key);
// Enums: a wire name, or an object with one member named by a wire name whose value is null.
TextResult<WorkflowId> workflow_id_arg(const CommandArgs& args, std::string_view key);
TextResult<StepKey> step_key_arg(const CommandArgs& args, std::string_view key);
TextResult<SaveTarget> save_target_arg(const CommandArgs& args, std::string_view key);
// Records: the keyed object or the positional array; RunConfig only as its one flat object.
TextResult<Holder> holder_arg(const CommandArgs& args, std::string_view key);
TextResult<Endpoints> endpoints_arg(const CommandArgs& args, std::string_view key);
TextResult<ClientSettings> client_settings_arg(const CommandArgs& args, std::string_view key);
TextResult<ClientOverrides> client_overrides_arg(const CommandArgs& args, std::string_view key);
TextResult<RunValues> run_values_arg(const CommandArgs& args, std::string_view key);
TextResult<RunConfig> run_config_arg(const CommandArgs& args, std::string_view key);
// An edited request, or none when the key is absent or null.
TextResult<std::optional<HttpRequest>> http_request_arg(const CommandArgs& args, std::string_view key);

}  // namespace kx
