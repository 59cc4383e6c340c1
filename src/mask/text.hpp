#pragma once
// The mask and the rules for texts: secret names, query-like pairs, cookies (one cookie, a cookie
// header, set-cookie lines), and the header-like pairs and parameters that hold such texts. Every
// function is pure: it keeps no state, never fails and never throws, and gives back a masked copy.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/http.hpp"

namespace kx {

// What every rule writes where it masks: three U+2022 BULLET characters, nine bytes of UTF-8.
inline constexpr std::string_view kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// True for the nine names whose values are never stored, compared after lowering ASCII capitals only.
bool is_secret_name(std::string_view name);

// Masks secret query-like pairs that follow a "?", "&" or "#" anywhere in a text. The text before the
// first separator is left alone.
std::string mask_pairs(std::string_view text);

// One cookie ("name=value") or one set-cookie line ("name=value; attributes"): the value becomes the
// mask whatever the name; an empty value or a text without "=" comes back unchanged.
std::string mask_cookie_value(std::string_view cookie);
// A cookie request header: each ";"-separated cookie through mask_cookie_value, the separators (with
// or without a space) kept as written.
std::string mask_cookie_header(std::string_view value);
// A set-cookie value of one or more lines; lines come back joined by a single line feed, without
// the final line breaks. Masking a masked value changes nothing.
std::string mask_cookie_lines(std::string_view value);

// Header-like (name, value) pairs: values under secret names become the mask (empty stays empty),
// a Cookie header's through mask_cookie_header (any letter case), other values through mask_pairs.
std::vector<std::pair<std::string, std::string>> mask_named_values(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Parameters: secret ones (by flag or by name) lose a non-empty value; others go through mask_pairs.
std::vector<Param> mask_params(const std::vector<Param>& params);

}  // namespace kx
