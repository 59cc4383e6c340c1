/*
 * Words the reading errors: some functions name the value found, others set that text beside what
 * was expected, and the rest report a key or an enum name. The texts carry no position, since the
 * input's own fail adds one where it has one. The list of accepted enum names is built on its own,
 * and the unknown-variant text calls it.
 */
#include "model/json_core.hpp"

#include <charconv>

#include <fmt/format.h>

#include "model/json_writer.hpp"

namespace kx::json {

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::U64: return fmt::format("integer `{}`", n.u);
    case Number::Type::I64: return fmt::format("integer `{}`", n.i);
    case Number::Type::F64: {
      char buf[40];
      // to_chars writes the shortest text that reads back as the same double, at most 24
      // characters, so buf has room.
      auto r = std::to_chars(buf, buf + sizeof buf, n.f);
      // The e and n sought below leave 1e+20, inf and nan as they are.
      std::string text(buf, r.ptr);
      // A float with an integral value keeps its point: "1.0", not "1".
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_json_string(out, s);
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// An empty list takes the last form and gives "one of " with no name after it.
std::string expected_variants(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names));
}

}  // namespace kx::json
