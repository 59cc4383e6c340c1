#include "model/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util/unicode.hpp"

namespace kx {

namespace {

// The bytes a string's text is copied as: printable ASCII other than the quote and the backslash.
// Controls are escaped, and the bytes of a multi-byte character need the UTF-8 check.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool is_plain(std::string_view s) {
  for (char c : s)
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  return true;
}

// The keys and depths that key() puts together on the stack.
constexpr std::size_t kShortKey = 64;
constexpr std::size_t kShallow = 32;

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // Most texts (every key, most values) are plain ASCII with nothing to escape: copied in one go.
  if (is_plain(s)) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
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
  // A line break and the indent of the usual depths in one append.
  static constexpr std::string_view kBreak =
      "\n                                                                ";
  if (std::size_t n = 1 + depth * 2; n <= kBreak.size()) {
    out_.append(kBreak.data(), n);
  } else {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }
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
  const bool first = first_.back();
  first_.back() = false;
  after_key_ = true;
  const std::size_t depth = first_.size();
  if (k.size() <= kShortKey && depth <= kShallow && is_plain(k)) {
    // A record's key, as they all are: the comma, the line break and indent, the quoted key and
    // the colon are put together first and appended at once.
    char buf[1 + 1 + 2 * kShallow + 1 + kShortKey + 1 + 2];
    char* p = buf;
    if (!first) *p++ = ',';
    if (pretty_) {
      *p++ = '\n';
      std::memset(p, ' ', 2 * depth);
      p += 2 * depth;
    }
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    if (pretty_) *p++ = ' ';
    out_.append(buf, static_cast<std::size_t>(p - buf));
    return;
  }
  if (!first) out_ += ',';
  if (pretty_) newline_indent(depth);
  append_json_string(out_, k);
  if (pretty_) out_.append(": ", 2);
  else out_ += ':';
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
