#pragma once
// The one JSON writer of records and free values, in the compact form (no white space) and the
// pretty form (two-space indent, ": " after keys, no final line break).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kx {

// Appends s as a JSON string: \" \\ \b \f \n \r \t, other controls as \u00xx (lower-case hex),
// everything else as its bytes. Invalid UTF-8 is written as U+FFFD, so the output always reads back.
void append_json_string(std::string& out, std::string_view s);

namespace json {

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next entry of the open object; its value follows.
  void key(std::string_view k);

  void string(std::string_view s);
  void boolean(bool b);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void null();
  // A free JSON value; nlohmann's objects iterate in ascending byte order of their keys.
  void value(const nlohmann::json& v);

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> first_;  // per open container: no element written yet
};

}  // namespace json

using json::JsonWriter;

}  // namespace kx
