#include "model/json_writer.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "util/unicode.hpp"

namespace kx {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string lossy;
  if (!is_valid_utf8(s)) {
    lossy = utf8_lossy(s);
    s = lossy;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

namespace json {

void JsonWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (pretty_) newline_indent(first_.size());
}

void JsonWriter::key(std::string_view k) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (pretty_) newline_indent(first_.size());
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::end_object() {
  bool empty = first_.back();
  first_.pop_back();
  if (pretty_ && !empty) newline_indent(first_.size());
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (pretty_ && !empty) newline_indent(first_.size());
  out_ += ']';
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::uint(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::sint(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      begin_object();
      for (const auto& [k, item] : v.items()) {
        key(k);
        value(item);
      }
      end_object();
      return;
    case T::array:
      begin_array();
      for (const auto& item : v) value(item);
      end_array();
      return;
    case T::string:
      string(v.get_ref<const std::string&>());
      return;
    case T::boolean:
      boolean(v.get<bool>());
      return;
    case T::number_unsigned:
      uint(v.get<std::uint64_t>());
      return;
    case T::number_integer:
      sint(v.get<std::int64_t>());
      return;
    case T::number_float: {
      double d = v.get<double>();
      before_value();
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      if (r.ec != std::errc() || d != d || d - d != 0) {
        out_ += "null";  // not a finite number: JSON has no form for it
        return;
      }
      std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
      out_ += text;
      // Keep the number a float when read back ("1" would read as an integer).
      if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
      return;
    }
    default:
      null();
      return;
  }
}

}  // namespace json
}  // namespace kx
