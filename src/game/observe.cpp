// One agent's view of the board: its start corner turned to the top left, itself first.
#include "game/bitboard/rotate.h"
#include "game/error.h"
#include "game/game.h"

namespace kestrix {

namespace {

// Turns a board set into the frame of observer a: a quarter turns counter-clockwise.
Bitboard to_frame(const Bitboard& cells, std::size_t a) {
  switch (a) {
    case 1:
      return cells.permute(ROTATE_CCW);
    case 2:
      return cells.permute(ROTATE_CW).permute(ROTATE_CW);
    case 3:
      return cells.permute(ROTATE_CW);
    default:
      return cells;
  }
}

}  // namespace

// The start corner of relative agent j is the board's start corner j in every frame, since the
// seats' corners lie one quarter turn apart in seat order.
void fill_masks(Observation& obs) {
  Bitboard all;
  for (const Bitboard& own : obs.occupied) all |= own;
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    const PlacementMasks masks = placement_masks_of(obs.occupied[j], all, START_CORNERS[j]);
    obs.blocked[j] = masks.blocked;
    obs.corners[j] = masks.corners;
  }
}

Observation Game::observe(std::size_t a) const {
  if (a >= NUM_AGENTS) index_out_of_range("Observer", a, NUM_AGENTS);
  Observation obs;
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    const Agent& agent = agents_[RELATIVE_ORDER[a][j]];
    obs.occupied[j] = to_frame(agent.cells, a);
    obs.pieces[j] = agent.remaining;
    obs.done[j] = agent.done;
  }
  fill_masks(obs);
  return obs;
}

}  // namespace kestrix
