/*
 * Scans JSON text with one forward cursor, p_, and checks the syntax as it goes. Callers peek at
 * the kind and then call the matching read, which relies on that first character and leaves the
 * cursor just after the value. Errors go through fail, which takes the position from the cursor,
 * so where the cursor stands at that moment is part of the result. Code that closes a container by
 * hand must also lower depth_, and scratch_ is shared by the type errors and the enum names.
 */
#include "model/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace kx::json {

bool TextInput::fail(std::string_view message) {
  if (!positions_) {
    error_ = std::string(message);
    return false;
  }
  std::size_t off = offset();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < off; ++i)
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  error_ = fmt::format("{} at line {} column {}", message, line, off - line_start);
  return false;
}

bool TextInput::finish() {
  skip_ws();
  if (p_ != end_) return fail(syntax::kTrailingCharacters);
  return true;
}

// Called once the last expected element has been read, so just a closing bracket may follow. For a
// pair, ["a","b",] fails as a trailing comma and ["a","b","c"] as trailing characters, with the
// cursor already past the comma.
bool TextInput::end_record_array(std::size_t) {
  skip_ws();
  if (p_ == end_) return fail(syntax::kEofInList);
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return true;
  }
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == ']') return fail(syntax::kTrailingComma);
  }
  return fail(syntax::kTrailingCharacters);
}

// Tells a text that ends too early from one with a wrong character.
bool TextInput::value_syntax_error() {
  skip_ws();
  if (p_ == end_) return fail(syntax::kEofInValue);
  return fail(syntax::kExpectedValue);
}

// The first character was seen by peek and is stepped over unchecked; rest is what must follow it.
// "tru" at the end of the text fails as an early end, "trux" at the x. What comes after the word
// is left to the caller.
bool TextInput::literal(std::string_view rest) {
  ++p_;
  for (char c : rest) {
    if (p_ == end_) return fail(syntax::kEofInValue);
    if (*p_ != c) return fail(syntax::kExpectedIdent);
    ++p_;
  }
  return true;
}

// Needs the cursor on a t or f, as peek reports for Bool; anything but t is taken as the start of
// "false".
bool TextInput::read_bool(bool& b) {
  b = *p_ == 't';
  return literal(b ? "rue" : "alse");
}

bool TextInput::read_null() { return literal("ull"); }

// Reads the four digits after the u of an escape, each shifting the earlier ones up by 16: 00e9
// gives 14 * 16 + 9 = 233. Too few digits and a wrong digit give the same error.
bool TextInput::hex4(std::uint32_t& cp) {
  cp = 0;
  for (int k = 0; k < 4; ++k) {
    if (p_ == end_) return fail(syntax::kShortHexEscape);
    char c = *p_;
    std::uint32_t v;
    if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
    else return fail(syntax::kShortHexEscape);
    cp = cp * 16 + v;
    ++p_;
  }
  return true;
}

namespace {
// Needs a code point up to 0x10FFFF that is no surrogate, which string_rest sees to. Example: 0xE9
// takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// Finishes a string from p_, where an earlier scan stopped; start is the first byte after the
// opening quote. With Build false it makes the same checks but leaves out untouched, so a skipped
// string must be as valid as one that is read.
template <bool Build>
bool TextInput::string_rest(std::string& out, const char* start) {
  if constexpr (Build) out.assign(start, p_);
  const std::string_view all(begin_, static_cast<std::size_t>(end_ - begin_));
  // run marks the first byte not yet copied. Plain stretches are appended in one piece when a
  // quote or an escape ends them, so every escape must set run anew or its raw text would be
  // copied too.
  const char* run = p_;
  while (true) {
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        // A length of 0 means that no valid UTF-8 sequence starts here. Otherwise the cursor moves
        // over the whole sequence at once.
        std::size_t n = utf8_sequence_at(all, offset());
        if (n == 0) return fail(syntax::kInvalidCodePoint);
        p_ += n;
      } else {
        ++p_;
      }
    }
    if (p_ == end_) return fail(syntax::kEofInString);
    if constexpr (Build) out.append(run, p_);
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return fail(syntax::kControlCharacter);
    ++p_;  // the backslash
    if (p_ == end_) return fail(syntax::kEofInString);
    char e = *p_++;
    char plain;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate needs a second escape right after it. The length is tested first, so
          // that p_[1] is not read past the end.
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail(syntax::kLoneSurrogate);
          p_ += 2;
          std::uint32_t lo;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail(syntax::kLoneSurrogate);
          // Each half gives 10 bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail(syntax::kInvalidCodePoint);
        }
        if constexpr (Build) append_utf8(out, cp);
        run = p_;
        // Goes round the loop again, past the append of plain, which has no value in this case.
        continue;
      }
      default:
        return fail(syntax::kInvalidEscape);
    }
    if constexpr (Build) out += plain;
    run = p_;
  }
}

