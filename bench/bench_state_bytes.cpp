// The 278-byte form, both ways.
#include <benchmark/benchmark.h>

#include "corpus.h"
#include "per_item.h"

namespace {

using kestrix::Game;
using kestrix::bench::corpus;
using kestrix::bench::Position;
using kestrix::bench::time_per;

void to_bytes(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  for (auto _ : state) {
    for (const Position& p : positions) benchmark::DoNotOptimize(p.game.to_bytes());
  }
  // One iteration covers the whole corpus, so the counter divides by its size: 2 ms over 1000
  // positions would show as 2 us each.
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(to_bytes)->Unit(benchmark::kMicrosecond);

// Reading includes the finished test that rebuilds the flags.
void from_bytes(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  for (auto _ : state) {
    // Loading the corpus ends the process if any of these bytes fail to read back, so the timed
    // path is the successful one, not an early refusal.
    for (const Position& p : positions) benchmark::DoNotOptimize(Game::from_bytes(p.bytes));
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(from_bytes)->Unit(benchmark::kMicrosecond);

}  // namespace
