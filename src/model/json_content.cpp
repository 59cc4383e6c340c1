/*
 * Replays a value already held as a Content tree through the calls of a streaming reader. cur_ is
 * the node to read next, and stack_ holds each open container with the index of its next child.
 * When a container runs out, its frame is popped and cur_ returns to the container's own node. The
 * scalar readers copy without testing the kind, so the caller must have checked it.
 */
#include "model/json_content.hpp"

#include <fmt/format.h>

namespace kx::json {

std::string describe(const Content& c) {
  switch (c.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return describe_bool(c.b);
    case Kind::Number: return describe_number(c.num);
    case Kind::String: return describe_string(c.s);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    default: return "null";
  }
}

bool ContentInput::begin_object() {
  stack_.push_back({cur_, 0});
  return true;
}

int ContentInput::next_key(std::string_view& key) {
  Frame& f = stack_.back();
  if (f.index == f.node->map.size()) {
    cur_ = f.node;
    stack_.pop_back();
    return 0;
  }
  // The index advances before the value is read, so a value the caller ignores needs no skipping.
  const auto& entry = f.node->map[f.index++];
  key = entry.first;
  cur_ = &entry.second;
  return 1;
}

bool ContentInput::begin_array() {
  stack_.push_back({cur_, 0});
  return true;
}

int ContentInput::next_element() {
  Frame& f = stack_.back();
  if (f.index == f.node->seq.size()) {
    cur_ = f.node;
    stack_.pop_back();
    return 0;
  }
  cur_ = &f.node->seq[f.index++];
  return 1;
}

bool ContentInput::end_record_array(std::size_t taken) {
  const Frame& f = stack_.back();
  std::size_t len = f.node->seq.size();
  // The full length is known at once: three elements where two were taken are reported as length
  // 3, against "2 elements in sequence".
  if (len > taken) {
    return fail(invalid_length(len, taken == 1 ? std::string("1 element in sequence")
                                               : fmt::format("{} elements in sequence", taken)));
  }
  cur_ = f.node;
  stack_.pop_back();
  return true;
}

bool ContentInput::read_string(std::string& out) {
  out = cur_->s;
  return true;
}

bool ContentInput::read_number(Number& n) {
  n = cur_->num;
  return true;
}

bool ContentInput::read_bool(bool& b) {
  b = cur_->b;
  return true;
}

bool ContentInput::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  auto find = [&](std::string_view name) { return take_variant(*this, name, names, index); };
  if (cur_->kind == Kind::String) return find(cur_->s);
  if (cur_->kind == Kind::Object) {
    if (cur_->map.size() != 1) return fail(invalid_value("map", "map with a single key"));
    const auto& [name, value] = cur_->map.front();
    // The name is looked up before the value is judged, so an unknown name is reported first.
    // {"ok":null} and {"ok":{}} both give ok, while {"ok":1} is refused.
    if (!find(name)) return false;
    // Buffered content takes an empty map as a unit value, as it takes null.
    if (value.kind == Kind::Null || (value.kind == Kind::Object && value.map.empty())) return true;
    return fail(invalid_type(describe(value), "unit"));
  }
  return fail(invalid_type(describe(*cur_), "string or map"));
}

}  // namespace kx::json
