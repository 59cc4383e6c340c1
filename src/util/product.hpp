#pragma once
// The application's identity, as messages, the user agent and the data directory name it. The
// version is the build's own (CMake's project version), so that it is written in one place.
#include <string_view>

#ifndef KX_VERSION
#error "KX_VERSION is the project version that the build defines"
#endif

namespace kx {

inline constexpr std::string_view kProductName = "Kestrelix";
inline constexpr std::string_view kProductVersion = KX_VERSION;
inline constexpr std::string_view kAppIdentifier = "dev.grumwhistle.kestrelix";
// What the back channel tells servers it is: the lower-case product word and the version.
inline constexpr const char* kUserAgent = "kestrelix/" KX_VERSION;

}  // namespace kx
