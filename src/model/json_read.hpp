/*
 * Turns the values of an input into C++ values by overload: the target's type picks the reader,
 * and containers and records call read_value again for what they hold. A reader peeks at the kind
 * or lets the input check it, then consumes the value. False means that the input already holds
 * the error, so callers just pass it on. Calls to overloads declared further down work because the
 * input's own namespace is searched when the template is instantiated.
 */
#pragma once
// The readers of every value type, written once over the three input families (file text,
// argument text, buffered content), which differ only where the inputs' own methods differ.
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/enums.hpp"
#include "model/json_content.hpp"
#include "model/json_core.hpp"
#include "model/json_record.hpp"

namespace kx::json {

// The name goes into error texts as the expected part. Types other than the three unsigned ones
// fall through to "i64", so a new integer type needs a branch here as well as a place in the
// reader's constraint.
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<I, std::uint16_t>) return "u16";
  else if constexpr (std::same_as<I, std::uint32_t>) return "u32";
  else if constexpr (std::same_as<I, std::uint64_t>) return "u64";
  else return "i64";
}

template <class In>
bool read_value(In& in, std::string& v) {
  if (in.peek() != Kind::String) return in.type_error("a string");
  return in.read_string(v);
}

template <class In>
bool read_value(In& in, bool& v) {
  if (in.peek() != Kind::Bool) return in.type_error("a boolean");
  return in.read_bool(v);
}

// Takes a number without rounding or wrapping. A number of the wrong form is an invalid type, one
// out of range an invalid value: for a 16-bit field, 70000 fails with "invalid value: integer
// `70000`, expected u16".
template <class In, class I>
  requires(std::same_as<I, std::uint16_t> || std::same_as<I, std::uint32_t> || std::same_as<I, std::uint64_t> ||
           std::same_as<I, std::int64_t>)
bool read_value(In& in, I& v) {
  constexpr std::string_view name = integer_name<I>();
  if (in.peek() != Kind::Number) return in.type_error(name);
  Number n;
  if (!in.read_number(n)) return false;
  // The form decides, not the value: 1.0 and 1e2 are floats and fail here, as do integers too
  // large for 64 bits, which the text reader turns into floats.
  if (n.type == Number::Type::F64) return in.fail(invalid_type(describe_number(n), name));
  if constexpr (std::is_unsigned_v<I>) {
    // The text reader gives I64 to negative numbers alone, so the type is enough to refuse them
    // without looking at n.i.
    if (n.type == Number::Type::I64 || n.u > std::numeric_limits<I>::max())
      return in.fail(invalid_value(describe_number(n), name));
    v = static_cast<I>(n.u);
  } else {
    if (n.type == Number::Type::U64) {
      // Compared as unsigned before the cast: 9223372036854775808 is one above the limit and would
      // otherwise turn negative.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return in.fail(invalid_value(describe_number(n), name));
      v = static_cast<std::int64_t>(n.u);
    } else {
      v = n.i;
    }
  }
  return true;
}

template <class In>
bool read_value(In& in, nlohmann::json& v) {
  return in.read_free(v);
}

// Sets one value aside whole, for a record that reads it later (RunConfig).
template <class In>
bool read_value(In& in, Content& v) {
  v.kind = in.peek();
  switch (v.kind) {
    case Kind::Null: return in.read_null();
    case Kind::Bool: return in.read_bool(v.b);
    case Kind::Number: return in.read_number(v.num);
    case Kind::String: return in.read_string(v.s);
    case Kind::Array:
      if (!in.begin_array()) return false;
      while (true) {
        int r = in.next_element();
        // Both next_element and next_key give a negative number on failure and 0 at the end of the
        // container, so this one test covers both exits.
        if (r <= 0) return r == 0;
        // The reference to the new element stays valid through the nested call, which grows the
        // element's own lists and not this one.
        if (!read_value(in, v.seq.emplace_back())) return false;
      }
    case Kind::Object: {
      if (!in.begin_object()) return false;
      std::string_view key;
      while (true) {
        int r = in.next_key(key);
        if (r <= 0) return r == 0;
        if (!read_value(in, v.map.emplace_back(std::string(key), Content{}).second)) return false;
      }
    }
    default:
      return in.type_error("a value");  // no value starts here: the syntax error
  }
}

// The index of the name is cast straight to the enum, so the names must stand in the order of the
// enumerators, whose values run from 0 without gaps.
template <class In, WireEnum E>
bool read_value(In& in, E& v) {
  std::size_t index = 0;
  if (!in.read_enum(EnumInfo<E>::names, index)) return false;
  v = static_cast<E>(index);
  return true;
}

template <class In, class T>
bool read_value(In& in, std::optional<T>& v) {
  if (in.peek() == Kind::Null) {
    v.reset();
    return in.read_null();
  }
  // emplace puts in a fresh T first, so nothing of an earlier value shows through. If the read
  // then fails, the optional stays engaged.
  return read_value(in, v.emplace());
}

