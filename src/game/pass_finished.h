// The engine's pass for finished agents, as the batch, its opponents and the search apply it: a
// game they hold always waits for an agent that can place a piece, or is over.
#pragma once

#include <optional>

#include "game/game.h"

namespace kestrix {

// Passes every finished agent to move. A game that is not over has an agent that is not
// finished, so this stops within three passes.
inline void pass_finished(Game& game) {
  while (!game.is_over() && game.agent(game.current_agent()).done) game.step(std::nullopt);
}

}  // namespace kestrix
