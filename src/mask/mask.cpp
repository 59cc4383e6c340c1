#include "mask/mask.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include <type_traits>

#include <nlohmann/json.hpp>

#include "model/json_io.hpp"
#include "util/base64.hpp"
#include "util/unicode.hpp"

namespace kx {

using Json = nlohmann::json;

namespace {

// Bodies nested deeper than this are treated as plain text rather than parsed.
constexpr int kMaxBodyDepth = 127;
// Values reaching the JSON maskers are bounded by their callers; beyond this a subtree is masked
// whole rather than walked, so no input can exhaust the stack.
constexpr int kMaxJsonDepth = 512;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool name_holds_password(std::string_view name) { return contains(ascii_lower(name), "password"); }

// Byte length of the Unicode White_Space character that starts at s[i], or 0.
std::size_t space_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    unsigned c1 = b(1), c2 = b(2);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
    return 0;
  }
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
  return 0;
}

// The text of a masked value: empty stays empty.
std::string mask_unless_empty(const std::string& value) { return value.empty() ? std::string() : std::string(kMask); }

// Applies a masker to each piece between separators (empty pieces included) and joins them again.
template <typename F>
std::string map_split(std::string_view text, std::string_view sep, F&& f) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out += f(text.substr(start));
      return out;
    }
    out += f(text.substr(start, pos - start));
    out += sep;
    start = pos + sep.size();
  }
}

// A form body of "&"-separated fields; a field is masked (even when empty) when `secret` says so.
template <typename P>
std::string mask_form(std::string_view form, P&& secret) {
  return map_split(form, "&", [&](std::string_view piece) {
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::string(piece);
    std::string_view name = piece.substr(0, eq);
    if (!secret(name)) return std::string(piece);
    std::string out(name);
    out += '=';
    out += kMask;
    return out;
  });
}

// The delimiter line of a multipart body ends a part only when the boundary is followed by "--" (the
// closing one), by transport padding and the line end, or by the end of the body.
bool delimiter_ends_line(std::string_view body, std::size_t after, std::string_view eol) {
  if (body.substr(after).starts_with("--")) return true;
  while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) ++after;
  return after == body.size() || body.substr(after).starts_with(eol);
}

// Where the line end before the next delimiter line starts, or npos.
std::size_t find_delimiter(std::string_view body, std::string_view eol, std::string_view delimiter,
                           std::size_t from) {
  while (true) {
    std::size_t at = body.find(eol, from);
    if (at == std::string_view::npos) return at;
    std::size_t line = at + eol.size();
    if (body.substr(line).starts_with(delimiter) && delimiter_ends_line(body, line + delimiter.size(), eol)) return at;
    from = at + 1;
  }
}

// The name parameter of a Content-Disposition value (form-data; name="x"; filename="y"), quoted or not.
std::optional<std::string> disposition_name(std::string_view value) {
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t key_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string_view key = trim(value.substr(key_start, i - key_start));
    if (i >= value.size() || value[i] == ';') continue;
    ++i;  // the "="
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string param;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        param += value[i];
      }
      i = value.find(';', i);
    } else {
      std::size_t end = value.find(';', i);
      param = std::string(trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end;
    }
    if (iequals_ascii(key, "name")) return param;
  }
  return std::nullopt;
}

