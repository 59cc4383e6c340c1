/*
 * Parses URLs through the states of the WHATWG URL standard, writes them back, and reads and
 * writes form-urlencoded pairs. parse_url cleans the text and walks it with a state machine that
 * gathers each part in a buffer; parse_host then turns the host into an IPv6 address, an IPv4
 * address, an ASCII domain or an opaque host. Parts are percent-encoded as they are stored, so
 * Url::serialize only has to join them. There is no base URL, so relative text is refused.
 */
#include "protocol/url.hpp"

#include <idn2.h>

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace kx {
namespace {

// Failure texts given in more than one place.
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kNoBase = "relative URL without a base";

// Lies outside 0 to 255, so no byte can be mistaken for the end. That is why the character tests
// take an int.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters that pass is_hex. Setting bit 0x20 lower-cases a letter: 'F' becomes 'f',
// which is 5 after 'a', so 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, form };

bool in_set(unsigned char c, EncodeSet set) {
  // Control characters, DEL and all non-ASCII bytes are encoded in each set; the switch only
  // decides about 0x20 to 0x7E.
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::form:
      // The one set that is listed by what stays plain. It is also the only one that encodes '%';
      // the others leave existing escapes as they are.
      return !(is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_');
  }
  return true;
}

// Works on single bytes, so a character of several UTF-8 bytes becomes several escapes: "é" is C3
// A9 and gives "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// A '%' without two hex digits after it is copied as it is. The result can be any bytes, so the
// callers pass it through utf8_lossy.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. The
// parts are views into s, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port and so has to be named here.
bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// The whole test for opaque hosts. '%' is allowed, because such hosts keep their escapes
// undecoded.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------------

// A decimal, octal ("0" prefix) or hex ("0x" prefix) number; values beyond 2^32 saturate, which
// is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it passes and counts as 0, since the loop below then has no digit to
  // refuse.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && is_hex(ch)) d = hex_value(ch);
    else if (radix == 10 && is_digit(ch)) d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap keeps the next multiplication far from 64-bit overflow, and it still lies above the
    // largest limit in parse_ipv4, 2^32.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Whether a domain is to be read as an IPv4 address: its last label (ignoring one trailing dot)
// is a number.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

TextResult<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  // One trailing dot is allowed. Any other empty part fails in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kBadIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kBadIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kBadIpv4);
  // The last number fills all the bytes the others leave: with four numbers it must be below 256,
  // with two below 2^24, with one below 2^32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kBadIpv4);
  std::uint64_t address = numbers.back();
  // "127.1" gives 1 + (127 << 24), which is written as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// --- IPv6 -------------------------------------------------------------------------------------

TextResult<std::string> parse_ipv6(std::string_view s) {
  const auto bad = fail(kBadIpv6);
  std::array<std::uint32_t, 8> address{};
  // Index of the next 16-bit piece to fill.
  int piece = 0;
  // Index of the piece after "::", or -1 while none has been seen. The "::" itself takes one zero
  // piece.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  if (at(p) == ':') {
    // A single colon cannot open an address.
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // A second "::" would leave open how many zeros each one stands for.
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return bad;
      // The digits were read as hex, so go back and read them again as decimal.
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return bad;
        }
        if (!is_digit(at(p))) return bad;
        // Refuses a leading zero, as in "01", and a value above 255 as soon as it appears.
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return bad;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        // Two decimal numbers share one piece: 1 and 2 give 1 * 0x100 + 2 = 0x102.
        address[piece] = address[piece] * 0x100 + static_cast<std::uint32_t>(ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused. "1::" passes, because the second colon is still
      // there for the next round.
      if (at(p) == kEof) return bad;
    } else if (at(p) != kEof) {
      return bad;
    }
    address[piece] = value;
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces have to be written out.
    return bad;
  }

  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and the starting length of 1
    // leaves a single zero piece as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Past the first piece the colon after the previous one is already written, so one more
      // completes the "::".
      out += i == 0 ? "::" : ":";
      // One less than the run, because the loop adds the last step.
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Domains ----------------------------------------------------------------------------------

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && iequals_ascii(label.substr(0, 4), "xn--");
}

