/*
 * Walks a parsed nlohmann value through the calls of a record reader. cur_ points at the value to
 * read next and stack_ holds a frame for each open container. The caller checks peek(), opens a
 * container, then alternates next_key() or next_element() with a read; when the container ends,
 * cur_ returns to it and its frame is popped. Typed reads rely on the kind peek() gave, since
 * get_ref and get throw on a mismatch.
 */
#include "model/json_value_input.hpp"

namespace kx::json {

std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: return describe_bool(v.get<bool>());
    case T::number_unsigned: return describe_number({Number::Type::U64, v.get<std::uint64_t>(), 0, 0});
    case T::number_integer: {
      std::int64_t i = v.get<std::int64_t>();
      // A signed integer that is not negative is described as U64, so 5 gets the same words
      // whichever way it is stored; -5 stays I64. read_number() splits the two in the same way.
      if (i >= 0) return describe_number({Number::Type::U64, static_cast<std::uint64_t>(i), 0, 0});
      return describe_number({Number::Type::I64, 0, i, 0});
    }
    case T::number_float: return describe_number({Number::Type::F64, 0, 0, v.get<double>()});
    case T::string: return describe_string(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "null";
  }
}

Kind ValueInput::peek() const {
  using T = nlohmann::json::value_t;
  switch (cur_->type()) {
    case T::null: return Kind::Null;
    case T::boolean: return Kind::Bool;
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float: return Kind::Number;
    case T::string: return Kind::String;
    case T::array: return Kind::Array;
    case T::object: return Kind::Object;
    default: return Kind::Null;
  }
}

bool ValueInput::begin_object() {
  stack_.push_back({cur_, cur_->get_ref<const nlohmann::json::object_t&>().begin(), 0});
  return true;
}

int ValueInput::next_key(std::string_view& key) {
  Frame& f = stack_.back();
  const auto& obj = f.node->get_ref<const nlohmann::json::object_t&>();
  // For {"a":1} the first call gives "a" with cur_ on 1; the second finds the end and puts cur_
  // back on the object. f refers into stack_, so f.node is read before pop_back().
  if (f.it == obj.end()) {
    cur_ = f.node;
    stack_.pop_back();
    return 0;
  }
  key = f.it->first;
  cur_ = &f.it->second;
  // Moves on before the value is read, so a value the caller ignores is simply passed over; this
  // is why skip() can do nothing.
  ++f.it;
  return 1;
}

bool ValueInput::begin_array() {
  stack_.push_back({cur_, {}, 0});
  return true;
}

int ValueInput::next_element() {
  Frame& f = stack_.back();
  if (f.index == f.node->size()) {
    cur_ = f.node;
    stack_.pop_back();
    return 0;
  }
  cur_ = &(*f.node)[f.index++];
  return 1;
}

bool ValueInput::end_record_array(std::size_t taken) {
  const Frame& f = stack_.back();
  if (f.node->size() > taken) return fail(invalid_length(f.node->size(), "fewer elements in array"));
  cur_ = f.node;
  stack_.pop_back();
  return true;
}

bool ValueInput::read_string(std::string& out) {
  out = cur_->get_ref<const std::string&>();
  return true;
}

bool ValueInput::read_number(Number& n) {
  using T = nlohmann::json::value_t;
  if (cur_->type() == T::number_unsigned) {
    n = {Number::Type::U64, cur_->get<std::uint64_t>(), 0, 0};
  } else if (cur_->type() == T::number_integer) {
    std::int64_t i = cur_->get<std::int64_t>();
    if (i >= 0) n = {Number::Type::U64, static_cast<std::uint64_t>(i), 0, 0};
    else n = {Number::Type::I64, 0, i, 0};
  } else {
    n = {Number::Type::F64, 0, 0, cur_->get<double>()};
  }
  return true;
}

bool ValueInput::read_bool(bool& b) {
  b = cur_->get<bool>();
  return true;
}

bool ValueInput::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  auto find = [&](std::string_view name) { return take_variant(*this, name, names, index); };
  if (cur_->is_string()) return find(cur_->get_ref<const std::string&>());
  if (cur_->is_object()) {
    if (cur_->size() != 1) return fail(invalid_value("map", "map with a single key"));
    auto it = cur_->items().begin();
    // The name is checked before the value: {"x":null} counts as "x", while {"x":1} with a known
    // name fails because a unit was expected.
    if (!find(it.key())) return false;
    if (it.value().is_null()) return true;
    return fail(invalid_type(describe(it.value()), "unit"));
  }
  return fail(invalid_type(describe(*cur_), "string or map"));
}

}  // namespace kx::json
