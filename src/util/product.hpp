#pragma once
// The application's identity, as messages, the user agent and the data directory name it. The
// values are the build's own (CMakeLists.txt), which names the desktop entry and the installed
// icons from the same ones, so that each is written in one place.
#include <string_view>

#if !defined(KX_VERSION) || !defined(KX_PRODUCT_NAME) || !defined(KX_APP_ID) || !defined(KX_DESCRIPTION)
#error "KX_VERSION, KX_PRODUCT_NAME, KX_APP_ID and KX_DESCRIPTION are the product's identity that the build defines"
#endif

namespace kx {

inline constexpr std::string_view kProductName = KX_PRODUCT_NAME;
inline constexpr std::string_view kProductVersion = KX_VERSION;
inline constexpr std::string_view kAppIdentifier = KX_APP_ID;
inline constexpr std::string_view kProductDescription = KX_DESCRIPTION;
// What the back channel tells servers it is: the lower-case product word and the version.
inline constexpr const char* kUserAgent = "kestrelix/" KX_VERSION;

}  // namespace kx
