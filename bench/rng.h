// The seeded generator of every random game in the benchmarks. It is splitmix64, chosen because
// bench/python_turns.py repeats it in a few lines, so both languages play the same games.
#pragma once

#include <cstdint>

namespace kestrix::bench {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number below n; the modulo bias is below 2^-50 for the move counts of this game.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

 private:
  std::uint64_t state_;
};

}  // namespace kestrix::bench
