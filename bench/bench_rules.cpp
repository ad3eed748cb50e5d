// The per-move rules: the placement masks, the finished test, and one legal step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "corpus.h"
#include "per_item.h"

namespace {

using kestrix::Game;
using kestrix::bench::corpus;
using kestrix::bench::Position;
using kestrix::bench::time_per;

void placement_masks(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  for (auto _ : state) {
    for (const Position& p : positions) benchmark::DoNotOptimize(p.game.placement_masks(p.mover));
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(placement_masks)->Unit(benchmark::kMicrosecond);

// The flags of a position reached by play are exact, so running the test again leaves every
// game as it was and the same games serve every iteration.
void update_done(benchmark::State& state) {
  std::vector<Game> games;
  for (const Position& p : corpus()) games.push_back(p.game);
  for (auto _ : state) {
    for (Game& g : games) {
      g.update_done();
      benchmark::DoNotOptimize(g);
    }
  }
  time_per(state, "per_position", static_cast<double>(games.size()));
}
BENCHMARK(update_done)->Unit(benchmark::kMicrosecond);

// Each step plays on a fresh copy of its position; the copy is part of the time.
void step(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  for (const Position& p : positions) {
    Game g = p.game;
    if (g.step(p.step_slot)) {
      std::fprintf(stderr, "a listed placement was refused\n");
      std::exit(1);
    }
  }
  for (auto _ : state) {
    for (const Position& p : positions) {
      Game g = p.game;
      benchmark::DoNotOptimize(g.step(p.step_slot));
      benchmark::DoNotOptimize(g);
    }
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
}
BENCHMARK(step)->Unit(benchmark::kMicrosecond);

}  // namespace
