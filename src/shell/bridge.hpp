#pragma once
// The page side of the command bridge, without GTK. The page posts a string holding the JSON
// text {"name": <command name>, "args": <argument object>} ("args" absent means {}); the shell
// reads it here, checks the caller, and hands the name and the argument object's own JSON text
// (a view into the message, never written out again) to the command router. Every call is
// answered with a JS string holding {"ok": <answer>} or {"err": <rejection>}, the rejection
// being an AppError object or a plain JSON string, so that the page can tell the two apart.
#include <string>
#include <string_view>

#include "commands/router.hpp"
#include "util/result.hpp"

namespace kx {

// The name the page posts to: window.webkit.messageHandlers.kestrelix.
inline constexpr std::string_view kBridgeHandler = "kestrelix";

struct BridgeCall {
  std::string name;
  std::string_view args;  // JSON text of an object, a view into the message
  bool operator==(const BridgeCall&) const = default;
};

// The call, or the plain text of the refusal of a message that is not such a JSON text.
TextResult<BridgeCall> read_bridge_message(std::string_view message);

// The refusal of a message that is no string at all.
std::string not_a_string_refusal();
// The refusal of a command from a page outside our origin, or from a window not granted it.
std::string origin_refusal();

// Whether a page URL is of our own origin.
bool is_app_origin_url(std::string_view url);

// What goes back to the page: the envelope of an answer, or of a refusal text of the shell's.
std::string bridge_reply(const CommandAnswer& answer);
std::string bridge_refusal(std::string_view text);

}  // namespace kx
