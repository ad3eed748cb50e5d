// The catalogue build that the first game of a process pays for.
#include <benchmark/benchmark.h>

#include "game/actions/action_set.h"

namespace {

void catalogue_build(benchmark::State& state) {
  for (auto _ : state) {
    const kestrix::ActionSet set = kestrix::ActionSet::build();
    benchmark::DoNotOptimize(set.cover_actions.data());
  }
}
BENCHMARK(catalogue_build)->Unit(benchmark::kMillisecond);

}  // namespace
