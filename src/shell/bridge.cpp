/*
 * Reads a page's command call out of its JSON envelope and wraps answers and refusals for the way
 * back. Reading checks the envelope alone and leaves the arguments as raw text for the command's
 * own reader. Refusal texts are plain strings until bridge_refusal quotes them as JSON and sends
 * them through the same envelope as other answers.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "model/json_text.hpp"
#include "shell/app_context.hpp"

namespace kx {
namespace {

constexpr std::string_view kMessageForm = "a command call is a JSON text {{\"name\": text, \"args\": object}}: {}";

// Invalid UTF-8 is replaced, since dump() would otherwise throw and the refusal would be lost.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unexpected<std::string> not_a_call(std::string_view reason) { return fail(fmt::format(kMessageForm, reason)); }

}  // namespace

TextResult<BridgeCall> read_bridge_message(std::string_view message) {
  // The envelope's own nesting is one level; the arguments may nest as deep as the text allows,
  // and the command's reader sets its own limit and says so.
  const int depth = static_cast<int>(std::min<std::size_t>(message.size() + 1, INT_MAX - 1));
  json::TextInput in(message, depth);
  if (in.peek() != json::Kind::Object) return not_a_call("the message is not a JSON object");
  in.begin_object();
  BridgeCall call;
  bool named = false, has_args = false;
  std::string_view key;
  int r;
  while ((r = in.next_key(key)) == 1) {
    if (key == "name") {
      if (in.peek() != json::Kind::String) return not_a_call("\"name\" is not a string");
      if (!in.read_string(call.name)) return not_a_call(in.error());
      named = true;
    } else if (key == "args") {
      if (in.peek() != json::Kind::Object) return not_a_call("\"args\" is not a JSON object");
      // The offsets around skip() cut the object's text out of the message, so args must not
      // outlive it. If "args" is repeated, the last one counts.
      std::size_t begin = in.offset();
      if (!in.skip()) return not_a_call(in.error());
      call.args = message.substr(begin, in.offset() - begin);
      has_args = true;
    } else if (!in.skip()) {
      return not_a_call(in.error());
    }
  }
  // Syntax errors are reported before a missing name.
  if (r < 0 || !in.finish()) return not_a_call(in.error());
  if (!named) return not_a_call("it has no \"name\"");
  if (!has_args) call.args = "{}";
  return call;
}

std::string not_a_string_refusal() { return fmt::format(kMessageForm, "the message is not a string"); }

std::string origin_refusal() {
  return fmt::format("commands are refused to this page: only Kestrelix's own pages ({}) may call them", kAppOrigin);
}

bool is_app_origin_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// answer.json goes in unescaped, so it must already be valid JSON: ok with 3 gives {"ok":3}.
std::string bridge_reply(const CommandAnswer& answer) {
  return fmt::format("{{\"{}\":{}}}", answer.ok ? "ok" : "err", answer.json);
}

std::string bridge_refusal(std::string_view text) { return bridge_reply(CommandAnswer{false, json_string(text)}); }

}  // namespace kx
