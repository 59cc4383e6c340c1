#pragma once
// Test support: a value read as the one JSON argument of a call, through the router's own
// argument reader (commands/arguments.hpp), so that the model's readers are tried under the
// rules they meet in a call.
#include <string>
#include <string_view>

#include "commands/arguments.hpp"
#include "util/result.hpp"

namespace kx::test {

// The value, or the reader's complaint without the router's naming of the command and the key
// before it (which the router's own tests check).
template <class T>
TextResult<T> read_argument(std::string_view text) {
  constexpr std::string_view command = "read_argument";
  constexpr std::string_view key = "value";
  const std::string args = R"({"value":)" + std::string(text) + "}";
  auto read = CommandArgs::parse(command, args).read<T>(key);
  if (read) return read;
  const std::string named = argument_error(command, key, "");
  if (!read.error().starts_with(named)) return read;
  return fail(read.error().substr(named.size()));
}

}  // namespace kx::test
