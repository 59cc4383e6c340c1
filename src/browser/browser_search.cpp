#include "browser/browser_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/file.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoBrowser =
    "no Chrome, Chromium or Edge was found on this computer. Install Chrome, or set KESTRELIX_CHROME to a "
    "Chromium's path";

// Windows: installed products under each base, bases outer.
constexpr std::array<std::string_view, 3> kWindowsBases = {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"};
constexpr std::array<std::string_view, 3> kWindowsProducts = {
    "Google/Chrome/Application/chrome.exe",
    "Chromium/Application/chrome.exe",
    "Microsoft/Edge/Application/msedge.exe",
};
constexpr std::array<std::string_view, 5> kWindowsPlaywright = {
    "chrome-win/chrome.exe",
    "chrome-win64/chrome.exe",
    "chrome-linux/chrome",
    "chrome-linux64/chrome",
    "chrome-mac/Chromium.app/Contents/MacOS/Chromium",
};

// Elsewhere: these names in each directory of PATH, directories outer.
constexpr std::array<std::string_view, 6> kPathNames = {
    "google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge", "microsoft-edge-stable",
};
constexpr std::array<std::string_view, 2> kPosixPlaywright = {"chrome-linux/chrome", "chrome-linux64/chrome"};

constexpr std::string_view kPlaywrightEntryPrefix = "chromium-";

// A path exists when its metadata can be read; a link counts when its target does.
bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// What a PATH search finds: a regular file (through links) that may be executed.
bool is_executable_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The suffix joined as given, with a separator only when the base lacks one (an empty base gets
// none, as a path join gives).
fs::path join(const std::string& base, std::string_view suffix) {
  std::string out = base;
  if (!out.empty() && (out.back() != '/' && out.back() != static_cast<char>(fs::path::preferred_separator)))
    out += static_cast<char>(fs::path::preferred_separator);
  out += suffix;
  return fs::path(out);
}

// The greatest of the Playwright executables under dir (path order), or none.
std::optional<fs::path> playwright_browser(const fs::path& dir, std::span<const std::string_view> suffixes) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utf8_lossy(it->path().filename().native());
    if (!name.starts_with(kPlaywrightEntryPrefix)) continue;
    for (auto suffix : suffixes) {
      fs::path candidate = join(it->path().native(), suffix);
      if (path_exists(candidate) && (!best || *best < candidate)) best = candidate;
    }
  }
  return best;
}

std::optional<fs::path> windows_search(const EnvLookup& env) {
  for (auto base : kWindowsBases) {
    auto value = env(base);
    if (!value) continue;
    for (auto product : kWindowsProducts)
      if (fs::path p = join(*value, product); path_exists(p)) return p;
  }
  auto local = env("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return playwright_browser(join(*local, "ms-playwright"), kWindowsPlaywright);
}

std::optional<fs::path> posix_search(const EnvLookup& env) {
  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // An empty entry would mean the working directory: never a place to pick a browser from.
      if (!dir.empty())
        for (auto name : kPathNames)
          if (fs::path p = join(std::string(dir), name); is_executable_file(p)) return p;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::optional<fs::path> downloads;
  if (auto custom = env("PLAYWRIGHT_BROWSERS_PATH"))
    downloads = fs::path(*custom);
  else if (auto home = env("HOME"))
    downloads = join(*home, ".cache/ms-playwright");
  if (!downloads) return std::nullopt;
  return playwright_browser(*downloads, kPosixPlaywright);
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

TextResult<fs::path> find_browser_executable(const EnvLookup& env, BrowserSearch rules) {
  if (auto chosen = env("KESTRELIX_CHROME")) {
    if (path_exists(fs::path(*chosen))) return fs::path(*chosen);
    return fail(fmt::format("KESTRELIX_CHROME points at {}, which does not exist", *chosen));
  }
  auto found = rules == BrowserSearch::windows ? windows_search(env) : posix_search(env);
  if (found) return std::move(*found);
  return fail(kNoBrowser);
}

TextResult<fs::path> find_browser_executable() {
#ifdef _WIN32
  return find_browser_executable(process_env, BrowserSearch::windows);
#else
  return find_browser_executable(process_env, BrowserSearch::posix);
#endif
}

std::optional<pid_t> profile_pid(std::string_view name, std::uint64_t largest_pid) {
  if (!name.starts_with(kProfilePrefix)) return std::nullopt;
  name.remove_prefix(kProfilePrefix.size());
  std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view digits = name.substr(0, dash);
  std::uint64_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Digits only (an unsigned reading takes no sign), and no more than fit.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (pid == 0 || pid > largest_pid) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::optional<std::uint64_t> largest_pid() {
  auto text = read_file("/proc/sys/kernel/pid_max");
  if (!text) return std::nullopt;
  std::string_view digits = trim(*text);
  std::uint64_t pid_max = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid_max);
  if (error != std::errc() || end != digits.data() + digits.size() || pid_max < 2) return std::nullopt;
  return pid_max - 1;
}

namespace {

// A pid names a running process while it exists, a zombie included; one of another user exists
// too, though this one may not signal it.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::error_code remove_profile(const fs::path& profile) {
  std::error_code ec;
  auto own_folder = [](const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  };
  if (own_folder(profile)) {
    fs::path socket = fs::read_symlink(profile / "SingletonSocket", ec);
    fs::path folder = socket.parent_path().lexically_normal();
    if (!ec && socket.is_absolute() && socket.filename() == "SingletonSocket" &&
        folder.parent_path() == profile.parent_path().lexically_normal() && folder != profile.lexically_normal() &&
        !folder.filename().string().starts_with(kProfilePrefix) && own_folder(folder))
      fs::remove_all(folder, ec);
  }
  ec.clear();
  fs::remove_all(profile, ec);
  return ec;
}

std::uint64_t sweep_stale_profiles(const fs::path& dir, std::chrono::seconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  auto now = std::chrono::system_clock::now();
  // Without the system's largest pid no name is trusted: the day rule alone applies.
  std::optional<std::uint64_t> largest = largest_pid();
  std::uint64_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::string name = utf8_lossy(entry.filename().native());
    if (!name.starts_with(kProfilePrefix)) continue;
    // The entry's own time: a link is judged, and removed, as a link.
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    std::optional<pid_t> pid = largest ? profile_pid(name, *largest) : std::nullopt;
    bool orphaned = pid && !process_runs(*pid);
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!orphaned && (modified > now || now - modified <= max_age)) continue;
    if (!remove_profile(entry)) ++removed;
  }
  return removed;
}

void profile_sweep_thread() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  sweep_stale_profiles(tmp, kStaleProfileAge);
}

}  // namespace kx
