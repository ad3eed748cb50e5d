#include "search/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "search/rollout.h"
#include "search_fixtures.h"

namespace kestrix::search {
namespace {

// Whether the leaf's observation, made from the cells kept along the path, is the engine's.
bool observed_as_the_engine_does(const Tree& tree) {
  const Game& game = tree.leaf_game();
  const Observation engine = game.observe(game.current_agent());
  const Observation& kept = tree.leaf_observation();
  return kept.occupied == engine.occupied && kept.corners == engine.corners &&
         kept.blocked == engine.blocked && kept.pieces == engine.pieces && kept.done == engine.done;
}

// Drives a whole search of `root` with uniform priors and random playouts, checking every
// leaf's observation on the way.
void search(Tree& tree, const Game& root, const Options& options) {
  const Rollout rollout;
  auto evaluate = [&] {
    ASSERT_TRUE(observed_as_the_engine_does(tree)) << "ply " << tree.leaf_game().ply();
    std::ranges::fill(tree.leaf_priors(), 1.0f);
    tree.backup(
        rollout.play(tree.leaf_game(), tree.leaf_frames(), options.reward_mode, tree.stream()));
  };
  tree.reset(root, options, 0);
  evaluate();
  for (std::uint32_t s = 0; s < options.simulations; ++s) {
    if (tree.descend()) evaluate();
  }
}

std::uint32_t visit_total(const Tree& tree) {
  std::uint32_t total = 0;
  for (std::size_t e = 0; e < tree.root_actions().size(); ++e) total += tree.visits_of(e);
  return total;
}

TEST(tree, a_single_legal_placement_is_the_one_searched_and_chosen) {
  const auto roots = positions(3, 5, [](const Game& g) { return legal_slots(g).size() == 1; });
  ASSERT_EQ(roots.size(), 3u);
  for (const Game& root : roots) {
    Tree tree;
    search(tree, root, {.simulations = 20});
    ASSERT_EQ(tree.root_actions().size(), 1u);
    EXPECT_EQ(tree.root_actions()[0], legal_slots(root)[0]);
    EXPECT_EQ(tree.visits_of(0), 20u);
    EXPECT_EQ(tree.choose(1.0f), 0u);
  }
}

// The mover is the last agent left and every placement it has ends the game, not all with the
// same score: the search must prefer the best for the mover, whichever seat it plays.
TEST(tree, one_placement_from_the_end_the_best_outcome_for_the_mover_is_chosen) {
  auto outcomes = [](const Game& game) {
    std::vector<float> own;
    for (const auto slot : legal_slots(game)) {
      Game next = game;
      next.step(slot);
      pass_finished(next);
      if (!next.is_over()) return std::vector<float>{};
      own.push_back((*next.outcome(RewardMode::Score))[game.current_agent()]);
    }
    return own;
  };
  auto keep = [&](const Game& game) {
    const auto own = outcomes(game);
    return own.size() > 1 && std::ranges::min(own) < std::ranges::max(own);
  };
  const auto roots = positions(6, 11, keep, 400);
  ASSERT_GE(roots.size(), 3u);
  for (const Game& root : roots) {
    Tree tree;
    search(tree, root, {.simulations = 200, .reward_mode = RewardMode::Score});
    const auto own = outcomes(root);
    const std::size_t chosen = tree.choose(0.0f);
    EXPECT_EQ(own[chosen], std::ranges::max(own)) << "mover " << root.current_agent();
    // The mean over the visits, nearly all of them to the best placement.
    EXPECT_LE(tree.root_values()[root.current_agent()], std::ranges::max(own));
    EXPECT_GT(tree.root_values()[root.current_agent()], std::ranges::max(own) - 0.5f);
  }
}

TEST(tree, visits_sum_to_the_simulations_and_repeat_for_a_seed) {
  const auto roots = mid_game(2, 3);
  ASSERT_EQ(roots.size(), 2u);
  for (const Game& root : roots) {
    Tree first, second;
    const Options options{.simulations = 64, .dirichlet_alpha = 0.3f, .seed = 9};
    search(first, root, options);
    search(second, root, options);
    EXPECT_EQ(visit_total(first), 64u);
    for (std::size_t e = 0; e < first.root_actions().size(); ++e) {
      EXPECT_EQ(first.visits_of(e), second.visits_of(e));
    }
    EXPECT_EQ(first.root_values(), second.root_values());
  }
}

// Priors decide where visits go when every value is the same: no search at all, only the
// first leaf's priors written and the same value backed up from every leaf.
TEST(tree, with_equal_values_visits_follow_the_priors) {
  const Game root = mid_game(1, 4).at(0);
  Tree tree;
  tree.reset(root, {.simulations = 100}, 0);
  auto evaluate = [&] {
    const auto priors = tree.leaf_priors();
    std::ranges::fill(priors, 0.0f);
    priors[0] = 3.0f;
    priors[priors.size() - 1] = 1.0f;
    tree.backup({0.5f, 0.5f, 0.5f, 0.5f});
  };
  evaluate();
  for (int s = 0; s < 100; ++s) {
    if (tree.descend()) evaluate();
  }
  const std::size_t last = tree.root_actions().size() - 1;
  ASSERT_GT(last, 0u);
  EXPECT_EQ(tree.visits_of(0) + tree.visits_of(last), 100u);
  EXPECT_GT(tree.visits_of(0), 2 * tree.visits_of(last));
  EXPECT_GT(tree.visits_of(last), 0u);
}

TEST(tree, temperature_zero_takes_the_most_visited_and_a_high_one_spreads) {
  const Game root = mid_game(1, 6).at(0);
  Tree tree;
  search(tree, root, {.simulations = 200, .seed = 1});
  std::size_t most = 0;
  for (std::size_t e = 0; e < tree.root_actions().size(); ++e) {
    if (tree.visits_of(e) > tree.visits_of(most)) most = e;
  }
  EXPECT_EQ(tree.choose(0.0f), most);
  std::vector<bool> seen(tree.root_actions().size());
  for (int k = 0; k < 200; ++k) {
    const std::size_t e = tree.choose(100.0f);
    EXPECT_GT(tree.visits_of(e), 0u);
    seen[e] = true;
  }
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 2);
}

}  // namespace
}  // namespace kestrix::search
