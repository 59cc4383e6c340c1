#include "mask/json.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "mask/internal.hpp"
#include "mask/text.hpp"
#include "util/base64.hpp"
#include "util/unicode.hpp"

namespace kx {

using Json = nlohmann::json;
using namespace mask_detail;

namespace {

// Bodies nested deeper than this are treated as plain text rather than parsed.
constexpr int kMaxBodyDepth = 127;
// Values reaching the JSON maskers are bounded by their callers; beyond this a subtree is masked
// whole rather than walked, so no input can exhaust the stack.
constexpr int kMaxJsonDepth = 512;

bool name_holds_password(std::string_view name) { return ascii_lower(name).contains("password"); }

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
  if (!raw.contains("\\")) return std::string(raw);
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

bool form_secret(std::string_view name) { return is_secret_name(name) || name_holds_password(name); }

// A body that is not a JSON object or array.
std::string mask_text_body(std::string_view body, bool request) {
  if (std::optional<std::string> multipart = mask_multipart(body, form_secret)) return *multipart;
  std::string out;
  if (!body.contains("=")) {
    out = std::string(body);
  } else if (has_unicode_space(body) || body.contains("://")) {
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
  } else if ((key == "headersText" || key == "requestHeadersText") && ascii_lower(text).contains("cookie")) {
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

bool carries_cookies(const Json& message) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  std::string_view m = method->get_ref<const std::string&>();
  // A paused request carries the request's Cookie header, as the Network messages do.
  if (m == "Fetch.requestPaused") return true;
  return m.starts_with("Network.") &&
         (m.ends_with("ExtraInfo") || m == "Network.requestWillBeSent" || m == "Network.responseReceived");
}

std::string mask_any_body(std::string_view body, bool request) {
  // Should the JSON library fail anywhere, in the walk or in writing the body back, the whole body
  // becomes the mask: no part of it goes out unmasked.
  try {
    if (std::optional<Json> parsed = parse_body(body)) {
      mask_json_in_place(*parsed, 0, request);
      return parsed->dump();
    }
    return mask_text_body(body, request);
  } catch (const Json::exception&) {
    return std::string(kMask);
  }
}

}  // namespace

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
