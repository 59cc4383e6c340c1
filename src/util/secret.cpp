/*
 * Keeps secret bytes in one heap block that is zeroed before it is freed. The destructor and move
 * assignment both do this through wipe(), and copy assignment ends in a move.
 */
#include "util/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

namespace kx {

void cleanse(void* data, std::size_t size) {
  // A compiler may drop a plain memset on memory about to be freed; OPENSSL_cleanse is made to
  // survive that.
  if (data && size) OPENSSL_cleanse(data, size);
}

Secret::Secret(std::string_view text) {
  if (text.empty()) return;
  data_ = new char[text.size()];
  capacity_ = size_ = text.size();
  std::memcpy(data_, text.data(), text.size());
}

Secret::Secret(const Secret& other) : Secret(other.view()) {}

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    // The copy is made first, so if its allocation throws, the old secret is still intact.
    Secret copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
  if (data_) {
    cleanse(data_, capacity_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace kx
