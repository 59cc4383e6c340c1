/*
 * Reads the colour scheme from the environment by exact match, so "Dark" or an unset variable
 * gives system.
 */
#include "shell/seams.hpp"

#include <cstdlib>

namespace kx {

ColorScheme color_scheme_setting() {
  const char* value = std::getenv("KESTRELIX_COLOR_SCHEME");
  std::string_view scheme = value ? value : "";
  if (scheme == "light") return ColorScheme::light;
  if (scheme == "dark") return ColorScheme::dark;
  return ColorScheme::system;
}

}  // namespace kx
