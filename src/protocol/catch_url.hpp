#pragma once
// The catch rule: which URL counts as the provider's redirect back to the client. The browser step
// answers the requests it matches with its capture page instead of letting them reach the network,
// and the recorder marks the same requests as caught. Pure functions; they never fail.
#include <string>
#include <string_view>

namespace kx {

// True when url begins with catch_url (byte for byte) and is exactly it, or goes on with "#" or
// with the query separator ("&" when catch_url has a "?", "?" otherwise). An empty catch_url
// matches nothing; a redirect URI of /cb does not catch /cb2 or /cb/x.
bool matches_catch_url(std::string_view url, std::string_view catch_url);

// The catch URL for a redirect URI as typed. Browsers report the URLs they request in the URL
// Standard's serialised form (lower-case scheme and host, no default port, "/" for an empty path),
// so the prefix to catch is the URI as the URL parser serialises it; a text that does not parse is
// used as typed.
std::string catch_url_for(std::string_view redirect_uri);

}  // namespace kx
