// Whole games in C++, and the allocation the binding makes for each observation.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "corpus_games.h"
#include "per_item.h"
#include "random_game.h"

namespace {

using kestrix::bench::CORPUS_SEEDS;

// Each iteration plays the games of every corpus seed, so the mix of games never varies.
void random_game(benchmark::State& state) {
  std::vector<std::uint16_t> moves;
  for (auto _ : state) {
    for (std::uint64_t seed = 0; seed < CORPUS_SEEDS; ++seed) {
      benchmark::DoNotOptimize(kestrix::bench::play_random_game(seed, moves));
    }
  }
  state.counters["games_per_second"] = benchmark::Counter(
      static_cast<double>(CORPUS_SEEDS), benchmark::Counter::kIsIterationInvariantRate);
  kestrix::bench::time_per(state, "per_game", static_cast<double>(CORPUS_SEEDS));
}
BENCHMARK(random_game)->Unit(benchmark::kMillisecond);

// The byte arrays of one Python observation: three planes, the pieces, the flags, the mask.
constexpr std::size_t OBSERVATION_BYTES = 3 * 1600 + 84 + 4 + 36400;
static_assert(OBSERVATION_BYTES == 41288);

void allocate_observation(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(OBSERVATION_BYTES);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}
BENCHMARK(allocate_observation);

}  // namespace
