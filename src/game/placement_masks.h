// Where an agent may place its next piece, from the cells on the board. The rules, the
// observation and the batch's vector code all work from these two sets.
#pragma once

#include <cstdint>

#include "game/bitboard/bitboard.h"

namespace kestrix {

struct PlacementMasks {
  Bitboard blocked;  // cells the agent may not cover
  Bitboard corners;  // cells of which its next piece must cover at least one
};

// The masks of an agent whose cells are `own`, where `occupied` holds every agent's cells: it may
// not cover an occupied cell nor an edge neighbour of its own, and its next piece must cover a
// free diagonal neighbour of its own, or its start cell while it holds none.
inline PlacementMasks placement_masks_of(const Bitboard& own, const Bitboard& occupied,
                                         std::uint32_t start_cell) {
  if (own.is_empty()) return {occupied, Bitboard::with_cell(start_cell) - occupied};
  const Bitboard blocked = occupied | own.edge_neighbours();
  return {blocked, own.diagonal_neighbours() - blocked};
}

}  // namespace kestrix
