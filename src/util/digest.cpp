#include "util/digest.hpp"

#include <openssl/evp.h>

namespace kx {
namespace {

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest fails only when the library cannot allocate; an empty result makes that visible.
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }
std::string sha384(std::string_view bytes) { return digest(EVP_sha384(), bytes); }
std::string sha512(std::string_view bytes) { return digest(EVP_sha512(), bytes); }

}  // namespace kx
