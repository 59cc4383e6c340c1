#pragma once
// A text that must never outlive its use: its bytes are overwritten with zeros whenever it is
// released or replaced. It has no small-buffer optimisation (the bytes are always on the heap),
// a move leaves nothing behind, and no JSON writer accepts it.
#include <cstddef>
#include <string_view>

namespace kx {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  Secret(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Zeroes and frees the bytes; the secret is empty afterwards.
  void wipe();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites a buffer that held secret bytes (an argument text, a request body).
void cleanse(void* data, std::size_t size);
template <class S>
void cleanse_string(S& s) {
  // The whole capacity, not only the size: a shorter earlier value may linger beyond it.
  s.resize(s.capacity());
  cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace kx
