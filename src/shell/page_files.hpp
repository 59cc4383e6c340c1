#pragma once
// The page files that live inside the executable, as the build tool wrote them: each file
// brotli-compressed under its path (with a leading "/"), with its size once decompressed; the
// policy hashes of the script files and of each HTML file's inline scripts; and the default
// window icon as raw RGBA. The table is constant data, read from any thread.
#include <cstddef>
#include <span>
#include <string_view>

namespace kx {

struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;
  std::span<const std::string_view> inline_script_hashes;
};

struct EmbeddedPage {
  std::span<const EmbeddedFile> files;  // sorted by path
  std::span<const std::string_view> script_hashes;
  std::span<const unsigned char> window_icon_rgba;  // rows from the top, 4 bytes a pixel
  int window_icon_size = 0;                          // pixels on each side
};

// Defined in the source that the build generates from the built page.
const EmbeddedPage& embedded_page();

}  // namespace kx
