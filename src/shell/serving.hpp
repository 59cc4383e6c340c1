#pragma once
// Serving one request for a page file of our origin, from the embedded files only (never from
// disk). Each request decompresses its file afresh and nothing is cached, so requests may be
// served on any thread at once. No GTK here: the shell hands the answer to the web view.
//
// The rules: the URL is cut at its first "?" or "#" and loses its origin; one trailing "/" is
// dropped and percent-escapes are decoded (bytes that are not UTF-8 become U+FFFD); an empty
// path means index.html, otherwise the leading "/" goes. The file is looked up under that path,
// then the path + ".html", then the path + "/index.html", then index.html itself. HTML answers
// carry the content-security policy; every answer names our origin in
// Access-Control-Allow-Origin. Only when even index.html is missing is the answer a 500.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"

namespace kx {

inline constexpr std::string_view kPolicyHeader = "Content-Security-Policy";
inline constexpr std::string_view kAllowOriginHeader = "Access-Control-Allow-Origin";

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool operator==(const PageAnswer&) const = default;
};

// Steps 1 to 3: the path to look up, without its leading "/" (empty for the document itself).
std::string page_request_path(std::string_view url);

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view path);

// The policy header of an HTML file: the base policy with the hashes of every script file, then
// those of the file's own inline scripts, appended to script-src.
std::string policy_header_for(const AppContext& context, const PageFile& html);

PageAnswer serve_page_file(const AppContext& context, std::string_view url);

// The file's bytes, decompressed; none when the stored bytes do not decompress to its size.
TextResult<std::string> decompress_page_file(const PageFile& file);

}  // namespace kx
