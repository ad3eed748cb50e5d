#include "policy/greedy.h"

#include <algorithm>
#include <array>
#include <optional>

#include "game/error.h"
#include "game/pieces/piece_type.h"
#include "kernels/vectors.h"

namespace kestrix::policy {

namespace {

std::uint32_t cells_of_slot(const ActionSet& set, std::uint32_t slot) {
  return cell_count(set.orientations[slot / (ROWS * COLS)].piece_type);
}

// NEIGHBOURS.edge[c] and NEIGHBOURS.diagonal[c] are the edge and the diagonal neighbours of cell
// c: those of a placement are the union over its few cells, where the whole-set shifts would
// cost several times as much for every candidate.
struct Neighbours {
  std::array<Bitboard, NUM_CELLS> edge;
  std::array<Bitboard, NUM_CELLS> diagonal;
};

const Neighbours& neighbours() {
  static const Neighbours tables = [] {
    Neighbours t;
    for (std::uint32_t c = 0; c < NUM_CELLS; ++c) {
      const Bitboard cell = Bitboard::with_cell(c) & BOARD;
      t.edge[c] = cell.edge_neighbours();
      t.diagonal[c] = cell.diagonal_neighbours();
    }
    return t;
  }();
  return tables;
}

// What every candidate shares: the occupied cells and the neighbours of the mover's own.
struct Before {
  Bitboard all;
  Bitboard edge;
  Bitboard diagonal;
  std::int32_t corners = 0;
};

Before before_placing(const Observation& seen) {
  Before b;
  for (const Bitboard& occupied : seen.occupied) b.all |= occupied;
  b.edge = seen.occupied[0].edge_neighbours();
  b.diagonal = seen.occupied[0].diagonal_neighbours();
  b.corners = static_cast<std::int32_t>(seen.corners[0].count());
  return b;
}

// The others keep their own cells, so their corners after the placement are their corners
// without its cells. The mover's are worked out again from its cells with the placement's:
// their diagonal neighbours, less every occupied cell and their edge neighbours.
[[gnu::always_inline]] inline std::int32_t gain_of(const Observation& seen, const Before& before,
                                                   const Bitboard& cells) {
  const Neighbours& near = neighbours();
  Bitboard edge = before.edge;
  Bitboard diagonal = before.diagonal;
  for (const std::uint32_t c : cells.ones()) {
    edge |= near.edge[c];
    diagonal |= near.diagonal[c];
  }
  const Bitboard after = diagonal - (before.all | cells | edge);
  std::int32_t gain = static_cast<std::int32_t>(after.count()) - before.corners;
  for (std::size_t j = 1; j < seen.corners.size(); ++j) {
    gain += static_cast<std::int32_t>((seen.corners[j] & cells).count());
  }
  return gain;
}

// The cell counts come from the orientation alone; only placements of the largest size build
// their cells. Written once and compiled with and without the population count instruction,
// which every processor with AVX2 has: the gains spend most of their time counting.
[[gnu::always_inline]] inline std::uint16_t choose(const Observation& seen,
                                                   std::span<const std::uint16_t> legal,
                                                   const ActionSet& set) {
  std::uint32_t most = 0;
  for (const std::uint16_t slot : legal) most = std::max(most, cells_of_slot(set, slot));
  const Before before = before_placing(seen);
  std::uint16_t best = 0;
  std::int32_t best_gain = 0;
  bool found = false;
  for (const std::uint16_t slot : legal) {
    if (cells_of_slot(set, slot) != most) continue;
    const std::optional<Action> placed = set.placement(0, slot);
    if (!placed) internal_error("A listed slot is not a placement");
    const std::int32_t gain = gain_of(seen, before, placed->cells);
    if (!found || gain > best_gain) {
      best = slot;
      best_gain = gain;
      found = true;
    }
  }
  return best;
}

std::uint16_t choose_generic(const Observation& seen, std::span<const std::uint16_t> legal,
                             const ActionSet& set) {
  return choose(seen, legal, set);
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) std::uint16_t choose_popcnt(
    const Observation& seen, std::span<const std::uint16_t> legal, const ActionSet& set) {
  return choose(seen, legal, set);
}
#endif

}  // namespace

std::uint16_t greedy_choice(const Observation& seen, std::span<const std::uint16_t> legal,
                            const ActionSet& set, kernels::Vectors vectors) {
  if (legal.empty()) internal_error("A greedy choice among no placements");
#if defined(__x86_64__)
  if (vectors != kernels::Vectors::Generic) {
    kernels::require(vectors);
    return choose_popcnt(seen, legal, set);
  }
#endif
  return choose_generic(seen, legal, set);
}

}  // namespace kestrix::policy