// The form name of a part from its header lines, and whether it has a Content-Disposition at all.
std::optional<std::string> part_name(std::string_view headers, std::string_view eol, bool& has_disposition) {
  std::optional<std::string> name;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find(eol, start);
    std::string_view line = headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals_ascii(trim(line.substr(0, colon)), "content-disposition")) {
      has_disposition = true;
      if (!name) name = disposition_name(line.substr(colon + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + eol.size();
  }
  return name;
}

// A multipart/form-data body, found by its first line ("--" and the boundary): the content of every
// part whose name `secret` picks becomes the mask (even when empty), and the rest of the body is kept
// byte for byte. A body cut short has its last part masked to the end. None when the body is not
// multipart form data (no first boundary line, or no part that names a Content-Disposition).
template <typename P>
std::optional<std::string> mask_multipart(std::string_view body, P&& secret) {
  if (!body.starts_with("--")) return std::nullopt;
  std::size_t lf = body.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view delimiter = body.substr(0, lf);
  std::string_view eol = "\n";
  if (delimiter.ends_with('\r')) {
    delimiter.remove_suffix(1);
    eol = "\r\n";
  }
  if (delimiter.size() <= 2) return std::nullopt;

  std::string out(body.substr(0, lf + 1));
  bool has_disposition = false;
  std::size_t pos = lf + 1;
  while (pos < body.size()) {
    // A part: header lines, an empty line, the content up to the line end before the next delimiter.
    std::size_t content;
    if (body.substr(pos).starts_with(eol)) {
      content = pos + eol.size();
    } else {
      std::string blank(eol);
      blank += eol;
      std::size_t headers_end = body.find(blank, pos);
      if (headers_end == std::string_view::npos) break;  // no content to mask
      content = headers_end + blank.size();
    }
    std::optional<std::string> name = part_name(body.substr(pos, content - pos), eol, has_disposition);
    out += body.substr(pos, content - pos);
    std::size_t next = find_delimiter(body, eol, delimiter, content);
    std::size_t content_end = next == std::string_view::npos ? body.size() : next;
    if (name && secret(std::string_view(*name))) out += kMask;
    else out += body.substr(content, content_end - content);
    pos = content_end;
    if (next == std::string_view::npos) break;
    // The delimiter line itself, then either the closing "--" and the epilogue, or the next part.
    std::size_t line = next + eol.size() + delimiter.size();
    if (body.substr(line).starts_with("--")) break;
    std::size_t line_end = body.find(eol, line);
    std::size_t after = line_end == std::string_view::npos ? body.size() : line_end + eol.size();
    out += body.substr(pos, after - pos);
    pos = after;
  }
  out += body.substr(pos);
  if (!has_disposition) return std::nullopt;
  return out;
}

// A free-text body may begin with a bare pair that mask_pairs never looks at (a form-encoded answer
// followed by a line break, say). Leading white space is skipped; the pair ends where a mask_pairs
// pair would end or at white space.
std::string mask_leading_pair(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = space_len(text, start)) start += n;
  std::size_t end = start;
  while (end < text.size()) {
    char c = text[end];
    if (c == '?' || c == '&' || c == '#' || c == '"' || space_len(text, end)) break;
    ++end;
  }
  std::string_view lead = text.substr(start, end - start);
  std::size_t eq = lead.find('=');
  if (eq == std::string_view::npos || eq + 1 == lead.size() || !is_secret_name(lead.substr(0, eq)))
    return mask_pairs(text);
  std::string out(text.substr(0, start + eq + 1));
  out += kMask;
  out += mask_pairs(text.substr(end));
  return out;
}

bool looks_like_json(std::string_view text) {
  std::string_view t = trim(text);
  return !t.empty() && (t.front() == '{' || t.front() == '[');
}

// Index of the quote that closes a JSON string whose contents begin at `from`, or the text's size
// when the text ends first.
std::size_t string_end(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    if (text[i] == '\\') i += 2;
    else if (text[i] == '"') return i;
    else ++i;
  }
  return text.size();
}

std::size_t skip_json_space(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The key of a JSON member as written, with its escapes decoded when it has any.
std::string decode_key(std::string_view raw) {
  if (!contains(raw, "\\")) return std::string(raw);
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  Json key = Json::parse(quoted, nullptr, false);
  return key.is_string() ? key.get<std::string>() : std::string(raw);
}

// A text that looks like JSON but does not parse (a cut answer, say): the string value of every member
// whose key `secret` picks is masked up to its closing quote or the end of the text; an empty value
// only when `empty_too`.
template <typename P>
std::string mask_json_like(std::string_view text, P&& secret, bool empty_too) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    std::size_t close = string_end(text, i + 1);
    std::string_view key = text.substr(i + 1, close - (i + 1));
    std::size_t after = close < text.size() ? close + 1 : close;
    out += text.substr(i, after - i);
    i = after;
    if (close == text.size()) break;
    std::size_t k = skip_json_space(text, i);
    if (k >= text.size() || text[k] != ':') continue;
    k = skip_json_space(text, k + 1);
    if (k >= text.size() || text[k] != '"') continue;
    std::size_t value_end = string_end(text, k + 1);
    if ((value_end == k + 1 && !empty_too) || !secret(decode_key(key))) continue;
    out += text.substr(i, k + 1 - i);
    out += kMask;
    if (value_end < text.size()) {
      out += '"';
      i = value_end + 1;
    } else {
      i = text.size();
    }
  }
  return out;
}

