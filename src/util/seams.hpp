#pragma once
// The clock and the random source, replaceable by tests so that ids, times and run values
// in golden files are fixed (production code never sets them), and the two values the program
// draws from them: the time in milliseconds, random tokens and the ids made of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kx {

namespace seams {

using ClockFn = std::function<std::chrono::system_clock::time_point()>;
using RandomFn = std::function<void(unsigned char* out, std::size_t n)>;

std::chrono::system_clock::time_point system_now();
// Fills with cryptographically secure random bytes (OpenSSL's per-thread generator).
void random_bytes(unsigned char* out, std::size_t n);

// Set before any other thread uses the seam; an empty function restores the real one.
void set_clock(ClockFn fn);
void set_random(RandomFn fn);

}  // namespace seams

// n fresh random bytes as base64url without '=' (9 bytes give a 12-character id).
std::string random_token(std::size_t n);
// A fresh id of a project, setup, run or shared parameter: a random token of 9 bytes, 12
// characters.
std::string new_id();

// Milliseconds since 1970-01-01 00:00:00 UTC, truncated; 0 when the clock is before 1970.
std::int64_t now_ms();

}  // namespace kx
