// The legal-move listing and its floor: the bare intersection tests over exactly the candidates
// the listing walks, with the candidates and the working blocked sets prepared beforehand.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "corpus.h"
#include "per_item.h"

namespace {

using kestrix::Bitboard;
using kestrix::bench::corpus;
using kestrix::bench::Position;
using kestrix::bench::time_per;

// The candidates met at one corner cell, tested against the working set of that moment; they
// run up to `end` in the flat candidate list.
struct Segment {
  Bitboard working;
  std::size_t end = 0;
};

struct Candidates {
  std::vector<Segment> segments;
  std::vector<std::uint16_t> actions;
};

// The walk of observed_moves, recording what it tests instead of testing it.
Candidates collect(const std::vector<Position>& positions) {
  Candidates c;
  for (const Position& p : positions) {
    const kestrix::ActionSet& set = p.game.action_set();
    Bitboard working = p.observation.blocked[0];
    const std::uint32_t pieces = p.observation.pieces[0] & kestrix::ALL_PIECES_MASK;
    for (std::uint32_t cell : p.observation.corners[0].ones()) {
      for (std::uint32_t rest = pieces; rest != 0; rest &= rest - 1) {
        const auto piece = static_cast<std::uint32_t>(std::countr_zero(rest));
        for (std::uint16_t n : set.covering(cell, piece)) c.actions.push_back(n);
      }
      c.segments.push_back({working, c.actions.size()});
      working |= Bitboard::with_cell(cell);
    }
  }
  return c;
}

std::size_t count_legal(const Candidates& c, const kestrix::Action* actions) {
  std::size_t legal = 0;
  std::size_t i = 0;
  for (const Segment& s : c.segments) {
    for (; i < s.end; ++i) legal += !actions[c.actions[i]].cells.intersects(s.working);
  }
  return legal;
}

std::size_t listed_moves() {
  std::size_t listed = 0;
  for (const Position& p : corpus()) listed += p.moves.size();
  return listed;
}

const Candidates& candidates() {
  static const Candidates c = [] {
    Candidates found = collect(corpus());
    if (count_legal(found, kestrix::ActionSet::get().actions.data()) != listed_moves()) {
      std::fprintf(stderr, "the floor's candidates do not give the listing's moves\n");
      std::exit(1);
    }
    return found;
  }();
  return c;
}

void observed_moves(benchmark::State& state) {
  const std::vector<Position>& positions = corpus();
  std::vector<std::uint16_t> moves;
  for (auto _ : state) {
    for (const Position& p : positions) {
      p.game.observed_moves(p.observation, moves);
      benchmark::DoNotOptimize(moves.data());
      benchmark::ClobberMemory();
    }
  }
  time_per(state, "per_position", static_cast<double>(positions.size()));
  time_per(state, "per_candidate", static_cast<double>(candidates().actions.size()));
  state.counters["candidates"] = static_cast<double>(candidates().actions.size());
  state.counters["listed"] = static_cast<double>(listed_moves());
}
BENCHMARK(observed_moves)->Unit(benchmark::kMicrosecond);

void intersection_floor(benchmark::State& state) {
  const Candidates& c = candidates();
  const kestrix::Action* actions = kestrix::ActionSet::get().actions.data();
  for (auto _ : state) benchmark::DoNotOptimize(count_legal(c, actions));
  time_per(state, "per_position", static_cast<double>(corpus().size()));
  time_per(state, "per_candidate", static_cast<double>(c.actions.size()));
  state.counters["candidates"] = static_cast<double>(c.actions.size());
}
BENCHMARK(intersection_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
