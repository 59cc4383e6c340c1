#include "commands/arguments.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model/json_core.hpp"
#include "model/json_io.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kNotAnObject = "the arguments are not a JSON object";
constexpr std::string_view kTooDeep = "recursion limit exceeded";

// nlohmann's texts start with "[json.exception.parse_error.101] ", which the user does not need,
// and quote the text they stopped in ("; last read: '…'"), which may be part of a secret being
// set: both are left out.
std::string parse_complaint(const std::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  std::string out(text);
  constexpr std::string_view kQuoted = "; last read: '";
  if (auto from = out.find(kQuoted); from != std::string::npos) {
    auto to = out.find("'; expected", from + kQuoted.size());
    out.erase(from, to == std::string::npos ? std::string::npos : to + 1 - from);
  }
  return fmt::format("the arguments are not JSON: {}", out);
}

// Looks the argument up and applies the presence rule; nullptr with no error means "none".
struct Found {
  const Json* value = nullptr;
  std::string error;
};

Found find_arg(const CommandArgs& args, std::string_view key, bool required) {
  if (!args.unreadable().empty()) return {nullptr, argument_error(args.command(), key, args.unreadable())};
  if (args.too_deep(key)) return {nullptr, argument_error(args.command(), key, kTooDeep)};
  const Json* v = args.find(key);
  if (v == nullptr) return {nullptr, required ? missing_argument(args.command(), key) : std::string()};
  if (!required && v->is_null()) return {};
  return {v, {}};
}

// A required argument read with the model's reader from a parsed value.
template <class T>
TextResult<T> required_arg(const CommandArgs& args, std::string_view key) {
  Found found = find_arg(args, key, true);
  if (!found.value) return fail(found.error);
  auto read = json::from_value<T>(*found.value);
  if (!read) return fail(argument_error(args.command(), key, read.error()));
  return std::move(*read);
}

template <class T>
TextResult<std::optional<T>> optional_arg(const CommandArgs& args, std::string_view key) {
  Found found = find_arg(args, key, false);
  if (!found.value) {
    if (!found.error.empty()) return fail(found.error);
    return std::optional<T>();
  }
  auto read = json::from_value<T>(*found.value);
  if (!read) return fail(argument_error(args.command(), key, read.error()));
  return std::optional<T>(std::move(*read));
}

}  // namespace

CommandArgs CommandArgs::parse(std::string_view command, std::string_view text) {
  CommandArgs args;
  args.command_ = std::string(command);
  // The key of the top-level entry being parsed; a container nested deeper than the limit under
  // it is dropped unbuilt and the key marked. A later occurrence of the key starts afresh.
  std::string top_key;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      top_key = parsed.get<std::string>();
      args.too_deep_.erase(top_key);
      return true;
    }
    bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The argument object is the first level, as a file's outermost value is.
    if (opens && depth + 1 > json::kMaxDepth) {
      if (depth >= 1) args.too_deep_.insert(top_key);
      return false;
    }
    return true;
  };
  try {
    args.value_ = Json::parse(text, callback);
  } catch (const std::exception& e) {
    args.unreadable_ = parse_complaint(e);
    args.value_ = Json();
    args.too_deep_.clear();
    return args;
  }
  if (!args.value_.is_object()) {
    args.unreadable_ = std::string(kNotAnObject);
    args.value_ = Json();
    args.too_deep_.clear();
  }
  return args;
}

const Json* CommandArgs::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

Json* CommandArgs::find(std::string_view key) {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

void CommandArgs::wipe_strings() {
  // The values are at most kMaxDepth deep (deeper ones were never built); walked without recursion.
  std::vector<Json*> pending{&value_};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) cleanse_string(v->get_ref<std::string&>());
    else if (v->is_structured())
      for (auto& item : *v) pending.push_back(&item);
  }
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint) {
  return fmt::format("command `{}`: argument `{}`: {}", command, key, complaint);
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return fmt::format("command `{}`: argument `{}` is missing", command, key);
}

TextResult<std::string> text_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<std::string>(args, key);
}

TextResult<std::optional<std::string>> optional_text_arg(const CommandArgs& args, std::string_view key) {
  return optional_arg<std::string>(args, key);
}

TextResult<bool> bool_arg(const CommandArgs& args, std::string_view key) { return required_arg<bool>(args, key); }

TextResult<Secret> secret_arg(CommandArgs& args, std::string_view key) {
  Found found = find_arg(args, key, true);
  if (!found.value) return fail(found.error);
  Json* v = args.find(key);
  if (!v->is_string()) return fail(argument_error(args.command(), key, json::invalid_type(json::describe(*v), "a string")));
  auto& text = v->get_ref<std::string&>();
  Secret secret(text);
  cleanse_string(text);
  return secret;
}

TextResult<WorkflowId> workflow_id_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<WorkflowId>(args, key);
}

TextResult<StepKey> step_key_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<StepKey>(args, key);
}

TextResult<SaveTarget> save_target_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<SaveTarget>(args, key);
}

TextResult<Holder> holder_arg(const CommandArgs& args, std::string_view key) {
  Found found = find_arg(args, key, true);
  if (!found.value) return fail(found.error);
  auto read = read_holder(*found.value);
  if (!read) return fail(argument_error(args.command(), key, read.error()));
  return std::move(*read);
}

TextResult<Endpoints> endpoints_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<Endpoints>(args, key);
}

TextResult<ClientSettings> client_settings_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<ClientSettings>(args, key);
}

TextResult<ClientOverrides> client_overrides_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<ClientOverrides>(args, key);
}

TextResult<RunValues> run_values_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<RunValues>(args, key);
}

TextResult<RunConfig> run_config_arg(const CommandArgs& args, std::string_view key) {
  return required_arg<RunConfig>(args, key);
}

TextResult<std::optional<HttpRequest>> http_request_arg(const CommandArgs& args, std::string_view key) {
  return optional_arg<HttpRequest>(args, key);
}

}  // namespace kx