bool TextInput::read_string_slow(std::string& out, const char* start) { return string_rest<true>(out, start); }

// plain_string stops on the closing quote when it succeeds, hence the second step. Otherwise the
// full scan takes over, with scratch_ passed but not written.
bool TextInput::skip_string() {
  const char* start = ++p_;
  if (plain_string()) {
    ++p_;
    return true;
  }
  return string_rest<false>(scratch_, start);
}

// Checks the JSON grammar by hand first, as from_chars alone would accept forms such as 01, and
// then converts the stretch found. Needs the cursor on a minus sign or a digit.
bool TextInput::read_number(Number& n) {
  const char* start = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
  if (p_ == end_) return fail(syntax::kEofInValue);
  if (*p_ == '0') {
    ++p_;
    if (digit()) return fail(syntax::kInvalidNumber);
  } else if (digit()) {
    while (digit()) ++p_;
  } else {
    return fail(syntax::kInvalidNumber);
  }
  // The end of the integer digits serves twice: as the limit of the integer conversion and for the
  // magnitude of a float out of range.
  const char* int_end = p_;
  bool is_float = false;
  if (p_ != end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ == end_) return fail(syntax::kEofInValue);
    if (!digit()) return fail(syntax::kInvalidNumber);
    while (digit()) ++p_;
  }
  long long exp10 = 0;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool eneg = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) eneg = *p_++ == '-';
    if (p_ == end_) return fail(syntax::kEofInValue);
    if (!digit()) return fail(syntax::kInvalidNumber);
    while (digit()) {
      // The exponent stops growing once it has six digits, so a long one cannot overflow; its
      // other digits are still consumed.
      if (exp10 < 100000) exp10 = exp10 * 10 + (*p_ - '0');
      ++p_;
    }
    if (eneg) exp10 = -exp10;
  }
  if (!is_float) {
    if (!neg) {
      std::uint64_t u;
      auto r = std::from_chars(start, int_end, u);
      if (r.ec == std::errc()) {
        n = {Number::Type::U64, u, 0, 0};
        return true;
      }
    } else {
      std::int64_t i;
      auto r = std::from_chars(start, int_end, i);
      if (r.ec == std::errc()) {
        // In a file "-0" is a float, as negative zero has no integer form; an argument takes it
        // as the integer 0.
        if (i != 0) n = {Number::Type::I64, 0, i, 0};
        else if (negative_zero_is_integer_) n = {Number::Type::U64, 0, 0, 0};
        else n = {Number::Type::F64, 0, 0, -0.0};
        return true;
      }
    }
    // Too large for a 64-bit integer: read as a float, like any JSON number.
  }
  double d;
  auto r = std::from_chars(start, p_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the magnitude tells which (digits before the point plus the exponent).
    const char* s = start + (neg ? 1 : 0);
    // 1e400 gives 1 + 400 = 401 and fails; 1e-400 gives 1 - 400 = -399 and becomes zero. In
    // 0.001e-400 the two zeros after the point make it -2 - 400 = -402.
    long long magnitude = (int_end - s) + exp10;
    if (*s == '0') {
      // 0.000ddd: count the leading zeros after the point.
      const char* q = s + 2;
      long long zeros = 0;
      while (q < p_ && *q == '0') ++q, ++zeros;
      magnitude = -zeros + exp10;
    }
    if (magnitude > 0) return fail(syntax::kNumberOutOfRange);
    // A number too small for a double is accepted as zero with its sign kept.
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || std::isinf(d)) {
    return fail(syntax::kNumberOutOfRange);
  }
  n = {Number::Type::F64, 0, 0, d};
  return true;
}

// Reads a scalar before complaining, so the message can show it and the position falls after it; a
// syntax error inside the scalar is reported instead. Arrays and objects are not entered, and the
// error stands at their opening.
bool TextInput::type_error(std::string_view expected) {
  switch (peek()) {
    case Kind::String: {
      if (!read_string(scratch_)) return false;
      return fail(invalid_type(describe_string(scratch_), expected));
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      return fail(invalid_type(describe_number(n), expected));
    }
    case Kind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      return fail(invalid_type(describe_bool(b), expected));
    }
    case Kind::Null:
      if (!read_null()) return false;
      return fail(invalid_type("null", expected));
    case Kind::Array: return fail(invalid_type("sequence", expected));
    case Kind::Object: return fail(invalid_type("map", expected));
    default: return value_syntax_error();
  }
}

