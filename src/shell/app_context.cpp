#include "shell/app_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "util/product.hpp"

namespace kx {
namespace {

constexpr std::string_view kAuthors = "grumwhistle";
constexpr std::string_view kPackageName = "kestrelix";
constexpr std::string_view kMainWindow = "main";

// Digits must fill the whole part: from_chars stops at the first other character, so "3-rc" leaves
// end short and fails, as do a sign, an empty part and a number too large for unsigned. "0" passes
// but "01" does not. The error quotes the whole version, not the part.
TextResult<unsigned> version_number(std::string_view part, std::string_view whole) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  bool leading_zero = part.size() > 1 && part[0] == '0';
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || leading_zero)
    return fail(fmt::format("\"{}\" is not a semantic version", whole));
  return value;
}

// A window pattern names labels: letters, digits, '-', '_', '/', ':' and the wildcard '*'.
bool valid_window_pattern(std::string_view p) {
  return !p.empty() && std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '/' || c == ':' || c == '*';
  });
}

// The text before the star must start the label and the text after it must end it. The length test
// keeps the two from overlapping: "ab*ba" needs four characters, so "aba" does not match.
bool pattern_matches(std::string_view pattern, std::string_view label) {
  if (pattern == "*") return true;
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == label;
  std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  return label.size() >= head.size() + tail.size() && label.starts_with(head) && label.ends_with(tail);
}

}  // namespace

std::string SemVer::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

TextResult<SemVer> parse_semver(std::string_view text) {
  std::size_t a = text.find('.');
  std::size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (b == std::string_view::npos) return fail(fmt::format("\"{}\" is not a semantic version", text));
  SemVer v;
  v.major = KX_TRY(version_number(text.substr(0, a), text));
  v.minor = KX_TRY(version_number(text.substr(a + 1, b - a - 1), text));
  v.patch = KX_TRY(version_number(text.substr(b + 1), text));
  return v;
}

// Binary search, valid only while files stays sorted by path in this same byte order. The result
// points into files, so it lasts no longer than that vector's contents; null means no such path.
const PageFile* AppContext::find_file(std::string_view path) const {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const PageFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::string AppContext::start_url() const { return fmt::format("{}/{}", kAppOrigin, window.page); }

// One matching pattern in one local-only capability is enough; with no capabilities the answer is
// false. The page's origin is not examined here.
bool AppContext::grants_commands(std::string_view window_label) const {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    return c.local_only && std::any_of(c.windows.begin(), c.windows.end(),
                                       [&](const std::string& p) { return pattern_matches(p, window_label); });
  });
}

// base-uri, form-action and frame-ancestors do not fall back to default-src, so each has to be
// named. Inline styles are allowed, whereas an inline script runs only if its hash is added to
// script-src.
ContentPolicy base_policy() {
  return {
      {"base-uri", {"'none'"}},
      // The bridge is a script message handler and needs no connection; our origin is named so
      // that nothing else can be reached.
      {"connect-src", {std::string(kAppOrigin)}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"img-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
}

TextResult<AppContext> app_context_for(const EmbeddedPage& page) {
  AppContext c;
  c.package = PackageInfo{std::string(kProductName), KX_TRY(parse_semver(kProductVersion)),
                          std::string(kAppIdentifier), std::string(kAuthors), std::string(kProductDescription),
                          std::string(kPackageName)};
  c.window = WindowConfig{std::string(kMainWindow), "index.html", 1180, 800};
  c.policy = base_policy();
  c.capabilities = {Capability{"default", {std::string(kMainWindow)}, true}};
  for (const Capability& cap : c.capabilities)
    for (const std::string& w : cap.windows)
      if (!valid_window_pattern(w))
        return fail(fmt::format("the window \"{}\" of the capability \"{}\" is not a valid name pattern", w,
                                cap.identifier));
  for (const EmbeddedFile& f : page.files) {
    PageFile pf{std::string(f.path), f.brotli, f.size, {}};
    for (std::string_view h : f.inline_script_hashes) pf.inline_script_hashes.emplace_back(h);
    c.files.push_back(std::move(pf));
  }
  std::sort(c.files.begin(), c.files.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  for (std::string_view h : page.script_hashes) c.script_hashes.emplace_back(h);
  c.window_icon_rgba = page.window_icon_rgba;
  c.window_icon_size = page.window_icon_size;
  return c;
}

TextResult<AppContext> build_app_context() { return app_context_for(embedded_page()); }

}  // namespace kx
