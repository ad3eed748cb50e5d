// What the binding's observe() asks of the engine: the observation, the listing, the mask.
#include <benchmark/benchmark.h>

#include <array>

#include "corpus.h"
#include "per_item.h"

namespace {

using kestrix::ActionSet;
using kestrix::bench::corpus;
using kestrix::bench::Position;
using kestrix::bench::time_per;

void observe(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  for (auto _ : state) {
    // Nothing else reads the result, so DoNotOptimize keeps the compiler from dropping the call.
    for (const Position& p : positions) benchmark::DoNotOptimize(p.game.observe(p.mover));
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(observe)->Unit(benchmark::kMicrosecond);

void grid_mask(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  // One buffer serves every position, so its allocation and zero fill stay outside the timed loop.
  std::vector<std::uint8_t> mask(ActionSet::GRID_SIZE);
  for (auto _ : state) {
    for (const Position& p : positions) {
      // The listing was prepared when the corpus loaded, so only the writing of the mask is timed.
      p.game.action_set().grid_mask(p.moves, mask.data());
      benchmark::DoNotOptimize(mask.data());
      // DoNotOptimize lets the buffer's address escape; the barrier then makes the compiler assume
      // the bytes are read, so one position's writes are not dropped because the next overwrites
      // them.
      benchmark::ClobberMemory();
    }
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(grid_mask)->Unit(benchmark::kMicrosecond);

// The three together, as one Python observe() runs them.
void observe_listing_mask(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  std::vector<std::uint16_t> moves;
  std::vector<std::uint8_t> mask(ActionSet::GRID_SIZE);
  for (auto _ : state) {
    for (const Position& p : positions) {
      const kestrix::Observation obs = p.game.observe(p.mover);
      benchmark::DoNotOptimize(obs);
      // Each stage takes the fresh result of the one before, obs and then moves, not the copies
      // kept in the corpus.
      p.game.observed_moves(obs, moves);
      p.game.action_set().grid_mask(moves, mask.data());
      benchmark::DoNotOptimize(mask.data());
      benchmark::ClobberMemory();
    }
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(observe_listing_mask)->Unit(benchmark::kMicrosecond);

}  // namespace
