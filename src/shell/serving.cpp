/*
 * Turns a page URL into a complete answer: a lookup path, a file embedded in the program, its
 * decompressed bytes and the headers. serve_page_file drives the other functions, and a failed
 * lookup or decompression becomes an answer with status 500 rather than an error for the caller.
 * The functions only read the context and keep no state between calls.
 */
#include "shell/serving.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include "util/unicode.hpp"

namespace kx {
namespace {

constexpr std::string_view kIndex = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: in "a%4" i is 1 and 3 < 3 fails, so the "%" is
    // copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits, while the loop's own step skips the "%". The output is not scanned
        // again, so "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

}  // namespace

std::string page_request_path(std::string_view url) {
  // Without the origin: what follows the authority.
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    std::size_t rest = url.find_first_of("/?#", scheme + 3);
    url = rest == std::string_view::npos ? std::string_view() : url.substr(rest);
  }
  url = url.substr(0, url.find_first_of("?#"));
  if (url.ends_with('/')) url.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(url));
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},     {".json", "application/json"}, {".woff2", "font/woff2"},
      {".txt", "text/plain"},       {".map", "application/json"},
  };
  for (const Type& t : kTypes)
    if (ends_with(path, t.extension)) return t.type;
  return "application/octet-stream";
}

std::string policy_header_for(const AppContext& context, const PageFile& html) {
  // A copy, since the hashes added below hold for this file only and the context serves other
  // requests too.
  ContentPolicy policy = context.policy;
  std::vector<std::string>& scripts = policy["script-src"];
  scripts.insert(scripts.end(), context.script_hashes.begin(), context.script_hashes.end());
  scripts.insert(scripts.end(), html.inline_script_hashes.begin(), html.inline_script_hashes.end());
  std::string out;
  for (const auto& [directive, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += join(sources);
  }
  return out;
}

TextResult<std::string> decompress_page_file(const PageFile& file) {
  std::string out(file.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out, so a file
  // that ends short of its recorded size fails as well.
  std::size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                                  reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return fail(fmt::format("the embedded {} does not decompress", file.path));
  return out;
}

PageAnswer serve_page_file(const AppContext& context, std::string_view url) {
  std::string path = page_request_path(url);
  if (path.empty()) path = kIndex;
  const PageFile* file = nullptr;
  // For "docs" this tries "/docs", "/docs.html" and "/docs/index.html"; the first hit wins.
  for (std::string_view suffix : {"", ".html", "/index.html"})
    if ((file = context.find_file(fmt::format("/{}{}", path, suffix)))) break;
  if (!file) file = context.find_file(fmt::format("/{}", kIndex));

  PageAnswer answer;
  answer.headers.emplace_back(kAllowOriginHeader, kAppOrigin);
  auto bytes = file ? decompress_page_file(*file) : fail(fmt::format("asset not found: {}", path));
  if (!bytes) {
    answer.status = 500;
    answer.content_type = "text/plain";
    answer.body = std::move(bytes.error());
    return answer;
  }
  // The type follows the file found, not the path asked for: "docs" answered by "/docs.html" is
  // text/html.
  answer.content_type = content_type_for(file->path);
  if (ends_with(file->path, ".html")) answer.headers.emplace_back(kPolicyHeader, policy_header_for(context, *file));
  answer.body = std::move(*bytes);
  return answer;
}

}  // namespace kx
