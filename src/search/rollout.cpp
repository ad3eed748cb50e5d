/*
 * Plays one game to its end on copies of the position and its frame cells, so the caller's
 * originals stay as they were.
 */
#include "search/rollout.h"

#include "game/error.h"
#include "game/pass_finished.h"

namespace kestrix::search {

Values Rollout::play(const Game& start, const kernels::FrameCells& start_frames, RewardMode mode,
                     kernels::RandomStream& stream) const {
  Game game = start;
  kernels::FrameCells frames = start_frames;
  while (!game.is_over()) {
    // Read before step(), after which another agent may be current, while place() needs the one
    // that moved.
    const std::size_t mover = game.current_agent();
    const std::uint32_t slot = opponents_.act(policy::Opponent::Random, game, frames, stream);
    if (game.step(slot)) internal_error("A rollout's placement was refused by the game");
    frames.place(game, mover, slot);
    pass_finished(game);
  }
  return *game.outcome(mode);
}

}  // namespace kestrix::search
