#pragma once
// Errors are values. An operation that fails with a plain text returns TextResult<T>; the
// command error (model/app_error.hpp) has Result<T>. Either way a failed result is passed up
// with KX_TRY (KX_CO_TRY inside a coroutine): it evaluates an std::expected, returns its error
// from the enclosing function when it failed, and otherwise yields its value (nothing for
// expected<void>). An lvalue given to it is copied from, an rvalue moved from.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#define KX_TRY(...)                                                                        \
  ({                                                                                       \
    auto&& kx_try_result_ = (__VA_ARGS__);                                                 \
    if (!kx_try_result_)                                                                   \
      return std::unexpected(std::forward<decltype(kx_try_result_)>(kx_try_result_).error()); \
    std::forward<decltype(kx_try_result_)>(kx_try_result_).value();                        \
  })

#define KX_CO_TRY(...)                                                                        \
  ({                                                                                          \
    auto&& kx_try_result_ = (__VA_ARGS__);                                                    \
    if (!kx_try_result_)                                                                      \
      co_return std::unexpected(std::forward<decltype(kx_try_result_)>(kx_try_result_).error()); \
    std::forward<decltype(kx_try_result_)>(kx_try_result_).value();                           \
  })

namespace kx {

template <class T>
using TextResult = std::expected<T, std::string>;
using TextStatus = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace kx
