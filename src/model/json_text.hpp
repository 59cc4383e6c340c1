#pragma once
// The strict JSON text reader of files (projects file, run files, exports). It reads records
// straight from the text, reports repeated keys, limits nesting to 127 levels, and gives every
// error with " at line L column C" (L = 1 + line feeds consumed, C = bytes consumed on that line).
// The reader of command arguments (json_argument.hpp) is this reader with an argument's rules.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_core.hpp"

namespace kx::json {

// The syntax errors of the text reader, each written here once.
namespace syntax {
inline constexpr std::string_view kEofInList = "EOF while parsing a list";
inline constexpr std::string_view kEofInObject = "EOF while parsing an object";
inline constexpr std::string_view kEofInString = "EOF while parsing a string";
inline constexpr std::string_view kEofInValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedCommaOrBracket = "expected `,` or `]`";
inline constexpr std::string_view kExpectedCommaOrBrace = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyNotString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kShortHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace syntax

class TextInput {
 public:
  explicit TextInput(std::string_view text, int max_depth = kMaxDepth)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  Kind peek() {
    skip_ws();
    if (p_ == end_) return Kind::Invalid;
    switch (*p_) {
      case '{': return Kind::Object;
      case '[': return Kind::Array;
      case '"': return Kind::String;
      case 't':
      case 'f': return Kind::Bool;
      case 'n': return Kind::Null;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return Kind::Number;
      default: return Kind::Invalid;
    }
  }

  // Opens the object or array that peek() found.
  bool begin_object() { return open(); }
  bool begin_array() { return open(); }
  // 1: a key was read (and its colon); 0: the object ended; -1: error. The key stays valid until
  // the next key is read.
  int next_key(std::string_view& key);
  // The same for a record's key, but the colon after it is left to colon(): a fault that the key
  // alone shows (a repeated key) is then placed just after the key.
  int next_record_key(std::string_view& key);
  // The colon between a key and its value.
  bool colon();
  // 1: an element follows; 0: the array ended; -1: error.
  int next_element();
  // After `taken` elements of a fixed-length array: only the closing bracket may follow.
  bool end_record_array(std::size_t taken);

  bool read_string(std::string& out);
  bool read_number(Number& n);
  bool read_bool(bool& b);
  bool read_null();
  // Passes over one value, checking it whole; its strings are checked in place, never copied.
  // `levels`, when given, gets how deeply the value nests (0 for a scalar, 1 for [] and so on).
  bool skip(std::size_t* levels = nullptr);
  bool read_free(nlohmann::json& out);
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);
  // The value found where another was expected, or the syntax error when no value starts here.
  bool type_error(std::string_view expected);
  bool fail(std::string_view message);
  // Only white space may follow the document.
  bool finish();

  const std::string& error() const { return error_; }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

 protected:
  // The rules of a command's argument text (see ArgumentInput): errors carry no position, and a
  // negative zero written without fraction or exponent is the integer 0.
  struct ArgumentRules {};
  TextInput(std::string_view text, int max_depth, ArgumentRules)
      : TextInput(text, max_depth) {
    positions_ = false;
    negative_zero_is_integer_ = true;
  }
  // Continues reading at another place of the same text, inside the container now open.
  void seek(std::size_t offset) { p_ = begin_ + offset; }

 private:
  void skip_ws() {
    while (p_ != end_) {
      // Pretty files indent with runs of spaces: take them eight at a time.
      if (*p_ == ' ' && end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (w == 0x2020202020202020ULL) {
          p_ += 8;
          continue;
        }
      }
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++p_;
    }
  }
  bool open() {
    if (depth_ == max_depth_) return fail(syntax::kRecursionLimit);
    ++depth_;
    ++p_;
    first_ = true;
    return true;
  }
  bool literal(std::string_view rest);
  bool value_syntax_error();
  bool hex4(std::uint32_t& cp);
  // Moves over plain ASCII towards the closing quote: true when it stands there.
  bool plain_string() {
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') return true;
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }
  // The rest of a string from where plain_string() stopped: decoded into out (Build), or only checked.
  template <bool Build>
  bool string_rest(std::string& out, const char* start);
  bool read_string_slow(std::string& out, const char* start);
  bool skip_string();
  bool read_key(std::string_view& key);

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  int depth_ = 0;
  bool first_ = false;  // the container just opened has had no entry yet
  bool positions_ = true;
  bool negative_zero_is_integer_ = false;
  std::string error_;
  std::string scratch_;
  std::string key_buf_;
};

inline int TextInput::next_key(std::string_view& key) {
  int r = next_record_key(key);
  return r == 1 && !colon() ? -1 : r;
}

inline int TextInput::next_record_key(std::string_view& key) {
  skip_ws();
  if (first_) {
    first_ = false;
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return 0;
    }
  } else {
    if (p_ == end_) return (fail(syntax::kEofInObject), -1);
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return 0;
    }
    if (*p_ != ',') return (fail(syntax::kExpectedCommaOrBrace), -1);
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == '}') return (fail(syntax::kTrailingComma), -1);
  }
  if (p_ == end_) return (fail(syntax::kEofInObject), -1);
  if (*p_ != '"') return (fail(syntax::kKeyNotString), -1);
  if (!read_key(key)) return -1;
  return 1;
}

inline bool TextInput::colon() {
  skip_ws();
  if (p_ == end_) return fail(syntax::kEofInObject);
  if (*p_ != ':') return fail(syntax::kExpectedColon);
  ++p_;
  return true;
}

inline int TextInput::next_element() {
  skip_ws();
  if (first_) {
    first_ = false;
    if (p_ == end_) return (fail(syntax::kEofInList), -1);
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return 0;
    }
    return 1;
  }
  if (p_ == end_) return (fail(syntax::kEofInList), -1);
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return 0;
  }
  if (*p_ != ',') return (fail(syntax::kExpectedCommaOrBracket), -1);
  ++p_;
  skip_ws();
  if (p_ != end_ && *p_ == ']') return (fail(syntax::kTrailingComma), -1);
  return 1;
}

inline bool TextInput::read_key(std::string_view& key) {
  const char* start = ++p_;
  // Keys are plain ASCII nearly always: give a view of the text itself.
  if (plain_string()) {
    key = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  if (!read_string_slow(key_buf_, start)) return false;
  key = key_buf_;
  return true;
}

inline bool TextInput::read_string(std::string& out) {
  const char* start = ++p_;
  if (plain_string()) {
    out.assign(start, p_);
    ++p_;
    return true;
  }
  return read_string_slow(out, start);
}

}  // namespace kx::json
