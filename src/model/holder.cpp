/*
 * Reads a Holder from an object or a two-element array, choosing the form by peeking at the value.
 * The result is built in a local and moved out at the end, so a failed read leaves the caller's
 * value as it was.
 */
#include "model/holder.hpp"

#include "model/json_argument.hpp"
#include "model/json_core.hpp"
#include "model/json_read.hpp"

namespace kx::json {
namespace {

constexpr std::string_view kExpecting = "adjacently tagged enum Holder";

}  // namespace

bool read_value(ArgumentInput& in, Holder& out) {
  Holder holder;
  Kind kind = in.peek();
  if (kind == Kind::Object) {
    if (!in.begin_object()) return false;
    bool have_kind = false, have_id = false;
    std::string_view key;
    while (in.next_key(key) == 1) {
      if (key == "kind") {
        if (!read_value(in, holder.kind)) return false;
        have_kind = true;
      } else if (key == "id") {
        if (!read_value(in, holder.id)) return false;
        have_id = true;
      }
    }
    // The flags tell a missing key from a default value; for {} the complaint names kind, not id.
    if (!have_kind) return in.fail(missing_field("kind"));
    if (!have_id) return in.fail(missing_field("id"));
  } else if (kind == Kind::Array) {
    // Here the kind is only ever its name.
    if (!in.begin_array()) return false;
    if (in.next_element() != 1) return in.fail(invalid_length(0, kExpecting));
    // Without this test the enum reader would also take {"project":null} as a kind.
    if (in.peek() != Kind::String) return in.type_error("variant identifier");
    if (!read_value(in, holder.kind)) return false;
    if (in.next_element() != 1) return in.fail(invalid_length(1, kExpecting));
    if (!read_value(in, holder.id) || !in.end_record_array(2)) return false;
  } else {
    return in.type_error(kExpecting);
  }
  out = std::move(holder);
  return true;
}

}  // namespace kx::json
