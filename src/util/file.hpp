#pragma once
// Reading a whole file, with the operating system's own error.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kx {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The operating system's text of an error ("No such file or directory").
inline std::string os_text(const std::error_code& ec) { return ec.message(); }

}  // namespace kx
