/*
 * Supplies the time and random bytes, each from an installed override or else from the system
 * clock and OpenSSL, and builds tokens, ids and millisecond times on top of them.
 */
#include "util/seams.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <utility>

#include "util/base64.hpp"

namespace kx {
namespace seams {
namespace {
// A function-local static is built on first use, so an override can be set even during static
// initialisation. No lock guards it.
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

}  // namespace seams

std::string random_token(std::size_t n) {
  std::string bytes(n, '\0');
  seams::random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n);
  return base64url_encode(bytes);
}

std::string new_id() { return random_token(9); }

std::int64_t now_ms() {
  using namespace std::chrono;
  auto since = seams::system_now().time_since_epoch();
  if (since <= decltype(since)::zero()) return 0;
  // Whole seconds and the remainder are scaled apart: 1.2345 s gives 1 * 1000 + 234,500,000 /
  // 1,000,000 = 1234.
  auto secs = duration_cast<seconds>(since);
  auto sub_ns = duration_cast<nanoseconds>(since - secs).count();
  return static_cast<std::int64_t>(secs.count()) * 1000 + sub_ns / 1'000'000;
}

}  // namespace kx
