#include "search/rollout.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernels/anchor_listing.h"
#include "search_fixtures.h"

namespace kestrix::search {
namespace {

// The playout draws what a playout on the engine alone draws: entry stream.below(n) of the
// listing of the n legal placements, from the engine's own observation at every ply. Kept
// cells that went wrong in any frame would change a draw.
Values engine_playout(Game game, RewardMode mode, kernels::RandomStream stream) {
  std::vector<std::uint16_t> listed(ActionSet::NUM_ACTIONS);
  while (!game.is_over()) {
    const auto count =
        kernels::AnchorListing::get().list(game.observe(game.current_agent()), listed.data());
    game.step(listed[stream.below(static_cast<std::uint32_t>(count))]);
    pass_finished(game);
  }
  return *game.outcome(mode);
}

TEST(rollout, plays_to_the_end_as_the_engine_draws) {
  const Rollout rollout;
  auto roots = mid_game(5, 8);
  roots.push_back(Game());
  for (const RewardMode mode : {RewardMode::Score, RewardMode::Rank}) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      kernels::RandomStream stream(4, i);
      kernels::FrameCells frames;
      frames.rebuild(roots[i]);
      EXPECT_EQ(rollout.play(roots[i], frames, mode, stream),
                engine_playout(roots[i], mode, kernels::RandomStream(4, i)))
          << "position " << i;
    }
  }
}

}  // namespace
}  // namespace kestrix::search
