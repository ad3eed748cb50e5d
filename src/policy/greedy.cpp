#include "policy/greedy.h"

#include <algorithm>
#include <optional>

#include "game/error.h"
#include "game/pieces/piece_type.h"

namespace kestrix::policy {

namespace {

std::uint32_t cells_of_slot(const ActionSet& set, std::uint32_t slot) {
  return cell_count(set.orientations[slot / (ROWS * COLS)].piece_type);
}

}  // namespace

// The others keep their own cells, so their corners after the placement are their corners
// without its cells. The mover's are worked out again from its cells with the placement's:
// its diagonal neighbours, less every occupied cell and the edge neighbours of its own.
std::int32_t corner_gain(const Observation& seen, const Bitboard& cells) {
  Bitboard all = cells;
  for (const Bitboard& occupied : seen.occupied) all |= occupied;
  const Bitboard own = seen.occupied[0] | cells;
  const Bitboard after = own.diagonal_neighbours() - (all | own.edge_neighbours());
  std::int32_t gain = static_cast<std::int32_t>(after.count()) -
                      static_cast<std::int32_t>(seen.corners[0].count());
  for (std::size_t j = 1; j < seen.corners.size(); ++j) {
    gain += static_cast<std::int32_t>((seen.corners[j] & cells).count());
  }
  return gain;
}

// The cell counts come from the orientation alone; only placements of the largest size build
// their cells, and a larger size found later starts the comparison again.
std::uint16_t greedy_choice(const Observation& seen, std::span<const std::uint16_t> legal,
                            const ActionSet& set) {
  if (legal.empty()) internal_error("A greedy choice among no placements");
  std::uint32_t most = 0;
  for (const std::uint16_t slot : legal) most = std::max(most, cells_of_slot(set, slot));
  std::uint16_t best = 0;
  std::int32_t best_gain = 0;
  bool found = false;
  for (const std::uint16_t slot : legal) {
    if (cells_of_slot(set, slot) != most) continue;
    const std::optional<Action> placed = set.placement(0, slot);
    if (!placed) internal_error("A listed slot is not a placement");
    const std::int32_t gain = corner_gain(seen, placed->cells);
    if (!found || gain > best_gain) {
      best = slot;
      best_gain = gain;
      found = true;
    }
  }
  return best;
}

}  // namespace kestrix::policy