// UTS 46 processing (non-transitional, no STD3 rules, no DNS length limits). Plain ASCII labels
// only need lower-casing; the others, and A-labels that must be checked, go through libidn2 one
// label at a time, so that an ASCII neighbour such as "ab--cd" or "a_b" is not judged by the
// stricter IDNA2008 rules.
TextResult<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool first = true;
  for (auto label : split(domain, '.')) {
    // Empty labels keep their dots, so "a..b" and a trailing dot come through unchanged.
    if (!first) out += '.';
    first = false;
    bool ascii = true;
    for (char ch : label) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii && !starts_with_xn(label)) {
      out += ascii_lower(label);
      continue;
    }
    std::string input = ascii ? ascii_lower(label) : std::string(label);
    char* converted = nullptr;
    // Reads up to the first NUL byte. parse_host has already refused a domain with a NUL, so no
    // label is cut short.
    int rc = idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) {
      idn2_free(converted);
      return fail("invalid international domain name");
    }
    out += converted;
    // The string was allocated by libidn2, so its own function has to free it, after the copy.
    idn2_free(converted);
  }
  if (out.empty()) return fail(kEmptyHost);
  // Checked again, because the test in parse_host saw only the text before libidn2 changed it.
  for (char ch : out)
    if (is_forbidden_domain_char(static_cast<unsigned char>(ch))) return fail(kBadDomainChar);
  return out;
}

