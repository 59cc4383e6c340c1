#pragma once
// URL parsing and serialisation as browsers do it (the WHATWG URL Standard's basic parser, for
// absolute URLs), and the application/x-www-form-urlencoded encoding and decoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace kx {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A parsed absolute URL. Every component is held in its serialised (percent-encoded) form.
struct Url {
  std::string href;      // the whole serialisation
  std::string scheme;    // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;      // serialised host ("[::1]" for IPv6); empty when there is none or it is empty
  bool has_host = false;  // false for URLs without an authority, such as "urn:x" or "sc:/p"
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;      // serialised path ("/a/b", or the opaque text of "urn:x")
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"; present but empty for a bare "#"

  // http, https, ws, wss, ftp or file.
  bool special() const;
  // Builds the serialisation from the components (what `href` holds after parsing).
  std::string serialize() const;
};

// Parses an absolute URL; on failure gives the reason, for example "relative URL without a base".
TextResult<Url> parse_url(std::string_view input);
// The failure of a text that should have been a URL: "\"{}\" is not a URL: {}" with the text and
// the parser's reason.
std::unexpected<std::string> not_a_url(std::string_view text, std::string_view reason);

// application/x-www-form-urlencoded serialisation of bytes: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view bytes);
// name=value pairs, each side form-urlencoded, joined by "&".
std::string form_urlencoded_serialize(const FormPairs& pairs);
// Splits a query on "&" (empty pieces skipped) and each piece at its first "="; "+" becomes a
// space, percent escapes are decoded, and the bytes are read as UTF-8 with U+FFFD for errors.
FormPairs form_urlencoded_parse(std::string_view query);

// The URL as parsed and serialised, with the pairs form-urlencoded and appended to its query
// (before any fragment). The existing query is kept exactly as serialised. Failure: the parser's
// reason alone.
TextResult<std::string> url_with_pairs(std::string_view url, const FormPairs& pairs);

}  // namespace kx
