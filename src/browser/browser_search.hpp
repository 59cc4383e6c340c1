#pragma once
// Which browser the browser steps drive, and the sweep of the throw-away profiles that earlier
// steps left behind: those of a program that is no longer running at once, the others once they
// are a day old. Both read the environment and the file system afresh on every call and block
// their thread while they do.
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
#include <system_error>

#include <sys/types.h>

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

// The process id in a profile folder's name ("kestrelix-browser-{pid}-{nanoseconds}"): the
// decimal number between the prefix and the next "-", when it lies from 1 to largest_pid. None for
// any other name.
std::optional<pid_t> profile_pid(std::string_view name, std::uint64_t largest_pid);
// The largest process id of the system (/proc/sys/kernel/pid_max less one); none when it cannot
// be read.
std::optional<std::uint64_t> largest_pid();

// Removes a profile folder with everything in it, and beside it the folder of the browser's
// single-instance socket, which the profile's "SingletonSocket" link names: a browser removes that
// folder as it closes, one that was killed leaves it. That folder is followed only when both are
// this user's own. Gives the profile's removal error, if any.
std::error_code remove_profile(const std::filesystem::path& profile);

// Removes the browser profiles in dir whose process id names no running process (their program
// was killed: its browser has ended with it), and the other profiles older than max_age; gives how
// many it removed. A process that has ended and not been reaped yet still holds its id: its
// profiles are kept, as are those of any running process, this one included.
std::uint64_t sweep_stale_profiles(const std::filesystem::path& dir, std::chrono::seconds max_age);

// The body of the start-up thread: sweeps the system temporary directory.
void profile_sweep_thread();

}  // namespace kx
