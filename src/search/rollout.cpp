#include "search/rollout.h"

#include "game/error.h"
#include "game/pass_finished.h"
#include "search/rollout_pick.h"
#include "vec/vectors.h"

namespace kestrix::search {

Rollout::Rollout()
    : listing_(&vec::AnchorListing::get()), fill_(vec::own_masks_filler(vec::widest_supported())) {}

Values Rollout::play(const Game& start, const vec::FrameCells& start_frames, RewardMode mode,
                     vec::RandomStream& stream) const {
  Game game = start;
  vec::FrameCells frames = start_frames;
  while (!game.is_over()) {
    const std::size_t mover = game.current_agent();
    const Observation seen = frames.observe(game, mover, fill_);
    const auto slot = rollout_pick(*listing_, seen, stream);
    if (!slot || game.step(*slot)) internal_error("A rollout met an agent with no legal action");
    frames.place(game, mover, *slot);
    pass_finished(game);
  }
  return *game.outcome(mode);
}

}  // namespace kestrix::search
