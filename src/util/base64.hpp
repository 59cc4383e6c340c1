#pragma once
// Base64 (RFC 4648 section 4, padded) and base64url (section 5, unpadded).
#include <optional>
#include <string>
#include <string_view>

namespace kx {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// Standard alphabet with '=' padding; white space is not allowed.
std::optional<std::string> base64_decode(std::string_view text);
// URL alphabet without padding; refuses a length of 1 mod 4 and non-zero unused bits.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace kx
