#include "kernels/frame_cells.h"

#include <optional>

#include "game/error.h"

namespace kestrix::kernels {

void FrameCells::rebuild(const Game& game) {
  for (std::size_t b = 0; b < NUM_AGENTS; ++b) {
    const Observation seen = game.observe(b);
    for (std::size_t j = 0; j < NUM_AGENTS; ++j) cells_[b][RELATIVE_ORDER[b][j]] = seen.occupied[j];
  }
}

// Frame 0 is the board itself, whose cells the game holds already. Frame a is the board turned
// a quarter turns counter-clockwise, so a placement of frame a is seen in frame a - t turned
// clockwise t times: each frame's slot is one turn on from the last, three turns in all.
void FrameCells::place(const Game& game, std::size_t agent, std::uint32_t slot) {
  if (agent >= NUM_AGENTS) index_out_of_range("Agent", agent, NUM_AGENTS);
  cells_[0][agent] = game.agent(agent).cells;
  const ActionSet& set = game.action_set();
  for (std::size_t t = 0; t < NUM_AGENTS; ++t) {
    if (t != 0) slot = set.turned_clockwise(slot);
    const std::size_t b = (agent + NUM_AGENTS - t) % NUM_AGENTS;
    if (b == 0) continue;
    const std::optional<Action> seen = set.placement(0, slot);
    if (!seen) internal_error("A placed slot is not a placement");
    cells_[b][agent] |= seen->cells;
  }
}

// Game::observe with the turned sets at hand: the corners and blocked cells of every agent
// follow from its own cells and everybody's, in the observer's frame.
Observation FrameCells::observe(const Game& game, std::size_t observer, FillMasks fill) const {
  Observation obs = observe_seats(game, observer);
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    obs.occupied[j] = cells_[observer][RELATIVE_ORDER[observer][j]];
  }
  fill(obs);
  return obs;
}

Observation FrameCells::observe_seats(const Game& game, std::size_t observer) {
  if (observer >= NUM_AGENTS) index_out_of_range("Observer", observer, NUM_AGENTS);
  Observation obs;
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    const Agent& agent = game.agent(RELATIVE_ORDER[observer][j]);
    obs.pieces[j] = agent.remaining;
    obs.done[j] = agent.done;
  }
  return obs;
}

}  // namespace kestrix::kernels
