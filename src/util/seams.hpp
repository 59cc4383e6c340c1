#pragma once
// The clock and the random source, replaceable by tests so that ids, times and run values
// in golden files are fixed. Production code never sets them.
#include <chrono>
#include <cstddef>
#include <functional>

namespace kx::seams {

using ClockFn = std::function<std::chrono::system_clock::time_point()>;
using RandomFn = std::function<void(unsigned char* out, std::size_t n)>;

std::chrono::system_clock::time_point system_now();
// Fills with cryptographically secure random bytes (OpenSSL's per-thread generator).
void random_bytes(unsigned char* out, std::size_t n);

// Set before any other thread uses the seam; an empty function restores the real one.
void set_clock(ClockFn fn);
void set_random(RandomFn fn);

}  // namespace kx::seams
