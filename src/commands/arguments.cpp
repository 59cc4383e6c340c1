#include "commands/arguments.hpp"

#include <utility>

#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::string_view kNotAnObject = "the arguments are not a JSON object";
constexpr std::string_view kNotJson = "the arguments are not JSON: {}";
constexpr std::string_view kTooDeep = "recursion limit exceeded";

}  // namespace

CommandArgs CommandArgs::parse(std::string_view command, std::string_view text) {
  CommandArgs args;
  args.command_ = std::string(command);
  args.text_ = text;
  args.object_ = json::read_argument_object(text);
  // The text reader's syntax errors name a place, never the text there: it may be a secret.
  if (!args.object_.syntax_error.empty())
    args.unreadable_ = fmt::format(fmt::runtime(kNotJson), args.object_.syntax_error);
  else if (!args.object_.is_object)
    args.unreadable_ = std::string(kNotAnObject);
  return args;
}

TextResult<const json::ArgumentEntry*> CommandArgs::entry(std::string_view key, bool required) const {
  if (!unreadable_.empty()) return fail(argument_error(command_, key, unreadable_));
  const json::ArgumentEntry* found = object_.find(key);
  if (found == nullptr) {
    if (required) return fail(missing_argument(command_, key));
    return nullptr;
  }
  if (json::ArgumentObject::too_deep(*found)) return fail(argument_error(command_, key, kTooDeep));
  return found;
}

TextResult<Secret> CommandArgs::read_secret(std::string_view key) const {
  const json::ArgumentEntry* found = KX_TRY(entry(key, true));
  // Room for the whole value up front: the text never moves to a larger buffer, so no freed
  // block keeps a part of it.
  std::string text;
  text.reserve(found->end - found->value);
  json::ArgumentInput in(text_, found->value);
  bool read = read_value(in, text);
  Secret secret(text);
  cleanse_string(text);
  if (!read) return fail(argument_error(command_, key, in.error()));
  return secret;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint) {
  return fmt::format("command `{}`: argument `{}`: {}", command, key, complaint);
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return fmt::format("command `{}`: argument `{}` is missing", command, key);
}

}  // namespace kx
