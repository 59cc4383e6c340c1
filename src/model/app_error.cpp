/*
 * Renders an error as two texts: a debug form with the enumerator's own name, and a JSON object
 * with its wire name.
 */
#include "model/app_error.hpp"

#include <array>
#include <cstddef>

#include "model/json_writer.hpp"

namespace kx {

std::string_view debug_name(ErrorCode code) {
  static constexpr auto kNames = std::to_array<std::string_view>(
      {"NotFound", "InvalidInput", "NotLive", "BrowserUnavailable", "Refused", "Failed"});
  // Only the counts are compared, so the names above must be kept in the order of ErrorCode by
  // hand.
  static_assert(kNames.size() == EnumInfo<ErrorCode>::names.size());
  return kNames[static_cast<std::size_t>(code)];
}

std::string AppError::debug() const {
  std::string out = "AppError { code: ";
  out += debug_name(code);
  out += ", message: ";
  append_json_string(out, message);
  out += " }";
  return out;
}

std::string AppError::to_json() const {
  JsonWriter w(false);
  w.begin_object();
  w.key("code");
  w.string(wire_name(code));
  w.key("message");
  w.string(message);
  w.end_object();
  return w.take();
}

}  // namespace kx