// Where a JSON value in the value of a valid JSON text ends.
std::size_t json_value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return std::min(string_end(text, i + 1) + 1, text.size());
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        i = string_end(text, i + 1) + 1;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && skip_json_space(text, i) == i) ++i;
  return i;
}

// For a text that is valid JSON: the value of every member whose name `secret` picks, whatever it
// is, becomes the mask as a JSON string; every other byte stays as it was written.
template <typename P>
std::string mask_json_members(std::string_view text, P&& secret) {
  std::string out;
  out.reserve(text.size());
  std::vector<char> open;  // '{' or '[' for each container the scan is inside
  bool at_key = false;     // the next string in this object is a member's name
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t close = string_end(text, i + 1);
      std::size_t after = std::min(close + 1, text.size());
      std::string_view raw = text.substr(i + 1, close - (i + 1));
      out += text.substr(i, after - i);
      i = after;
      if (!at_key) continue;
      at_key = false;
      std::size_t value = skip_json_space(text, skip_json_space(text, i) + 1);
      if (value >= text.size() || !secret(decode_key(raw))) continue;
      out += text.substr(i, value - i);
      out += '"';
      out += kMask;
      out += '"';
      i = json_value_end(text, value);
      continue;
    }
    if (c == '{') {
      open.push_back(c);
      at_key = true;
    } else if (c == '[') {
      open.push_back(c);
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (c == ',') {
      at_key = !open.empty() && open.back() == '{';
    }
    out += c;
    ++i;
  }
  return out;
}

// A body that is not a JSON object or array.
bool form_secret(std::string_view name) { return is_secret_name(name) || name_holds_password(name); }

std::string mask_text_body(std::string_view body, bool request) {
  if (std::optional<std::string> multipart = mask_multipart(body, form_secret)) return *multipart;
  std::string out;
  if (!contains(body, "=")) {
    out = std::string(body);
  } else if (has_unicode_space(body) || contains(body, "://")) {
    out = mask_leading_pair(body);
  } else {
    out = mask_form(body, form_secret);
  }
  if (looks_like_json(out)) out = request ? mask_json_like(out, form_secret, true) : mask_json_like(out, is_secret_name, false);
  return out;
}

// True when the text opens a JSON object or array: after a byte order mark and white space (as
// the parser skips them), "{" or "[". Nothing else can parse as one.
bool opens_container(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t i = text.find_first_not_of(" \t\n\r");
  return i != std::string_view::npos && (text[i] == '{' || text[i] == '[');
}

// True when an object or array of the text starts inside `limit` others: its brackets outside its
// strings, counted. For a text that parses, these are exactly the containers the parser starts.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (depth >= limit) return true;
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// Parses a body as a JSON object or array of at most kMaxBodyDepth levels. Most bodies are forms
// or flat answers: the two checks keep them from the parser or give it a plain parse to do.
std::optional<Json> parse_body(std::string_view body) {
  if (!opens_container(body) || nests_deeper_than(body, kMaxBodyDepth)) return std::nullopt;
  Json value = Json::parse(body, nullptr, false);
  if (!(value.is_object() || value.is_array())) return std::nullopt;
  return value;
}

bool is_cookie_like(const Json& object) {
  return object.contains("name") && object.contains("value") && (object.contains("domain") || object.contains("path"));
}

bool is_secret_param(const Json& object) {
  auto secret = object.find("secret");
  if (secret != object.end() && secret->is_boolean() && secret->get<bool>()) return true;
  auto name = object.find("name");
  return name != object.end() && name->is_string() && is_secret_name(name->get_ref<const std::string&>());
}

