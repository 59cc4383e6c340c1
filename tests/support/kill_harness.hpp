#pragma once
// Test support: crash safety of file writes. A child process saves files in a loop and is killed
// with SIGKILL at random moments; after each kill the parent checks what the files hold.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx::test {

struct KillOptions {
  // How many times a writer is started and killed.
  int kills = 200;
  // The temporary files of the writes. One present right after a kill shows that the kill landed
  // in the middle of a write; they are removed before the next writer starts, so every count is
  // of that writer alone.
  std::vector<std::filesystem::path> temp_paths;
  // Each writer is killed after a uniformly drawn delay of up to this long from its start.
  std::chrono::microseconds max_delay{3000};
  // 0 draws a fresh seed; the report names the seed either way, so a failure can be replayed.
  std::uint32_t seed = 0;
};

struct KillReport {
  int kills = 0;
  // Kills after which a temporary file was in place.
  int kills_during_write = 0;
  // Saves the writers finished, over all of them.
  std::uint64_t saves = 0;
  std::uint32_t seed = 0;
  // Failed checks and writers that stopped by themselves.
  std::vector<std::string> failures;

  std::string summary() const;
};

// Runs in the child, over and over, with a round number that keeps counting across writers
// (finished saves so far): save one content on even rounds and the other on odd ones. Returns
// false when the save failed, which ends the run as a failure. It must not use gtest assertions.
using SaveFn = std::function<bool(std::uint64_t round)>;
// Runs in the parent after each kill: nothing when the files hold an acceptable state, else what
// is wrong.
using CheckFn = std::function<std::optional<std::string>()>;

// The caller writes the files' first state before the run, so the first check has something to find.
KillReport run_kill_harness(const KillOptions& options, const SaveFn& save, const CheckFn& check);

}  // namespace kx::test
