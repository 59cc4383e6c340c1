/*
 * Checks ids before they become part of a path: one that passes holds no separator or dot, and one
 * that fails gets the same error as an unknown run.
 */
#include "store/ids.hpp"

#include <fmt/format.h>

namespace kx {

Result<std::string> check_id(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  bool ok = !id.empty() && id.size() <= 64;
  for (std::size_t i = 0; ok && i < id.size(); ++i) ok = allowed(id[i]);
  if (!ok) return no_run(id);
  return std::string(id);
}

std::unexpected<AppError> no_run(std::string_view id) {
  return fail(ErrorCode::NotFound, fmt::format("no run with id {}", id));
}

}  // namespace kx
