/*
 * Handles UTF-8 text that may be malformed. Most functions step through it with valid_seq, which
 * checks and decodes one sequence and gives 0 for bad bytes; each caller decides what that 0
 * means. Trimming stops there, searching and counting move on one byte, one_line copies the byte,
 * and utf8_lossy asks invalid_span how many bytes one replacement covers. The ASCII case functions
 * work on single bytes and need no decoding.
 */
#include "util/unicode.hpp"

namespace kx {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t valid_seq(std::string_view s, std::size_t i, char32_t* out = nullptr) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  }
  std::size_t n;
  char32_t cp;
  // Bounds of the second byte, narrowed below for four lead bytes. E0 and F0 raise the lower bound
  // to shut out overlong forms, ED lowers the upper one to shut out surrogates, and F4 does so to
  // stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3; cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4; cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    // Still report how far a truncated prefix is valid, for the lossy decoder.
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (t & 0x3F);
  }
  if (out) *out = cp;
  return n;
}

// Length of the maximal prefix of a valid sequence at s[i] (at least 1): the bytes one U+FFFD replaces.
std::size_t invalid_span(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  // Stops at the first byte that cannot continue the sequence. E2 82 41 gives 2, so one U+FFFD
  // covers E2 82; ED A0 gives 1, because A0 is above the 9F allowed after ED.
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) break;
  }
  return k;
}

// Decodes the code point that ends just before s[end]; returns its start, or end when invalid.
std::size_t prev_seq(std::string_view s, std::size_t end, char32_t* cp) {
  std::size_t start = end;
  // Steps back over continuation bytes (10xxxxxx) to a possible lead byte, at most four bytes
  // away, the longest sequence.
  for (std::size_t k = 1; k <= 4 && k <= end; ++k) {
    unsigned char c = static_cast<unsigned char>(s[end - k]);
    if ((c & 0xC0) != 0x80) {
      start = end - k;
      break;
    }
  }
  if (start == end) return end;
  // The sequence must end exactly at end. In 41 80 the walk finds 41, whose length 1 is not 2, so
  // the stray 80 counts as invalid.
  if (valid_seq(s, start, cp) != end - start) return end;
  return start;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = valid_seq(s, i, &cp);
    // n is tested first because cp is left unset when nothing decodes.
    if (n == 0 || !is_unicode_space(cp)) break;
    i += n;
  }
  std::size_t j = s.size();
  // For text that is all white space i has already reached the end, so this loop does not run and
  // the result is empty.
  while (j > i) {
    char32_t cp;
    std::size_t st = prev_seq(s, j, &cp);
    if (st == j || !is_unicode_space(cp)) break;
    j = st;
  }
  return s.substr(i, j - i);
}

bool has_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = valid_seq(s, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (is_unicode_space(cp)) return true;
    i += n;
  }
  return false;
}

// valid_seq reads s[i] without a check, so the bound is tested here.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i) { return i < s.size() ? valid_seq(s, i) : 0; }

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= s.size()) {
      unsigned long long w = 0;
      for (int k = 0; k < 8; ++k) w |= static_cast<unsigned long long>(static_cast<unsigned char>(s[i + k])) << (8 * k);
      // A byte of 0x80 or more has its top bit set. One sequence is then checked below before the
      // fast path is tried again.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    std::size_t n = valid_seq(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = valid_seq(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_span(s, i);
    }
  }
  return out;
}

namespace {
bool breaks_a_line_or_its_order(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t n = valid_seq(text, i, &cp);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    if (breaks_a_line_or_its_order(cp)) out += ' ';
    else out.append(text.substr(i, n));
    // A replaced character shrinks to a single space whatever its length: the three bytes of
    // U+2028 become one.
    i += n;
  }
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    std::size_t n = valid_seq(s, i);
    // Bad bytes count singly here, unlike in utf8_lossy: a lone E2 82 counts as 2 but decodes to
    // one U+FFFD.
    i += n ? n : 1;
  }
  return count;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    std::size_t len = valid_seq(s, i);
    i += len ? len : 1;
  }
  // i stands between sequences, so no valid character is cut in half. The result is a view into s
  // and lives no longer than its bytes.
  return s.substr(0, i);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Folding ASCII case keeps the length, so different sizes can never match. Bytes outside A to Z
  // must be identical.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kx
