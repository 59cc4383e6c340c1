#pragma once
// Reads records from a JSON value the command layer has already parsed (a command argument).
// Each key occurs once (the parse kept the last), keys are visited in ascending byte order,
// and errors carry no position.
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_core.hpp"

namespace kx::json {

std::string describe(const nlohmann::json& v);

class ValueInput {
 public:
  explicit ValueInput(const nlohmann::json& root) : cur_(&root) {}

  Kind peek() const;
  bool begin_object();
  int next_key(std::string_view& key);
  // A parsed value has no colon to read after a key.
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
  bool read_free(nlohmann::json& out) {
    out = *cur_;
    return true;
  }
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);
  bool type_error(std::string_view expected) { return fail(invalid_type(describe(*cur_), expected)); }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }
  const nlohmann::json& current() const { return *cur_; }

 private:
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::object_t::const_iterator it;
    std::size_t index;
  };
  const nlohmann::json* cur_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace kx::json
