/*
 * Indexes an object's entries by offset, then reaches the values by seeking instead of reading
 * straight on. read_argument_object does this for the whole text; ArgumentInput starts at one
 * stored offset and does it again for each object it opens, keeping a stack of the open ones.
 * Every begin_object must be followed by next_key until it returns 0, which closes the object.
 */
#include "model/json_argument.hpp"

#include <algorithm>
#include <limits>

namespace kx::json {
namespace {

// Reads the entries of the object just opened, up to its closing brace, and keeps each key's last
// occurrence, in ascending byte order of the keys.
bool read_entries(TextInput& in, std::vector<ArgumentEntry>& entries) {
  std::string_view key;
  int r;
  while ((r = in.next_key(key)) == 1) {
    ArgumentEntry& entry = entries.emplace_back(std::string(key), in.offset());
    if (!in.skip(&entry.levels)) return false;
    entry.end = in.offset();
  }
  if (r < 0) return false;
  // The stable sort leaves repeats in text order, and unique run from the back keeps the last of
  // them. For b:1, a:2, b:3 the sort gives a:2, b:1, b:3; the kept a:2 and b:3 gather at the end
  // and the erase drops the slot before them.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  auto kept = std::unique(entries.rbegin(), entries.rend(), [](const auto& a, const auto& b) { return a.key == b.key; });
  entries.erase(entries.begin(), kept.base());
  return true;
}

}  // namespace

const ArgumentEntry* ArgumentObject::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const ArgumentEntry& e, std::string_view k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

ArgumentObject read_argument_object(std::string_view text) {
  ArgumentObject out;
  // However deep it nests: depth is judged per argument, when one is read.
  TextInput in(text, std::numeric_limits<int>::max());
  out.is_object = in.peek() == Kind::Object;
  bool ok = out.is_object ? in.begin_object() && read_entries(in, out.entries) : in.skip();
  if (!ok || !in.finish()) return ArgumentObject{in.error(), false, {}};
  return out;
}

bool ArgumentInput::begin_object() {
  TextInput& text = *this;
  Open open;
  if (!text.begin_object() || !read_entries(text, open.entries)) return false;
  open.end = offset();
  objects_.push_back(std::move(open));
  return true;
}

int ArgumentInput::next_key(std::string_view& key) {
  Open& open = objects_.back();
  if (open.next == open.entries.size()) {
    // Indexing has already moved past the object and the values were visited in key order, so the
    // position is restored to just after the brace.
    seek(open.end);
    objects_.pop_back();
    return 0;
  }
  const ArgumentEntry& entry = open.entries[open.next++];
  // The view points into the stored entry and stays good while nested objects open, but not after
  // this object closes.
  key = entry.key;
  seek(entry.value);
  return 1;
}

bool ArgumentInput::end_record_array(std::size_t taken) {
  std::size_t length = taken;
  int r;
  while ((r = next_element()) == 1) {
    ++length;
    if (!skip()) return false;
  }
  if (r < 0) return false;
  if (length > taken) return fail(invalid_length(length, "fewer elements in array"));
  return true;
}

bool ArgumentInput::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  Kind kind = peek();
  if (kind == Kind::String) {
    std::string name;
    return read_string(name) && take_variant(*this, name, names, index);
  }
  if (kind != Kind::Object) return type_error("string or map");
  if (!begin_object()) return false;
  // Repeats are already merged here, so a key given twice still counts as one.
  if (objects_.back().entries.size() != 1) return fail(invalid_value("map", "map with a single key"));
  std::string_view name;
  next_key(name);
  if (!take_variant(*this, name, names, index)) return false;
  if (peek() != Kind::Null) return type_error("unit");
  // The single entry is used up, so this call returns 0 and closes the object.
  return read_null() && next_key(name) == 0;
}

}  // namespace kx::json
