#pragma once
// Test support: taking tokens apart and making the forged ones a verifier must refuse.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/base64.hpp"

namespace kx::test {

// A compact JWT whose "signature" is an HMAC keyed with whatever bytes a forger has at hand.
inline std::string hmac_token(std::string_view header_text, std::string_view claims_text, std::string_view secret,
                              const EVP_MD* md) {
  std::string input = base64url_encode(header_text) + "." + base64url_encode(claims_text);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &length);
  return input + "." + base64url_encode(std::string(reinterpret_cast<char*>(mac), length));
}

// The dot-separated segments of a token, as they stand.
inline std::vector<std::string> jwt_segments(const std::string& token) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto dot = token.find('.'); dot != std::string::npos; dot = token.find('.', start)) {
    out.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  out.push_back(token.substr(start));
  return out;
}

}  // namespace kx::test