// An entry of a header list ([{"name": "Cookie", "value": "..."}], as DevTools writes headers in some
// messages): an object with a name and a value, whose name is a cookie header. Further members
// change nothing.
enum class HeaderEntry { other, cookie, set_cookie };

HeaderEntry header_entry_kind(const Json& object) {
  auto name = object.find("name");
  if (name == object.end() || !name->is_string() || !object.contains("value")) return HeaderEntry::other;
  const std::string& text = name->get_ref<const std::string&>();
  if (iequals_ascii(text, "cookie")) return HeaderEntry::cookie;
  if (iequals_ascii(text, "set-cookie")) return HeaderEntry::set_cookie;
  return HeaderEntry::other;
}

// The cookie rules that both JSON maskers share; true when one applied to this string member.
bool mask_cookie_member(const std::string& key, Json& value, bool cookie_like, HeaderEntry entry) {
  const std::string& text = value.get_ref<const std::string&>();
  if (cookie_like && key == "value") {
    value = mask_unless_empty(text);
  } else if (entry == HeaderEntry::cookie && key == "value") {
    value = mask_cookie_header(text);
  } else if (entry == HeaderEntry::set_cookie && key == "value") {
    value = mask_cookie_lines(text);
  } else if (iequals_ascii(key, "cookie")) {
    value = mask_cookie_header(text);
  } else if (iequals_ascii(key, "set-cookie") || key == "cookieLine") {
    value = mask_cookie_lines(text);
  } else if ((key == "headersText" || key == "requestHeadersText") && contains(ascii_lower(text), "cookie")) {
    value = kMask;
  } else {
    return false;
  }
  return true;
}

// Chromium's request body entries ({"bytes": base64}) hold the same bytes as postData. They are
// decoded, joined and masked as one body, and stored back as a single entry. Gives false when no entry
// carries bytes, so there is nothing to rewrite.
bool mask_post_data_entries(Json& entries) {
  std::string joined;
  bool readable = true;
  bool any = false;
  for (const Json& entry : entries) {
    if (!entry.is_object()) {
      readable = false;
      continue;
    }
    auto bytes = entry.find("bytes");
    if (bytes == entry.end()) continue;
    any = true;
    std::optional<std::string> decoded;
    if (bytes->is_string()) decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) {
      readable = false;
      continue;
    }
    joined += *decoded;
  }
  if (!any && readable) return false;
  std::string masked;
  if (!readable) masked = kMask;
  // A multipart body may carry file bytes that are not UTF-8; its parts are found all the same.
  else if (std::optional<std::string> multipart = mask_multipart(joined, form_secret)) masked = std::move(*multipart);
  else masked = is_valid_utf8(joined) ? mask_request_body(joined) : std::string(kMask);
  entries = Json::array({Json{{"bytes", base64_encode(masked)}}});
  return true;
}

// `request`: the value is (part of) a request body, where a member whose name holds "password" is
// masked whatever its value.
void mask_json_in_place(Json& value, int depth, bool request);

void mask_json_member(const std::string& key, Json& value, bool cookie_like, HeaderEntry entry, bool secret_param,
                      int depth, bool request) {
  if (request && name_holds_password(key)) {
    value = kMask;
    return;
  }
  if (value.is_string()) {
    if (mask_cookie_member(key, value, cookie_like, entry)) return;
    const std::string& text = value.get_ref<const std::string&>();
    if (is_secret_name(key) || (secret_param && key == "value")) value = mask_unless_empty(text);
    else if (key == "postData") value = mask_request_body(text);
    else if (key == "body") value = request ? mask_request_body(text) : mask_body(text);
    else value = mask_pairs(text);
    return;
  }
  if (is_secret_name(key) && (value.is_number() || value.is_array() || value.is_object())) {
    value = kMask;
    return;
  }
  if (key == "postDataEntries" && value.is_array() && mask_post_data_entries(value)) return;
  mask_json_in_place(value, depth + 1, request);
}

