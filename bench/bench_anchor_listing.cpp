// The batch's listing of legal placements and its random pick, at every vector width the
// processor has, over the corpus positions: a pick counts the placements where a listing writes
// each one, and a random step pays for one of the two on every turn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corpus.h"
#include "kernels/anchor_listing.h"
#include "kernels/random_stream.h"
#include "per_item.h"

namespace {

using kestrix::bench::corpus;
using kestrix::bench::time_per;
using kestrix::kernels::AnchorListing;
using kestrix::kernels::RandomStream;
using kestrix::kernels::Vectors;

bool skipped(benchmark::State& state, Vectors vectors) {
  if (kestrix::kernels::supported(vectors)) return false;
  state.SkipWithError("the processor lacks these vectors");
  return true;
}

void anchor_list(benchmark::State& state, Vectors vectors) {
  if (skipped(state, vectors)) return;
  const AnchorListing& listing = AnchorListing::get(vectors);
  std::vector<std::uint16_t> out(kestrix::ActionSet::NUM_ACTIONS);
  for (auto _ : state) {
    for (const auto& p : corpus()) {
      benchmark::DoNotOptimize(listing.list(p.observation, out.data()));
      benchmark::ClobberMemory();
    }
  }
  time_per(state, "per_position", static_cast<double>(corpus().size()));
}

void anchor_pick(benchmark::State& state, Vectors vectors) {
  if (skipped(state, vectors)) return;
  const AnchorListing& listing = AnchorListing::get(vectors);
  RandomStream stream(1, 2);
  for (auto _ : state) {
    for (const auto& p : corpus()) benchmark::DoNotOptimize(listing.pick(p.observation, stream));
  }
  time_per(state, "per_position", static_cast<double>(corpus().size()));
}

BENCHMARK_CAPTURE(anchor_list, generic, Vectors::Generic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anchor_list, avx2, Vectors::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anchor_list, avx512, Vectors::Avx512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anchor_pick, generic, Vectors::Generic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anchor_pick, avx2, Vectors::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anchor_pick, avx512, Vectors::Avx512)->Unit(benchmark::kMicrosecond);

}  // namespace
