#pragma once
// Buffered content: one JSON value set aside whole, its object entries as its reader gave them
// (from a file in order, repeated keys included, so that a record read from it later still finds
// duplicates; from an argument in key order, each key once).
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/json_core.hpp"

namespace kx::json {

struct Content {
  Kind kind = Kind::Null;
  bool b = false;
  Number num;
  std::string s;
  std::vector<Content> seq;
  std::vector<std::pair<std::string, Content>> map;
};

std::string describe(const Content& c);

// Reads records from buffered content. Errors carry no position of their own.
class ContentInput {
 public:
  explicit ContentInput(const Content& root) : cur_(&root) {}

  Kind peek() const { return cur_->kind; }
  bool begin_object();
  int next_key(std::string_view& key);
  // Buffered content has no colon to read after a key.
  int next_record_key(std::string_view& key) { return next_key(key); }
  bool colon() { return true; }
  bool begin_array();
  int next_element();
  bool end_record_array(std::size_t taken);
  bool read_string(std::string& out);
  bool read_number(Number& n);
  bool read_bool(bool& b);
  bool read_null() { return true; }
  bool skip() { return true; }
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);
  bool type_error(std::string_view expected) { return fail(invalid_type(describe(*cur_), expected)); }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    const Content* node;
    std::size_t index;
  };
  const Content* cur_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace kx::json
