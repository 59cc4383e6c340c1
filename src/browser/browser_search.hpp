#pragma once
// Which browser the browser steps drive, and the sweep of the throw-away profiles that earlier
// steps left behind. Both read the environment and the file system afresh on every call and
// block their thread while they do.
//
// The search: KESTRELIX_CHROME when it is set; on Windows the installed Chrome, Chromium and
// Edge under PROGRAMFILES, PROGRAMFILES(X86) and LOCALAPPDATA, then Playwright's downloads under
// LOCALAPPDATA; elsewhere the same browsers by name along PATH, then Playwright's downloads under
// PLAYWRIGHT_BROWSERS_PATH or ~/.cache/ms-playwright.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace kx {

inline constexpr std::string_view kProfilePrefix = "kestrelix-browser-";
inline constexpr std::chrono::seconds kStaleProfileAge{86400};

// The Chromium-family browser to drive (KESTRELIX_CHROME first), or the text that says why none
// can be used.
TextResult<std::filesystem::path> find_browser_executable();

// The rules behind find_browser_executable, for one platform's rule set and an environment given
// as a lookup (a variable that is not set, or not valid UTF-8, gives none).
enum class BrowserSearch { windows, posix };
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
TextResult<std::filesystem::path> find_browser_executable(const EnvLookup& env, BrowserSearch rules);
// The process environment, read as UTF-8.
std::optional<std::string> process_env(std::string_view name);

// Removes the browser profiles in dir older than max_age; gives how many it removed.
std::uint64_t sweep_stale_profiles(const std::filesystem::path& dir, std::chrono::seconds max_age);

// The body of the start-up thread: sweeps the system temporary directory of profiles older than
// a day.
void profile_sweep_thread();

}  // namespace kx
