#pragma once
// The reader of a command's arguments. The page's argument text is checked once as a whole
// (read_argument_object), and each argument is then read from its place in that text by the
// record and value readers that read files, with the rules of an argument:
// - in every object only the last occurrence of a repeated key counts: the earlier ones are
//   passed over unread;
// - an object's keys are taken in ascending byte order, so a record with two bad fields names
//   the one whose key sorts first;
// - no complaint carries a position, and the complaints of surplus array elements and of enums
//   are an argument's own ("invalid length 3, expected fewer elements in array");
// - a negative zero without fraction or exponent is the integer 0.
// An argument whose value nests deeper than a file may is not read at all: it is refused.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_text.hpp"

namespace kx::json {

// One key of an object with where its last occurrence's value lies in the text.
struct ArgumentEntry {
  std::string key;
  std::size_t value = 0;  // offset of the value
  std::size_t end = 0;    // offset just after it
  std::size_t levels = 0;  // how deeply the value nests: 0 for a scalar, 1 for [] and so on
};

// The argument object of one call.
struct ArgumentObject {
  std::string syntax_error;  // the text is not JSON: the text reader's error, with its position
  bool is_object = false;    // the text is one JSON object
  std::vector<ArgumentEntry> entries;  // in ascending key order, each key once

  // The entry of key, or nullptr.
  const ArgumentEntry* find(std::string_view key) const;
  // Its value nests deeper than a file may, the argument object counting as the first level.
  static bool too_deep(const ArgumentEntry& entry) { return entry.levels + 1 > kMaxDepth; }
};

// Checks the whole text, nested however deep, and finds its entries when it is an object.
ArgumentObject read_argument_object(std::string_view text);

// Reads the value at `offset` of a text that read_argument_object() found well-formed, the value
// nesting no deeper than a file may.
class ArgumentInput : private TextInput {
 public:
  ArgumentInput(std::string_view text, std::size_t offset) : TextInput(text, kMaxDepth, ArgumentRules{}) {
    seek(offset);
  }

  using TextInput::begin_array;
  using TextInput::error;
  using TextInput::fail;
  using TextInput::next_element;
  using TextInput::peek;
  using TextInput::read_bool;
  using TextInput::read_null;
  using TextInput::read_number;
  using TextInput::read_string;
  using TextInput::skip;
  using TextInput::type_error;

  bool begin_object();
  // Each key once, in ascending byte order; the value is read next.
  int next_key(std::string_view& key);
  int next_record_key(std::string_view& key) { return next_key(key); }
  bool colon() { return true; }
  bool end_record_array(std::size_t taken);
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);

 private:
  struct Open {
    std::vector<ArgumentEntry> entries;
    std::size_t next = 0;
    std::size_t end = 0;  // just after the closing brace
  };
  std::vector<Open> objects_;
};

}  // namespace kx::json
