#include "store/ids.hpp"

#include <fmt/format.h>

#include <chrono>

#include "util/base64.hpp"
#include "util/seams.hpp"

namespace kx {

Result<std::string> check_id(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  bool ok = !id.empty() && id.size() <= 64;
  for (std::size_t i = 0; ok && i < id.size(); ++i) ok = allowed(id[i]);
  if (!ok) return fail(ErrorCode::NotFound, fmt::format("no run with id {}", id));
  return std::string(id);
}

std::string random_token(std::size_t n) {
  std::string bytes(n, '\0');
  seams::random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n);
  return base64url_encode(bytes);
}

std::int64_t now_ms() {
  using namespace std::chrono;
  auto since = seams::system_now().time_since_epoch();
  if (since <= decltype(since)::zero()) return 0;
  auto secs = duration_cast<seconds>(since);
  auto sub_ns = duration_cast<nanoseconds>(since - secs).count();
  return static_cast<std::int64_t>(secs.count()) * 1000 + sub_ns / 1'000'000;
}

}  // namespace kx
