// Build tool: turns the built page (a folder of files) and the 32 x 32 window icon into one C++
// source that the shell links. Each file is stored brotli-compressed under its path with a
// leading "/"; every script file gets its policy hash ("'sha256-" + base64 of the SHA-256 of its
// bytes + "'"), and every HTML file the hashes of its own inline scripts. The icon is decoded to
// raw RGBA, rows from the top.
//
//   kx_embed_page --root DIR --icon PNG --out FILE.cpp
//
// It runs on the build machine only; nothing here is part of the program.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& text) {
  std::cerr << "kx_embed_page: " << text << "\n";
  std::exit(1);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr)) die("SHA-256 failed");
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(n));
  b64.resize(static_cast<std::size_t>(len));
  return "'sha256-" + b64 + "'";
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The bodies of the inline scripts of an HTML text: every <script> element without a src
// attribute. Enough for pages that a bundler writes; this page has none.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> found;
  const std::string low = lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string_view tag(low.data() + at, tag_end - at);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string_view::npos || tag.find(" src ") != std::string_view::npos ||
                   tag.find("\tsrc=") != std::string_view::npos || tag.find("\nsrc=") != std::string_view::npos;
    if (!has_src) found.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return found;
}

// Decodes a PNG to 8-bit RGBA, rows from the top.
std::string decode_png_rgba(const fs::path& path, unsigned& width, unsigned& height) {
  std::string bytes = read_all(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    die(path.string() + " is not a PNG: " + image.message);
  image.format = PNG_FORMAT_RGBA;
  std::string rgba(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    die("cannot decode " + path.string() + ": " + image.message);
  width = image.width;
  height = image.height;
  return rgba;
}

void write_bytes(std::ostream& out, const std::string& name, std::string_view bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out << buf;
  }
  // A zero-length array is not C++; an empty file still gets one byte that nobody reads.
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, icon, out_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--root") root = argv[i + 1];
    else if (flag == "--icon") icon = argv[i + 1];
    else if (flag == "--out") out_path = argv[i + 1];
    else die("unknown flag " + std::string(flag));
  }
  if (root.empty() || icon.empty() || out_path.empty()) die("usage: --root DIR --icon PNG --out FILE.cpp");
  if (!fs::is_regular_file(root / "index.html")) die((root / "index.html").string() + " does not exist");

  struct File {
    std::string path;  // with its leading "/"
    std::string compressed;
    std::size_t size = 0;
    std::vector<std::string> inline_hashes;
  };
  std::vector<File> files;
  std::vector<std::string> script_hashes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), root).generic_string();
    std::string bytes = read_all(entry.path());
    File f{"/" + rel, brotli(bytes), bytes.size(), {}};
    if (ends_with(rel, ".html"))
      for (const std::string& script : inline_scripts(bytes)) f.inline_hashes.push_back(script_hash(script));
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  for (const File& f : files) {
    if (ends_with(f.path, ".js") || ends_with(f.path, ".mjs")) {
      std::string bytes = read_all(root / f.path.substr(1));
      script_hashes.push_back(script_hash(bytes));
    }
  }

  unsigned width = 0, height = 0;
  std::string rgba = decode_png_rgba(icon, width, height);
  if (width != 32 || height != 32) die(icon.string() + " is not 32 x 32 pixels");

  std::ostringstream out;
  out << "// Generated by kx_embed_page from the built page; do not edit.\n"
         "#include \"shell/page_files.hpp\"\n\n"
         "namespace kx {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) write_bytes(out, "file" + std::to_string(i), files[i].compressed);
  write_bytes(out, "icon_rgba", rgba);
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "const std::string_view inline_hashes" << i << "[] = {";
    for (const auto& h : files[i].inline_hashes) out << cpp_string(h) << ", ";
    out << "\"\"};\n";
  }
  out << "const std::string_view script_hashes[] = {";
  for (const auto& h : script_hashes) out << cpp_string(h) << ", ";
  out << "\"\"};\n";
  out << "const EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  {" << cpp_string(files[i].path) << ", {file" << i << ", " << files[i].compressed.size() << "}, "
        << files[i].size << ", {inline_hashes" << i << ", " << files[i].inline_hashes.size() << "}},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const EmbeddedPage& embedded_page() {\n"
         "  static const EmbeddedPage page{{files, "
      << files.size() << "}, {script_hashes, " << script_hashes.size() << "}, {icon_rgba, " << rgba.size() << "}, "
      << width << "};\n"
         "  return page;\n}\n\n}  // namespace kx\n";

  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) die("cannot write " + out_path.string());
  return 0;
}
