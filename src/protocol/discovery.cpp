#include "protocol/discovery.hpp"

namespace kx {

Endpoints endpoints_from_discovered(const Discovered& discovered) {
  auto get = [&](const char* key) {
    auto it = discovered.find(key);
    return it == discovered.end() ? std::string() : it->second;
  };
  return Endpoints{get("issuer"),   get("authorization_endpoint"), get("token_endpoint"),
                   get("userinfo_endpoint"), get("jwks_uri"),      get("end_session_endpoint")};
}

}  // namespace kx
