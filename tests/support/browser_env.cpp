/*
 * Finds what a browser step leaves behind by reading /proc and the test's temporary folder.
 * BrowserWorld points TMPDIR at that folder, so its path in a command line marks a process as
 * belonging to the test. Zombies are matched by parent pid instead, because their command line
 * reads as empty. leftovers brings these checks together and the fixture's TearDown expects it to
 * return nothing.
 */
#include "browser_env.hpp"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "node_process.hpp"

namespace kx::test {
namespace fs = std::filesystem;

fs::path headless_chromium() { return fs::path(source_dir()) / "tests/support/chromium-headless"; }
fs::path fake_browser() { return fs::path(KX_FAKE_BROWSER); }

namespace {

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Only names that are digits to the end are pids; entries such as "self" or "meminfo" are
      // skipped.
      if (end != e->d_name && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  return pids;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::vector<pid_t> processes_mentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (pid_t pid : all_pids()) {
    // Arguments are separated by NUL bytes, which the search passes over, so text must lie within
    // one argument. A process that ended since the listing reads as empty and is not reported.
    std::string cmdline = read_all("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> zombie_children() {
  std::vector<pid_t> found;
  pid_t self = ::getpid();
  for (pid_t pid : all_pids()) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last ")".
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) Z 7" this leaves " Z 7": state Z, parent 7.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && state == 'Z') found.push_back(pid);
  }
  return found;
}

BrowserWorld::BrowserWorld() {
  env_.set("TMPDIR", tmp_.path().string());
  env_.set("KESTRELIX_CHROME", headless_chromium().string());
}

std::vector<fs::path> BrowserWorld::profiles() const {
  std::vector<fs::path> out;
  // With the error code, a folder that can't be opened gives an empty list instead of throwing.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp_.path(), ec))
    if (e.path().filename().string().starts_with("kestrelix-browser-")) out.push_back(e.path());
  return out;
}

std::optional<std::string> BrowserWorld::wait_for_port_file(int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& p : profiles()) {
      std::string text = read_all((p / "DevToolsActivePort").string());
      // The port is followed by a newline, so text without one is not yet complete and is read
      // again.
      if (text.find('\n') != std::string::npos) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string BrowserWorld::leftovers() const {
  std::string out;
  // Helpers of a browser that was just killed may take a moment to go, a long one on a busy
  // machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A dropped process handle reaps its child on the run time, a moment later.
  std::vector<pid_t> procs, zombies;
  // Looks at least once and stops early when both lists are empty; profile folders are checked
  // once, afterwards.
  do {
    procs = processes_mentioning(tmp_.path().string());
    zombies = zombie_children();
    if (procs.empty() && zombies.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  for (pid_t pid : procs) out += "process " + std::to_string(pid) + " still runs; ";
  for (const auto& p : profiles()) out += "profile " + p.string() + " is left; ";
  for (pid_t pid : zombies) out += "zombie " + std::to_string(pid) + "; ";
  return out;
}

// The fixture's members outlive TearDown, so the temporary folder still exists while it is
// checked.
void BrowserWorldTest::TearDown() { EXPECT_EQ(world_.leftovers(), ""); }

}  // namespace kx::test
