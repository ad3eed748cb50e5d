// The built-in evaluator: the outcome of one uniformly random playout from the position, played
// with the batch's listing and its cells kept in every frame, and uniform priors over the
// position's legal placements.
#pragma once

#include <cstdint>

#include "game/game.h"
#include "search/options.h"
#include "vec/anchor_listing.h"
#include "vec/fill_masks.h"
#include "vec/frame_cells.h"
#include "vec/random_stream.h"

namespace kestrix::search {

class Rollout {
 public:
  Rollout();

  // The outcome in `mode` of a random playout of `game` (not over, its finished agents passed),
  // whose cells in every frame are `frames`, drawn from `stream`. Allocates nothing.
  Values play(const Game& game, const vec::FrameCells& frames, RewardMode mode,
              vec::RandomStream& stream) const;

 private:
  const vec::AnchorListing* listing_;
  vec::FillMasks fill_;
};

}  // namespace kestrix::search
