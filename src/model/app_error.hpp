#pragma once
// The one error of every command: a code for programs and a message for the user.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "model/enums.hpp"
#include "util/result.hpp"

namespace kx {

enum class ErrorCode { NotFound, InvalidInput, NotLive, BrowserUnavailable, Refused, Failed };
KX_WIRE_ENUM(ErrorCode, "not_found", "invalid_input", "not_live", "browser_unavailable", "refused", "failed");

// The member's own name, for the debug form: "NotFound".
std::string_view debug_name(ErrorCode code);

struct AppError {
  ErrorCode code;
  std::string message;

  AppError(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}

  // The text shown to the user: the message alone.
  const std::string& display() const { return message; }
  // AppError { code: NotFound, message: "..." }
  std::string debug() const;
  // {"code":"not_found","message":"..."}
  std::string to_json() const;

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(ErrorCode code, std::string message) {
  return std::unexpected(AppError(code, std::move(message)));
}

}  // namespace kx
