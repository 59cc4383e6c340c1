#include "util/seams.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <utility>

namespace kx::seams {
namespace {
ClockFn& clock_override() {
  static ClockFn fn;
  return fn;
}
RandomFn& random_override() {
  static RandomFn fn;
  return fn;
}
}  // namespace

std::chrono::system_clock::time_point system_now() {
  if (auto& fn = clock_override()) return fn();
  return std::chrono::system_clock::now();
}

void random_bytes(unsigned char* out, std::size_t n) {
  if (n == 0) return;
  if (auto& fn = random_override()) return fn(out, n);
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    // Without randomness no id or run value can be made safely; carrying on would be worse.
    std::abort();
  }
}

void set_clock(ClockFn fn) { clock_override() = std::move(fn); }
void set_random(RandomFn fn) { random_override() = std::move(fn); }

}  // namespace kx::seams
