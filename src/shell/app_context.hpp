#pragma once
// The application context: the fixed data that the desktop shell reads once at start-up. The
// package identity, the one window "main", the page's content-security policy, the page
// permissions, the default window icon and the page files inside the executable. It is built
// once (on a thread of its own, see context_thread.hpp), never changes afterwards, and is then
// read from any thread: the page files are served for several requests at once.
//
// No GTK here: the serving rules and the policy are tested without a window.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_files.hpp"
#include "util/result.hpp"

namespace kx {

// The application's own origin: a URI scheme of ours, registered as secure and CORS-enabled,
// whose only host serves the embedded files.
inline constexpr std::string_view kAppScheme = "kestrelix";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "kestrelix://localhost";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};
// "MAJOR.MINOR.PATCH" with no leading zeros; a pre-release or build suffix is refused, since the
// identity has none.
TextResult<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string product_name;  // "Kestrelix"
  SemVer version;
  std::string identifier;  // "dev.grumwhistle.kestrelix"
  std::string authors;
  std::string description;
  std::string package_name;  // the lower-case product word
};

// Window "main". Every setting not here is the shell's default: the system places the window,
// any size is allowed, it is decorated, resizable, maximizable, minimizable and closable, and
// it starts visible, focused, not maximized.
struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html" of the embedded files
  int width = 0;      // logical pixels of the inner size
  int height = 0;
};

// Directive name -> its sources. The header's directive order carries no meaning.
using ContentPolicy = std::map<std::string, std::vector<std::string>, std::less<>>;

// Who may call the application's commands: pages of our own origin in the windows named. The
// shell offers the page no command of its own, so a capability grants nothing beyond that.
struct Capability {
  std::string identifier;            // "default"
  std::vector<std::string> windows;  // window labels, or "*" patterns
  bool local_only = true;            // no remote URL gets it
};

// One page file as the context holds it: its compressed bytes stay where the build put them.
struct PageFile {
  std::string path;  // with its leading "/"
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decompressed
  std::vector<std::string> inline_script_hashes;
};

struct AppContext {
  PackageInfo package;
  WindowConfig window;
  ContentPolicy policy;
  std::vector<Capability> capabilities;
  std::vector<PageFile> files;  // sorted by path
  std::vector<std::string> script_hashes;
  std::span<const unsigned char> window_icon_rgba;
  int window_icon_size = 0;

  const PageFile* find_file(std::string_view path) const;
  // The URL that window "main" opens.
  std::string start_url() const;
  // Whether pages of our origin in the window with this label may call the application's commands.
  bool grants_commands(std::string_view window_label) const;
};

// The policy map before any hashes are added.
ContentPolicy base_policy();

// The context of this build, over the embedded page. Fails (a fatal error at start-up) only
// when a fixed value does not parse.
TextResult<AppContext> build_app_context();
// The same over any page table: the tests' own pages.
TextResult<AppContext> app_context_for(const EmbeddedPage& page);

}  // namespace kx
