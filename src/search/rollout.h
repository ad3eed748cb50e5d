// The built-in evaluator: the outcome of one uniformly random playout from the position, played
// by the built-in random opponent with the cells kept in every frame, and uniform priors over
// the position's legal placements.
#pragma once

#include <cstdint>

#include "game/game.h"
#include "kernels/frame_cells.h"
#include "kernels/random_stream.h"
#include "policy/opponent.h"
#include "search/options.h"

namespace kestrix::search {

class Rollout {
 public:
  // The outcome in `mode` of a random playout of `game` (not over, its finished agents passed),
  // whose cells in every frame are `frames`, drawn from `stream`. Allocates nothing.
  Values play(const Game& game, const kernels::FrameCells& frames, RewardMode mode,
              kernels::RandomStream& stream) const;

 private:
  policy::Opponents opponents_;
};

}  // namespace kestrix::search
