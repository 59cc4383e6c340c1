#pragma once
// Building the application context on a thread of its own with an 8 MiB stack, while start-up
// waits for it. An internal fault that escapes the build, or a thread that cannot be started,
// ends the program with status 101 after one line on the error stream.
#include <cstddef>
#include <cstdio>
#include <expected>
#include <functional>

#include "shell/app_context.hpp"

namespace kx {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr int kInternalFaultStatus = 101;

using ContextBuilder = std::function<TextResult<AppContext>()>;

// The context, or the exit status once the reason has been written to err.
std::expected<AppContext, int> build_context_on_thread(const ContextBuilder& build, std::FILE* err = stderr);

}  // namespace kx
