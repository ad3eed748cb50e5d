// The single-seat batch on one thread: a learner turn of each game, the learner's placement drawn
// by choose() from its listed actions and every opponent move up to its next decision, with the
// planes and the mask watched as the vector environment watches them.
#include <benchmark/benchmark.h>

#include <vector>

#include "per_item.h"
#include "vec/seat_batch.h"

namespace {

using kestrix::RewardMode;
using kestrix::bench::time_per;
using kestrix::policy::Opponent;
using kestrix::vec::BatchBuffers;
using kestrix::vec::SeatBatch;

constexpr std::size_t GAMES = 64;

void learner_turns(benchmark::State& state, Opponent opponent) {
  SeatBatch env(GAMES, RewardMode::Score, {opponent, opponent, opponent}, std::nullopt, 1, 1);
  env.watch(BatchBuffers::View::Mask);
  env.watch(BatchBuffers::View::Planes);
  std::vector<std::uint32_t> actions(GAMES);
  for (auto _ : state) {
    env.choose(Opponent::Random, actions.data());
    benchmark::DoNotOptimize(env.step(actions));
  }
  env.unwatch(BatchBuffers::View::Mask);
  env.unwatch(BatchBuffers::View::Planes);
  time_per(state, "per_learner_turn", static_cast<double>(GAMES));
}

void seat_turn_random(benchmark::State& state) { learner_turns(state, Opponent::Random); }
BENCHMARK(seat_turn_random)->Unit(benchmark::kMicrosecond);

void seat_turn_greedy(benchmark::State& state) { learner_turns(state, Opponent::Greedy); }
BENCHMARK(seat_turn_greedy)->Unit(benchmark::kMicrosecond);

}  // namespace
