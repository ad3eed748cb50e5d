// The greedy choice against the heuristic worked out from the game itself: every legal
// placement played on a copy, the corner cells of every agent counted before and after with
// placement_masks, in the board's frame, where the choice works in the mover's.
#include "policy/greedy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "game/game.h"
#include "kernel_fixtures.h"

namespace kestrix::policy {
namespace {

std::int32_t corner_count(const Game& game, std::size_t agent) {
  return static_cast<std::int32_t>(game.placement_masks(agent).corners.count());
}

// The mover's slot with the most cells, then the largest gain, then the lowest index.
std::uint16_t reference_choice(const Game& game, const std::vector<std::uint16_t>& slots) {
  const std::size_t mover = game.current_agent();
  std::optional<std::tuple<std::uint32_t, std::int32_t, int>> best;
  std::uint16_t chosen = 0;
  for (const std::uint16_t slot : slots) {
    Game after = game;
    EXPECT_FALSE(after.step(slot));
    const std::uint32_t cells = after.agent(mover).cells.count() - game.agent(mover).cells.count();
    std::int32_t gain = corner_count(after, mover) - corner_count(game, mover);
    for (std::size_t a = 0; a < NUM_AGENTS; ++a) {
      if (a != mover) gain += corner_count(game, a) - corner_count(after, a);
    }
    const std::tuple<std::uint32_t, std::int32_t, int> key{cells, gain, -int{slot}};
    if (!best || key > *best) {
      best = key;
      chosen = slot;
    }
  }
  return chosen;
}

using GreedyWidth = kernels::Width;
TEST_P(GreedyWidth, choice_is_the_heuristic_worked_out_on_copies_of_the_game) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    std::mt19937 rng(seed);
    Game game;
    while (!game.is_over()) {
      const std::size_t mover = game.current_agent();
      if (game.agent(mover).done) {
        game.step(std::nullopt);
        continue;
      }
      const Observation seen = game.observe(mover);
      const auto slots = kernels::legal_slots(game, seen);
      ASSERT_FALSE(slots.empty());
      ASSERT_EQ(greedy_choice(seen, slots, game.action_set(), GetParam()),
                reference_choice(game, slots))
          << "seed " << seed << ", ply " << game.ply();
      ASSERT_FALSE(game.step(slots[rng() % slots.size()]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(vectors, GreedyWidth, testing::ValuesIn(kernels::WIDTHS),
                         kernels::width_name);

}  // namespace
}  // namespace kestrix::policy