// Passes over one value with the same checks as reading it. On success levels, if given, receives
// the deepest nesting: 0 for a scalar, 2 for [[1],2].
bool TextInput::skip(std::size_t* levels) {
  // Iterative, so that hostile nesting cannot exhaust the stack; the depth limit still applies.
  // One byte per open container: a shallow value keeps it in place.
  std::string open_kinds;
  std::size_t deepest = 0;
  while (true) {
    Kind k = peek();
    switch (k) {
      case Kind::String:
        if (!skip_string()) return false;
        break;
      case Kind::Number: {
        Number n;
        if (!read_number(n)) return false;
        break;
      }
      case Kind::Bool: {
        bool b;
        if (!read_bool(b)) return false;
        break;
      }
      case Kind::Null:
        if (!read_null()) return false;
        break;
      case Kind::Object:
      case Kind::Array:
        if (!open()) return false;
        open_kinds += k == Kind::Object ? '{' : '[';
        deepest = std::max(deepest, open_kinds.size());
        break;
      default:
        return value_syntax_error();
    }
    // Find the next value to skip, closing every container that ends here.
    while (!open_kinds.empty()) {
      std::string_view key;
      // Either call stops at the next value, or closes the container and gives 0. In [[1],2],
      // after the 1 the inner array closes and is popped, then the outer one offers the 2.
      int r = open_kinds.back() == '{' ? next_key(key) : next_element();
      if (r < 0) return false;
      if (r == 1) break;
      open_kinds.pop_back();
    }
    if (open_kinds.empty()) {
      if (levels) *levels = deepest;
      return true;
    }
  }
}

// Builds a free-form value by recursion, as deep as open() allows. The three number types are kept
// apart in the result.
bool TextInput::read_free(nlohmann::json& out) {
  switch (peek()) {
    case Kind::Null:
      if (!read_null()) return false;
      out = nullptr;
      return true;
    case Kind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      out = b;
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      if (n.type == Number::Type::U64) out = n.u;
      else if (n.type == Number::Type::I64) out = n.i;
      else out = n.f;
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::Array: {
      if (!open()) return false;
      // Set before the first element, so that [] becomes an empty array and not null.
      out = nlohmann::json::array();
      while (true) {
        int r = next_element();
        if (r < 0) return false;
        if (r == 0) return true;
        nlohmann::json e;
        if (!read_free(e)) return false;
        out.push_back(std::move(e));
      }
    }
    case Kind::Object: {
      if (!open()) return false;
      // nlohmann::json keeps its keys sorted, so the order of the text is lost here.
      out = nlohmann::json::object();
      std::string_view key;
      while (true) {
        int r = next_key(key);
        if (r < 0) return false;
        if (r == 0) return true;
        std::string name(key);
        nlohmann::json e;
        if (!read_free(e)) return false;
        out[std::move(name)] = std::move(e);  // a repeated key keeps its last value
      }
    }
    default:
      return value_syntax_error();
  }
}

// Accepts a name as a plain string, "ok", or as an object with that one key and null, {"ok":null}.
// Other kinds get the plain syntax error, not an invalid type.
bool TextInput::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  auto find = [&](std::string_view name) { return take_variant(*this, name, names, index); };
  Kind k = peek();
  if (k == Kind::String) {
    if (!read_string(scratch_)) return false;
    return find(scratch_);
  }
  if (k != Kind::Object) return value_syntax_error();
  if (!open()) return false;
  // The single entry is read by hand and not through next_key, so first_ is cleared here.
  first_ = false;
  skip_ws();
  if (peek() != Kind::String) return type_error("variant identifier");
  if (!read_string(scratch_) || !find(scratch_)) return false;
  skip_ws();
  if (p_ == end_) return fail(syntax::kEofInObject);
  if (*p_ != ':') return fail(syntax::kExpectedColon);
  ++p_;
  // The name takes no data: {"ok":1} fails with "invalid type: integer `1`, expected unit".
  if (peek() != Kind::Null) return type_error("unit");
  if (!read_null()) return false;
  skip_ws();
  if (p_ == end_) return fail(syntax::kEofInObject);
  // A comma fails here too, so a second entry is refused.
  if (*p_ != '}') return fail(syntax::kExpectedValue);
  ++p_;
  // Gives back the level that open() took; without this, each enum in object form would use up
  // some of the nesting limit.
  --depth_;
  return true;
}

}  // namespace kx::json
