/*
 * Turns a file system path into UTF-8, either replacing what does not decode or refusing it.
 * Windows converts from wide characters; elsewhere the native bytes are checked as they are.
 */
#include "util/path_text.hpp"

#include "util/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kx {

#ifdef _WIN32
namespace {
std::optional<std::string> wide_to_utf8(const std::wstring& w, bool strict) {
  // WideCharToMultiByte fails on a length of 0, which would make an empty path look undecodable.
  if (w.empty()) return std::string();
  DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  // This call only measures. With an explicit length, n counts no terminating null.
  int n = WideCharToMultiByte(CP_UTF8, flags, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::string path_text(const std::filesystem::path& p) { return wide_to_utf8(p.native(), false).value_or(""); }
std::optional<std::string> path_utf8(const std::filesystem::path& p) { return wide_to_utf8(p.native(), true); }
#else
std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }
std::optional<std::string> path_utf8(const std::filesystem::path& p) {
  if (!is_valid_utf8(p.native())) return std::nullopt;
  return p.native();
}
#endif

}  // namespace kx