TextResult<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The length test keeps a lone "[" from reaching the substr below with a size that wraps
    // around.
    if (input.size() < 2 || input.back() != ']') return fail(kBadIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Schemes that are not special keep the host as written, case and escapes included; only control
  // and non-ASCII bytes are encoded.
  if (is_opaque) {
    std::string out;
    for (char ch : input) {
      auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host_char(c)) return fail("invalid host character");
      append_encoded(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  // Escapes are decoded first, so an escaped '/' or '@' is caught by the check below.
  std::string domain = utf8_lossy(percent_decode(input));
  // An ASCII character that may not be in a domain survives any mapping, so name it plainly
  // before the international rules can give a vaguer reason.
  for (char ch : domain)
    if (is_forbidden_domain_char(static_cast<unsigned char>(ch))) return fail(kBadDomainChar);
  std::string ascii = KX_TRY(domain_to_ascii(domain));
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// --- Paths ------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

// Escaped dots count too, because the path keeps its escapes and would otherwise carry a hidden
// "..".
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// What parse_url expects next. A state that meets a character belonging to its successor steps the
// position back, so the successor reads it again.
enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
  authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without this the first empty segment would read back as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

TextResult<Url> parse_url(std::string_view raw) {
  // Text reaches the parser as Unicode, so undecodable bytes count as U+FFFD.
  const std::string decoded = utf8_lossy(raw);
  std::size_t begin = 0, end = decoded.size();
  while (begin < end && static_cast<unsigned char>(decoded[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(decoded[end - 1]) <= 0x20) --end;
  // Tabs and line breaks are taken out everywhere, not only at the ends, so a URL broken over two
  // lines is read as one.
  std::string in;
  in.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (decoded[i] != '\t' && decoded[i] != '\n' && decoded[i] != '\r') in += decoded[i];

  Url url;
  // Kept apart until the end, so that ".." can remove a whole segment.
  std::vector<std::string> segments;
  State state = State::scheme_start;
  std::string buffer;
  bool special = false;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // Positions are signed and may lie outside the text; both sides read as the end.
  auto char_at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };

  auto shorten_path = [&] {
    // A file URL keeps its drive letter: "file:///C:/.." stays at "C:".
    if (url.scheme == "file" && segments.size() == 1 && segments[0].size() == 2 && is_alpha(segments[0][0]) &&
        segments[0][1] == ':')
      return;
    if (!segments.empty()) segments.pop_back();
  };

  // The end of the text is handled as a character of its own at p == n. A state that needs its
  // successor to see the end steps back, which also keeps the loop running for one more round.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = char_at(p);
    // A backslash counts as a slash only in special schemes.
    const bool slashlike = c == '/' || (special && c == '\\');
    switch (state) {
      case State::scheme_start:
        // Empty text fails here too, since the end is not a letter.
        if (!is_alpha(c)) return fail(kNoBase);
        buffer += lower(static_cast<char>(c));
        state = State::scheme;
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (char_at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // Text such as "mailto:a" has no slash after the scheme, so its path is one string
            // without segments.
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return fail(kNoBase);
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && char_at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials: "a@b@c" gives the user name
          // "a%40b" and the host c.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates name and password. Later ones are part of the
            // password and are stored as "%3A".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slashlike || c == '?' || c == '#') {
          // Credentials with no host after them are refused for every scheme that gets here.
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          // What was gathered since the last '@' was the host and port after all. Going back by
          // its length plus one, with the loop adding one, puts the host state on its first
          // character.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to the IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          url.host = KX_TRY(parse_host(buffer, !special));
          url.has_host = true;
          buffer.clear();
          state = State::port;
        } else if (c == kEof || slashlike || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          url.host = KX_TRY(parse_host(buffer, !special));
          url.has_host = true;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || slashlike || c == '?' || c == '#') {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits cannot overflow the number.
              if (port > 65535) return fail("port number out of range");
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
          }
          buffer.clear();
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::file:
        // Set even if no host follows; without a base the host is then just empty.
        url.has_host = true;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            state = State::path;
          } else if (buffer.empty()) {
            url.host.clear();
            state = State::path_start;
          } else {
            std::string host = KX_TRY(parse_host(buffer, false));
            // "localhost" in a file URL means the same as no host. parse_host has lower-cased the
            // name, so "LOCALHOST" matches too.
            url.host = host == "localhost" ? std::string() : std::move(host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || slashlike || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path();
            // A final ".." leaves a trailing slash: "/a/b/.." drops b, adds an empty segment and
            // gives "/a/".
            if (!slashlike) segments.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slashlike) segments.emplace_back();
          } else {
            // "C|" is written as "C:", which is also the form shorten_path looks for.
            if (url.scheme == "file" && segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          // The buffer holds encoded text, but '.' and '%' are not changed by this set, so the dot
          // tests above still work.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          // Written straight to the path; dots and slashes have no meaning here.
          append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // A single quote is encoded as "%27" for special schemes only.
          for (char ch : buffer)
            append_encoded(*url.query, static_cast<unsigned char>(ch),
                           special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // Tested after the switch, because a state may have stepped back and so asked for another
    // round.
    if (p >= n) break;
  }

  if (!url.opaque_path)
    for (const auto& segment : segments) url.path += "/" + segment;
  // Last, because href has to reflect all the parts; code that changes a part later must build it
  // again.
  url.href = url.serialize();
  return url;
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // A real '+' is in the form set and becomes "%2B", so the two stay apart when read back.
    if (ch == ' ') out += '+';
    else append_encoded(out, static_cast<unsigned char>(ch), EncodeSet::form);
  }
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += form_urlencode(pairs[i].first);
    // Written for an empty value too, as "name=".
    out += '=';
    out += form_urlencode(pairs[i].second);
  }
  return out;
}

FormPairs form_urlencoded_parse(std::string_view query) {
  FormPairs pairs;
  for (auto piece : split(query, '&')) {
    // Empty pieces, as in "a=1&&b=2", give no pair.
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    // Only the first '=' separates: "a=b=c" has the value "b=c", and "a" alone has an empty one.
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Has to come before the decoding, or a '+' sent as "%2B" would turn into a space as well.
    for (auto* s : {&name, &value})
      for (char& ch : *s)
        if (ch == '+') ch = ' ';
    pairs.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
  }
  return pairs;
}

std::unexpected<std::string> not_a_url(std::string_view text, std::string_view reason) {
  return fail(fmt::format("\"{}\" is not a URL: {}", text, reason));
}

TextResult<std::string> url_with_pairs(std::string_view text, const FormPairs& pairs) {
  Url url = KX_TRY(parse_url(text));
  // Still the normalised text, not the caller's own; no empty "?" is added.
  if (pairs.empty()) return url.href;
  std::string query = url.query.value_or(std::string());
  if (!query.empty()) query += '&';
  query += form_urlencoded_serialize(pairs);
  url.query = std::move(query);
  url.href = url.serialize();
  return url.href;
}

}  // namespace kx