template <class In, class T>
bool read_value(In& in, std::vector<T>& v) {
  if (in.peek() != Kind::Array) return in.type_error("a sequence");
  if (!in.begin_array()) return false;
  // The elements read replace the default ones of the field and are not added to them. An empty
  // array therefore gives an empty vector.
  v.clear();
  while (true) {
    int r = in.next_element();
    if (r < 0) return false;
    if (r == 0) return true;
    v.emplace_back();
    if (!read_value(in, v.back())) return false;
  }
}

template <class In>
bool read_value(In& in, std::map<std::string, std::string>& v) {
  if (in.peek() != Kind::Object) return in.type_error("a map");
  if (!in.begin_object()) return false;
  v.clear();
  std::string_view key;
  while (true) {
    int r = in.next_key(key);
    if (r < 0) return false;
    if (r == 0) return true;
    std::string name(key);
    std::string value;
    if (!read_value(in, value)) return false;
    v.insert_or_assign(std::move(name), std::move(value));  // a repeated key keeps its last value
  }
}

template <class In>
bool read_value(In& in, std::pair<std::string, std::string>& v) {
  if (in.peek() != Kind::Array) return in.type_error("a tuple of size 2");
  if (!in.begin_array()) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    int r = in.next_element();
    if (r < 0) return false;
    // i is the number of elements read so far: for ["a"] the second round ends the array and the
    // error says "invalid length 1".
    if (r == 0) return in.fail(invalid_length(i, "a tuple of size 2"));
    if (!read_value(in, i == 0 ? v.first : v.second)) return false;
  }
  return in.end_record_array(2);
}

// Reads into `rec`, which holds the record's defaults: every reader hands a fresh value, and a
// failed read is thrown away whole by the entry points, so no partly read record remains.
template <class In, IsRecord T>
bool read_value(In& in, T& rec) {
  constexpr std::size_t n = field_count<T>();
  constexpr RecordRules rules = rules_of<T>();
  Kind k = in.peek();
  // A record comes either as an object, matched by key, or as an array, matched by position in the
  // field table. Reordering the table therefore changes what the array form means.
  if (k == Kind::Object) {
    if (!in.begin_object()) return false;
    std::array<bool, n> seen{};
    std::string_view key;
    std::size_t hint = 0;
    while (true) {
      int r = in.next_record_key(key);
      if (r < 0) return false;
      if (r == 0) break;
      int idx = field_index<T>(key, hint);
      if (idx < 0) {
        // An unknown key is passed over with its value, and may be repeated. The colon has to be
        // taken first, since next_record_key leaves it unread.
        if (!in.colon() || !in.skip()) return false;
        continue;
      }
      std::size_t i = static_cast<std::size_t>(idx);
      // Found by the key alone: placed just after it, whatever follows.
      if (seen[i]) return in.fail(duplicate_field(key));
      if (!in.colon()) return false;
      seen[i] = true;
      hint = i + 1;
      if (!with_field(rec, i, [&](auto& m) { return read_value(in, m); })) return false;
    }
    // Reports the first absent field in table order. Without this rule an absent field keeps the
    // default it had in rec.
    if constexpr (rules.all_required) {
      for (std::size_t i = 0; i < n; ++i)
        if (!seen[i]) return in.fail(missing_field(field_key<T>(i)));
    }
  } else if (k == Kind::Array) {
    if (!in.begin_array()) return false;
    std::size_t i = 0;
    for (; i < n; ++i) {
      int r = in.next_element();
      if (r < 0) return false;
      if (r == 0) break;
      if (!with_field(rec, i, [&](auto& m) { return read_value(in, m); })) return false;
    }
    // A short array was closed by the next_element that gave 0; a full one still has its end to
    // read, hence end_record_array below. Where no length_text is set, the fields not reached keep
    // their defaults.
    if (i < n) {
      if constexpr (!rules.length_text.empty()) return in.fail(invalid_length(i, rules.length_text));
    } else if (!in.end_record_array(n)) {
      return false;
    }
  } else {
    return in.type_error(Record<T>::expecting);
  }
  return true;
}

// Reads one set-aside entry list into the fields of one part of a flattened record. Keys of
// other parts are passed over; a key taken twice is a repeated key.
template <IsRecord T>
bool read_part(const std::vector<std::pair<std::string, Content>>& entries, T& part, std::string& error) {
  // Only keys of this part are checked for repeats. The record's rules are not consulted, so an
  // absent key leaves its field unchanged even if all_required is set.
  std::array<bool, field_count<T>()> seen{};
  for (const auto& [key, content] : entries) {
    int idx = field_index<T>(key);
    if (idx < 0) continue;
    if (seen[static_cast<std::size_t>(idx)]) {
      error = duplicate_field(key);
      return false;
    }
    seen[static_cast<std::size_t>(idx)] = true;
    // Each entry gets an input of its own, which ends with this round, so its error is copied out
    // below.
    ContentInput ci(content);
    if (!with_field(part, static_cast<std::size_t>(idx), [&](auto& m) { return read_value(ci, m); })) {
      error = ci.error();
      return false;
    }
  }
  return true;
}

}  // namespace kx::json
