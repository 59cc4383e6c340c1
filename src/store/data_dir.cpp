/*
 * Finds the folder where the store keeps its files and, on request, creates it. A usable override
 * variable wins and is taken as the whole path; otherwise the platform's per-user data folder is
 * looked up and the application identifier is appended. Windows asks the shell for that folder,
 * while other systems try environment variables and then the user database. Looking up touches no
 * disk folder: creation is a separate step that can also be given a path directly.
 */
#include "store/data_dir.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>

#include "store/atomic_write.hpp"
#include "util/file.hpp"
#include "util/path_text.hpp"
#include "util/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#else
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>
#endif

namespace kx {
namespace {

namespace fs = std::filesystem;

// The override is taken only when it is valid Unicode and holds more than white space; the
// value is then used exactly as given, spaces included.
std::optional<fs::path> data_dir_override() {
#ifdef _WIN32
  std::wstring name(kDataDirVariable, kDataDirVariable + std::char_traits<char>::length(kDataDirVariable));
  // With no buffer the call returns the size needed, terminating null included; 0 means the
  // variable is not set.
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  // Success returns the length without the null, so it is below size. A result of size or more
  // means the value grew between the two calls.
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  fs::path p(value);
#else
  const char* raw = std::getenv(kDataDirVariable);
  if (raw == nullptr) return std::nullopt;
  fs::path p(raw);
#endif
  auto text = path_utf8(p);
  if (!text || is_blank(*text)) return std::nullopt;
  return p;
}

#ifdef _WIN32
Result<fs::path> app_data_base() {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr)) {
    CoTaskMemFree(raw);
    return fail(ErrorCode::Failed,
                fmt::format("no app data directory: {}", std::system_category().message(static_cast<int>(hr))));
  }
  // The path copies the text, so the shell's buffer can be freed right after; it must be freed on
  // failure too.
  fs::path p(raw);
  CoTaskMemFree(raw);
  return p;
}
#else
std::optional<fs::path> absolute_from_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  fs::path p(raw);
  // A relative value would make the data directory depend on the current folder.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_from_passwd() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The hint is -1 when the system states no limit; the loop doubles the buffer until the entry
  // fits.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // pw_dir points into buf, so the path is built before buf goes away.
  return fs::path(found->pw_dir);
}

// With XDG_DATA_HOME unset or relative and HOME=/home/u, this gives /home/u/.local/share.
Result<fs::path> app_data_base() {
  if (auto xdg = absolute_from_env("XDG_DATA_HOME")) return *xdg;
  auto home = absolute_from_env("HOME");
  if (!home) home = home_from_passwd();
  if (!home) {
    return fail(ErrorCode::Failed,
                "no app data directory: neither XDG_DATA_HOME nor HOME is set and the user has no home directory");
  }
  return *home / ".local" / "share";
}
#endif

}  // namespace

Result<fs::path> data_dir() {
  if (auto p = data_dir_override()) return *p;
  return KX_TRY(app_data_base()) / kAppIdentifier;
}

Result<fs::path> ensure_data_dir() { return make_data_dir(KX_TRY(data_dir())); }

Result<fs::path> make_data_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories reports no error for a path that exists as something other than a folder.
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return could_not("create", dir, os_text(ec));
  return dir;
}

}  // namespace kx
