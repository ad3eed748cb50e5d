// The legal placements of an observer, in its own frame, each listed once.
#include <bit>

#include "game/game.h"

namespace kestrix {

// Order: lowest corner cell covered, then piece index, then action number. A placement through
// several corner cells is met first at the lowest one; adding each searched corner to the
// working blocked set rejects it at every later one, so nothing is listed twice.
void Game::observed_moves(const Observation& observation, std::vector<std::uint16_t>& out) const {
  out.clear();
  const ActionSet& set = *action_set_;
  const std::uint32_t pieces = observation.pieces[0] & ALL_PIECES_MASK;
  ByteBoard working(observation.blocked[0]);
  for (std::uint32_t cell : observation.corners[0].ones()) {
    for (std::uint32_t rest = pieces; rest != 0; rest &= rest - 1) {
      const auto p = static_cast<std::uint32_t>(std::countr_zero(rest));
      const ActionSet::Cover cover = set.cover(cell, p);
      for (std::size_t i = 0; i < cover.actions.size(); ++i) {
        const Footprint f = cover.footprints[i];
        if (!working.meets(f, set.shapes[f.orientation()])) out.push_back(cover.actions[i]);
      }
    }
    working.add(cell);
  }
}

}  // namespace kestrix
