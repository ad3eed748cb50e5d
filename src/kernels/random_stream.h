// The random numbers of the batch's random steps. Every game draws from a stream of its own,
// keyed by the step's seed and the game's index, so what a game draws depends neither on the
// thread that plays it nor on the other games of the batch.
#pragma once

#include <cstdint>

namespace kestrix::kernels {

// The SplitMix64 finaliser: a bijection of 64-bit values that spreads every input bit.
constexpr std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class RandomStream {
 public:
  RandomStream(std::uint64_t seed, std::uint64_t game) : state_(mix(seed ^ mix(game))) {}

  // SplitMix64.
  std::uint64_t next() {
    state_ += GOLDEN_GAMMA;
    return mix(state_);
  }

  // Uniform in 0..n-1 for n >= 1, without bias: the multiply-shift method, redrawing the few
  // values that would favour some results.
  std::uint32_t below(std::uint32_t n) {
    std::uint64_t m = (next() >> 32) * n;
    if (static_cast<std::uint32_t>(m) < n) {
      const std::uint32_t threshold = static_cast<std::uint32_t>(-n) % n;
      while (static_cast<std::uint32_t>(m) < threshold) m = (next() >> 32) * n;
    }
    return static_cast<std::uint32_t>(m >> 32);
  }

  static constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;

 private:
  std::uint64_t state_;
};

}  // namespace kestrix::kernels
