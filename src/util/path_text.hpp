#pragma once
// Paths as text for messages: always valid UTF-8, so that a message can be written as JSON.
#include <filesystem>
#include <optional>
#include <string>

namespace kx {

// The path in UTF-8; whatever does not decode becomes U+FFFD.
std::string path_text(const std::filesystem::path& p);
// The path in UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& p);

}  // namespace kx
