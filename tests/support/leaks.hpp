#pragma once
// Test support: whether a text shows a secret anywhere: as it is, form-encoded, percent-encoded,
// escaped as in a JSON string (once, or twice as a JSON body kept in a JSON file), or hidden inside
// a base64 or base64url run.
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/url.hpp"
#include "util/base64.hpp"

namespace kx::test {

// The secret percent-encoded as a URL's query carries it (a space as %20).
inline std::string percent_encoded(const std::string& secret) {
  std::string out;
  for (unsigned char c : secret) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline bool holds_secret(const std::string& blob, const std::string& secret, int depth = 0) {
  if (blob.find(secret) != std::string::npos) return true;
  std::string json = nlohmann::json(secret).dump();
  std::string escaped = json.substr(1, json.size() - 2);
  // A JSON body kept as a string of a JSON file is escaped twice.
  std::string twice = nlohmann::json(escaped).dump();
  for (const std::string& encoded :
       {form_urlencode(secret), percent_encoded(secret), escaped, twice.substr(1, twice.size() - 2)})
    if (encoded != secret && blob.find(encoded) != std::string::npos) return true;
  if (depth > 1) return false;
  auto try_decode = [&](const std::string& run) {
    for (auto decoded : {base64_decode(run), base64url_decode(run)})
      if (decoded && holds_secret(*decoded, secret, depth + 1)) return true;
    // Padded forms of unpadded runs.
    std::string padded = run;
    while (padded.size() % 4) padded += '=';
    if (auto d = base64_decode(padded); d && holds_secret(*d, secret, depth + 1)) return true;
    return false;
  };
  std::string run;
  auto is_b64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' || c == '_' || c == '='; };
  for (char c : blob + " ") {
    if (is_b64(c)) {
      run += c;
      continue;
    }
    if (run.size() >= 8 && try_decode(run)) return true;
    run.clear();
  }
  return false;
}

}  // namespace kx::test
