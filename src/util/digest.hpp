#pragma once
// SHA-2 digests of a byte string; each gives the raw digest bytes (32, 48 or 64 of them).
#include <string>
#include <string_view>

namespace kx {

std::string sha256(std::string_view bytes);
std::string sha384(std::string_view bytes);
std::string sha512(std::string_view bytes);

}  // namespace kx
