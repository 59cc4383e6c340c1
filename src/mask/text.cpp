#include "mask/text.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mask/internal.hpp"
#include "util/unicode.hpp"

namespace kx {

using namespace mask_detail;

namespace {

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

// A Cookie header's value is masked cookie by cookie wherever a header stands, under any letter case.
bool is_cookie_header(std::string_view name) { return iequals_ascii(name, "cookie"); }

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
  if (!text.contains("=")) return std::string(text);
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

namespace mask_detail {

std::string mask_named_value(std::string_view name, const std::string& value) {
  if (is_secret_name(name)) return mask_unless_empty(value);
  return is_cookie_header(name) ? mask_cookie_header(value) : mask_pairs(value);
}

std::string mask_param_value(const Param& param, bool header) {
  if (param.secret || is_secret_name(param.name)) return mask_unless_empty(param.value);
  return header && is_cookie_header(param.name) ? mask_cookie_header(param.value) : mask_pairs(param.value);
}

std::string mask_form(std::string_view form, NameTest secret) {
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

std::optional<std::string> mask_multipart(std::string_view body, NameTest secret) {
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

}  // namespace mask_detail

std::vector<std::pair<std::string, std::string>> mask_named_values(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs) out.emplace_back(name, mask_named_value(name, value));
  return out;
}

std::vector<Param> mask_params(const std::vector<Param>& params) {
  std::vector<Param> out = params;
  for (auto& p : out) p.value = mask_param_value(p, false);
  return out;
}

}  // namespace kx
