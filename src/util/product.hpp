#pragma once
// The application's identity, as messages, the user agent and the data directory name it.
#include <string_view>

namespace kx {

inline constexpr std::string_view kProductName = "Kestrelix";
inline constexpr std::string_view kProductVersion = "0.1.0";
inline constexpr std::string_view kAppIdentifier = "dev.grumwhistle.kestrelix";

}  // namespace kx
