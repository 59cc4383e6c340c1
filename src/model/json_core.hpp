#pragma once
// What the three reader families share: value kinds, numbers, the texts of reading errors.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx::json {

// The kind of the next value to read. Invalid: no value starts here (text only).
enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, Invalid };

struct Number {
  enum class Type : std::uint8_t { U64, I64, F64 } type = Type::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Nesting limit of the text reader: the 128th nested container fails.
inline constexpr int kMaxDepth = 127;

// "integer `5`", "floating point `1.0`" and so on: the found part of invalid-type errors.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
inline std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "`oidc`", "`front` or `back`", "one of `pending`, `ok`, `failed`".
std::string expected_variants(std::span<const std::string_view> names);

// The index of an enum's wire name, or the input's unknown-variant failure.
template <class In>
bool take_variant(In& in, std::string_view name, std::span<const std::string_view> names, std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) {
      index = i;
      return true;
    }
  return in.fail(unknown_variant(name, names));
}

}  // namespace kx::json
