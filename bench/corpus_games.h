// The games the corpus is taken from. python/kestrix_rl/bench.py plays the same ones: the same
// seeds, the same generator, the same choice rule.
#pragma once

#include <cstdint>

namespace kestrix::bench {

inline constexpr std::uint64_t CORPUS_SEEDS = 20;  // seeds 0 .. 19

}  // namespace kestrix::bench
