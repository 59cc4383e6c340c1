#pragma once
// Text helpers over UTF-8: Unicode White_Space trimming, validation and lossy decoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// The 25 code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Removes leading and trailing Unicode White_Space. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }
// True when the text holds any Unicode White_Space character.
bool has_unicode_space(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Length of the valid UTF-8 sequence that starts at s[i], or 0 when none does.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i);
// Decodes bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Counts Unicode scalar values; each invalid byte counts as one.
std::size_t count_scalars(std::string_view s);
// The first n scalar values of a text (the whole text when it is shorter).
std::string_view first_scalars(std::string_view s, std::size_t n);

// A text from outside (a provider's) made fit for a one-line description: every control character
// (C0, DEL, C1, U+2028 and U+2029) and every bidirectional formatting character (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) becomes a space, so that it can neither start a line
// of its own nor reorder what is shown around it. Bytes that are not UTF-8 are left as they are.
std::string one_line(std::string_view text);

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace kx
