// Counters that turn a benchmark's time per iteration into a time per item of work.
#pragma once

#include <benchmark/benchmark.h>

namespace kestrix::bench {

// Adds the counter `name`: seconds per item, when each iteration handles `items` items.
inline void time_per(benchmark::State& state, const char* name, double items) {
  state.counters[name] = benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace kestrix::bench