void mask_json_in_place(Json& value, int depth, bool request) {
  if ((value.is_object() || value.is_array()) && depth >= kMaxJsonDepth) {
    value = kMask;
    return;
  }
  if (value.is_string()) {
    value = mask_pairs(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (Json& element : value) mask_json_in_place(element, depth + 1, request);
  } else if (value.is_object()) {
    bool cookie_like = is_cookie_like(value);
    HeaderEntry entry = header_entry_kind(value);
    bool secret_param = is_secret_param(value);
    for (auto& [key, member] : value.items())
      mask_json_member(key, member, cookie_like, entry, secret_param, depth, request);
  }
}

void mask_cdp_in_place(Json& value, int depth) {
  if ((value.is_object() || value.is_array()) && depth >= kMaxJsonDepth) {
    value = kMask;
    return;
  }
  if (value.is_array()) {
    for (Json& element : value) mask_cdp_in_place(element, depth + 1);
  } else if (value.is_object()) {
    bool cookie_like = is_cookie_like(value);
    HeaderEntry entry = header_entry_kind(value);
    for (auto& [key, member] : value.items()) {
      if (member.is_string()) mask_cookie_member(key, member, cookie_like, entry);
      else if (member.is_array() || member.is_object()) mask_cdp_in_place(member, depth + 1);
    }
  }
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool carries_cookies(const Json& message) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  std::string_view m = method->get_ref<const std::string&>();
  // A paused request carries the request's Cookie header, as the Network messages do.
  if (m == "Fetch.requestPaused") return true;
  return m.starts_with("Network.") &&
         (ends_with(m, "ExtraInfo") || m == "Network.requestWillBeSent" || m == "Network.responseReceived");
}

std::string mask_any_body(std::string_view body, bool request) {
  try {
    if (std::optional<Json> parsed = parse_body(body)) {
      try {
        mask_json_in_place(*parsed, 0, request);
      } catch (const Json::exception&) {
        return std::string(kMask);
      }
      try {
        return parsed->dump();
      } catch (const Json::exception&) {
        return std::string(kMask);
      }
    }
    return mask_text_body(body, request);
  } catch (const Json::exception&) {
    return std::string(kMask);
  }
}

}  // namespace

bool is_secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "password", "id_token",      "assertion",     "access_token",    "client_secret",
      "refresh_token", "authorization", "id_token_hint", "client_assertion"};
  if (name.empty()) return false;
  for (std::string_view secret : kNames)
    if (secret.size() == name.size() && iequals_ascii(secret, name)) return true;
  return false;
}

std::string mask_pairs(std::string_view text) {
  if (!contains(text, "=")) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (true) {
    std::size_t sep = text.find_first_of("?&#", i);
    if (sep == std::string_view::npos) {
      out += text.substr(i);
      return out;
    }
    out += text.substr(i, sep + 1 - i);
    i = sep + 1;
    std::size_t end = text.find_first_of("&# \"\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(i, end - i);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size() && is_secret_name(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += kMask;
    } else {
      out += pair;
    }
    i = end;
  }
}

std::string mask_cookie_value(std::string_view cookie) {
  std::size_t semi = cookie.find(';');
  std::string_view head = cookie.substr(0, semi);
  std::string_view tail = semi == std::string_view::npos ? std::string_view() : cookie.substr(semi);
  std::size_t eq = head.find('=');
  if (eq == std::string_view::npos || eq + 1 == head.size()) return std::string(cookie);
  std::string out(head.substr(0, eq + 1));
  out += kMask;
  out += tail;
  return out;
}

// Each piece between two ";" is one cookie, with the space after the ";" (when there is one) as part
// of it: "a=1;b=2" and "a=1; b=2" both have both values masked, separators kept as written.
std::string mask_cookie_header(std::string_view value) { return map_split(value, ";", mask_cookie_value); }

