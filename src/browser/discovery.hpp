#pragma once
// Which browser the browser steps drive, and the sweep of the throw-away profiles that earlier
// steps left behind. Both read the environment and the file system afresh on every call and
// block their thread while they do.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace kx {

// The Chromium-family browser to drive (KESTRELIX_CHROME first), or the text that says why none
// can be used.
TextResult<std::filesystem::path> find_browser_executable();

// Removes the browser profiles in dir older than max_age; gives how many it removed.
std::uint64_t sweep_stale_profiles(const std::filesystem::path& dir, std::chrono::seconds max_age);

// The body of the start-up thread: sweeps the system temporary directory of profiles older than
// a day.
void profile_sweep_thread();

}  // namespace kx
