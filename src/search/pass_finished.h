// The engine's pass for finished agents, as the batch applies it: a search node always waits for
// an agent that can place a piece, or is a game over.
#pragma once

#include <optional>

#include "game/game.h"

namespace kestrix::search {

// A game that is not over has an agent that is not finished, so this stops within three passes.
inline void pass_finished(Game& game) {
  while (!game.is_over() && game.agent(game.current_agent()).done) game.step(std::nullopt);
}

}  // namespace kestrix::search