std::string mask_cookie_lines(std::string_view value) {
  // Every final line break goes at once, so that masked lines come back unchanged.
  while (value.ends_with('\n')) {
    value.remove_suffix(1);
    if (value.ends_with('\r')) value.remove_suffix(1);
  }
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start < value.size()) {
    std::size_t lf = value.find('\n', start);
    std::string_view line = value.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += mask_cookie_value(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

namespace {
// A Cookie header's value is masked cookie by cookie wherever a header stands, under any letter case.
bool is_cookie_header(std::string_view name) { return iequals_ascii(name, "cookie"); }

// The rule of one header-like value, for the list and for the run file.
std::string mask_named_value(std::string_view name, const std::string& value) {
  if (is_secret_name(name)) return mask_unless_empty(value);
  return is_cookie_header(name) ? mask_cookie_header(value) : mask_pairs(value);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> mask_named_values(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs) out.emplace_back(name, mask_named_value(name, value));
  return out;
}

std::string mask_body(std::string_view body) { return mask_any_body(body, false); }

std::string mask_request_body(std::string_view body) { return mask_any_body(body, true); }

std::string mask_post_data(std::string_view form) {
  try {
    // A JSON body keeps its bytes; only the values of password members go.
    if (parse_body(form)) return mask_json_members(form, name_holds_password);
    if (looks_like_json(form)) return mask_json_like(form, name_holds_password, true);
  } catch (const Json::exception&) {
    return std::string(kMask);
  }
  if (std::optional<std::string> multipart = mask_multipart(form, name_holds_password)) return *multipart;
  return mask_form(form, name_holds_password);
}

Json mask_json(Json value) {
  try {
    mask_json_in_place(value, 0, false);
    return value;
  } catch (const Json::exception&) {
    return Json(kMask);
  }
}

Json mask_cdp_event(Json message) {
  if (!carries_cookies(message)) return message;
  try {
    mask_cdp_in_place(message, 0);
    return message;
  } catch (const Json::exception&) {
    return Json(kMask);
  }
}

Json mask_cdp_value(const Json& value) {
  try {
    Json copy = value;
    mask_cdp_in_place(copy, 0);
    return copy;
  } catch (const Json::exception&) {
    return Json(kMask);
  }
}

}  // namespace kx

namespace kx {

namespace {
// The rule of one parameter's value, for the list and for the run file; a request's headers are
// parameters too, and their Cookie header is masked as one.
std::string mask_param_value(const Param& param, bool header) {
  if (param.secret || is_secret_name(param.name)) return mask_unless_empty(param.value);
  return header && is_cookie_header(param.name) ? mask_cookie_header(param.value) : mask_pairs(param.value);
}
}  // namespace

std::vector<Param> mask_params(const std::vector<Param>& params) {
  std::vector<Param> out = params;
  for (auto& p : out) p.value = mask_param_value(p, false);
  return out;
}

// The run file, written straight from the held run. Each record goes out through its field table;
// the few fields the file masks are written by the rules below, every other one as it is held.
namespace {

template <class V, class T>
constexpr bool is = std::is_same_v<std::remove_cvref_t<V>, T>;

// `masked(key, member)` writes a field the file masks and answers true, or answers false to have
// the field written as held.
template <class T, class F>
void write_record(JsonWriter& w, const T& rec, F&& masked) {
  w.begin_object();
  json::for_each_field(rec, [&](std::string_view key, const auto& member) {
    w.key(key);
    if (!masked(key, member)) json::write_value(w, member);
  });
  w.end_object();
}

void write_params(JsonWriter& w, const std::vector<Param>& params, bool headers = false) {
  w.begin_array();
  for (const Param& p : params)
    write_record(w, p, [&](std::string_view key, const auto&) {
      if (key != "value") return false;
      w.string(mask_param_value(p, headers));
      return true;
    });
  w.end_array();
}

void write_named_values(JsonWriter& w, const std::vector<HeaderPair>& pairs) {
  w.begin_array();
  for (const auto& [name, value] : pairs) {
    w.begin_array();
    w.string(name);
    w.string(mask_named_value(name, value));
    w.end_array();
  }
  w.end_array();
}

// Every cookie value is dropped, whatever the list.
void write_cookies(JsonWriter& w, const std::vector<Cookie>& cookies) {
  w.begin_array();
  for (const Cookie& c : cookies)
    write_record(w, c, [&](std::string_view key, const auto&) {
      if (key != "value") return false;
      w.null();
      return true;
    });
  w.end_array();
}

void write_hop(JsonWriter& w, const Hop& hop) {
  write_record(w, hop, [&](std::string_view key, const auto& v) {
    if constexpr (is<decltype(v), std::vector<HeaderPair>>) {
      write_named_values(w, v);
    } else if constexpr (is<decltype(v), std::vector<Cookie>>) {
      write_cookies(w, v);
    } else if constexpr (is<decltype(v), std::string>) {
      if (key != "url") return false;
      w.string(mask_pairs(v));
    } else if constexpr (is<decltype(v), std::optional<std::string>>) {
      if (!v || (key != "location" && key != "body")) return false;
      // A hop's body is what was sent: a request body.
      w.string(key == "body" ? mask_request_body(*v) : mask_pairs(*v));
    } else {
      return false;
    }
    return true;
  });
}

void write_step(JsonWriter& w, const kx::Step& step) {
  write_record(w, step, [&](std::string_view, const auto& v) {
    if constexpr (is<decltype(v), std::optional<HttpRequest>>) {
      if (!v) return false;
      write_record(w, *v, [&](std::string_view key, const auto& m) {
        if constexpr (is<decltype(m), std::vector<Param>>) {
          write_params(w, m, key == "headers");
        } else if constexpr (is<decltype(m), std::string>) {
          if (key != "url") return false;
          w.string(mask_pairs(m));
        } else {
          return false;
        }
        return true;
      });
    } else if constexpr (is<decltype(v), std::optional<HttpResponse>>) {
      if (!v) return false;
      write_record(w, *v, [&](std::string_view key, const auto& m) {
        if constexpr (is<decltype(m), std::string>) {
          if (key != "body") return false;
          w.string(mask_body(m));
          return true;
        } else {
          return false;
        }
      });
    } else if constexpr (is<decltype(v), std::vector<Hop>>) {
      w.begin_array();
      for (const Hop& hop : v) write_hop(w, hop);
      w.end_array();
    } else {
      return false;
    }
    return true;
  });
}

// The flat object of the configuration: the endpoints, the client part with its two lists of extra
// parameters masked, and ignore_validation.
void write_config(JsonWriter& w, const RunConfig& config) {
  w.begin_object();
  json::write_entries(w, config.endpoints);
  json::for_each_field(config.client, [&](std::string_view key, const auto& member) {
    w.key(key);
    if constexpr (is<decltype(member), std::vector<Param>>) write_params(w, member);
    else json::write_value(w, member);
  });
  w.key("ignore_validation");
  w.boolean(config.ignore_validation);
  w.end_object();
}

void write_artifacts(JsonWriter& w, const Artifacts& artifacts) {
  write_record(w, artifacts, [&](std::string_view key, const auto& v) {
    if constexpr (is<decltype(v), std::optional<std::string>>) {
      if (!v) return false;
      if (key == "redirect_url" || key == "logout_redirect_url") w.string(mask_pairs(*v));
      else if (key == "assertion") w.string(mask_unless_empty(*v));
      else return false;
    } else if constexpr (is<decltype(v), std::optional<Json>>) {
      if (!v || key != "tokens") return false;
      w.value(mask_json(*v));
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

void write_masked_run(JsonWriter& w, const kx::Run& run) {
  write_record(w, run, [&](std::string_view, const auto& v) {
    if constexpr (is<decltype(v), RunConfig>) {
      write_config(w, v);
    } else if constexpr (is<decltype(v), std::vector<kx::Step>>) {
      w.begin_array();
      for (const kx::Step& step : v) write_step(w, step);
      w.end_array();
    } else if constexpr (is<decltype(v), Artifacts>) {
      write_artifacts(w, v);
    } else {
      return false;
    }
    return true;
  });
}

kx::Run mask_run(const kx::Run& run) {
  JsonWriter w(false);
  write_masked_run(w, run);
  auto back = json::from_text<kx::Run>(w.text());
  if (back) return std::move(*back);
  // Not reached: the writer writes every field of a run. Should it ever be, nothing held leaks.
  kx::Run bare;
  bare.id = run.id;
  bare.project_id = run.project_id;
  bare.setup_id = run.setup_id;
  return bare;
}

}  // namespace kx
