#pragma once
// Test support: a fixed clock and a counting random source, so that ids, times and run values
// come out the same on every run. Restores the real ones when it goes out of scope.
#include <chrono>
#include <cstdint>
#include <memory>

#include "util/seams.hpp"

namespace kx::test {

class FixedSeams {
 public:
  explicit FixedSeams(std::int64_t epoch_ms = 1766329200123, std::uint8_t first_byte = 0) : state_(std::make_shared<State>()) {
    state_->ms = epoch_ms;
    state_->next = first_byte;
    auto state = state_;
    seams::set_clock([state] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(state->ms));
    });
    seams::set_random([state](unsigned char* out, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) out[i] = state->next++;
    });
  }
  ~FixedSeams() {
    seams::set_clock({});
    seams::set_random({});
  }
  void advance_ms(std::int64_t ms) { state_->ms += ms; }

 private:
  struct State {
    std::int64_t ms = 0;
    std::uint8_t next = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kx::test
