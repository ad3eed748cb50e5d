#include "search/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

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

// Drives a whole search of `root`, evaluate() writing the priors of each waiting leaf and
// backing it up.
template <class Evaluate>
void drive(Tree& tree, const Game& root, const Options& options, Evaluate evaluate) {
  tree.reset(root, options, 0);
  evaluate();
  for (std::uint32_t s = 0; s < options.simulations; ++s) {
    if (tree.descend()) evaluate();
  }
}

// A whole search of `root` with uniform priors and random playouts, checking every leaf's
// observation on the way.
void search(Tree& tree, const Game& root, const Options& options) {
  const Rollout rollout;
  drive(tree, root, options, [&] {
    ASSERT_TRUE(observed_as_the_engine_does(tree)) << "ply " << tree.leaf_game().ply();
    std::ranges::fill(tree.leaf_priors(), 1.0f);
    tree.backup(
        rollout.play(tree.leaf_game(), tree.leaf_frames(), options.reward_mode, tree.stream()));
  });
}

constexpr Values EVEN = {0.5f, 0.5f, 0.5f, 0.5f};

Game after(const Game& game, std::uint32_t slot) {
  Game next = game;
  EXPECT_FALSE(next.step(slot));
  pass_finished(next);
  return next;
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
  drive(tree, root, {.simulations = 100}, [&] {
    const auto priors = tree.leaf_priors();
    std::ranges::fill(priors, 0.0f);
    priors[0] = 3.0f;
    priors[priors.size() - 1] = 1.0f;
    tree.backup(EVEN);
  });
  const std::size_t last = tree.root_actions().size() - 1;
  ASSERT_GT(last, 0u);
  EXPECT_EQ(tree.visits_of(0) + tree.visits_of(last), 100u);
  EXPECT_GT(tree.visits_of(0), 2 * tree.visits_of(last));
  EXPECT_GT(tree.visits_of(last), 0u);
}

// The visits PUCT gives with one value everywhere: each simulation takes the edge of the
// largest prior / (1 + visits), the first of a tie.
std::vector<std::uint32_t> even_value_visits(const std::vector<double>& priors,
                                             std::uint32_t simulations) {
  std::vector<std::uint32_t> visits(priors.size());
  for (std::uint32_t s = 0; s < simulations; ++s) {
    std::size_t best = 0;
    for (std::size_t e = 1; e < priors.size(); ++e) {
      if (priors[e] / (1 + visits[e]) > priors[best] / (1 + visits[best])) best = e;
    }
    ++visits[best];
  }
  return visits;
}

// Priors of any finite size are scaled to a distribution, also where their float sum would
// overflow or they are denormal; all zero they are uniform.
TEST(tree, priors_of_any_size_are_scaled_to_a_distribution) {
  constexpr float MAX = std::numeric_limits<float>::max();
  constexpr float TINY = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* name;
    float first, rest, last;
  };
  constexpr Case CASES[] = {
      {"three to one", 3.0f, 0.0f, 1.0f},        {"all zero", 0.0f, 0.0f, 0.0f},
      {"sum beyond float", 3e38f, 1e38f, 1e38f}, {"largest float", MAX, MAX, MAX},
      {"denormal", 3 * TINY, 0.0f, TINY},        {"largest beside denormal", MAX, TINY, MAX / 2},
  };
  const Game root = mid_game(1, 4).at(0);
  constexpr std::uint32_t SIMULATIONS = 100;
  for (const Case& c : CASES) {
    Tree tree;
    drive(tree, root, {.simulations = SIMULATIONS}, [&] {
      const auto priors = tree.leaf_priors();
      std::ranges::fill(priors, c.rest);
      priors.front() = c.first;
      priors.back() = c.last;
      tree.backup(EVEN);
    });
    const std::size_t count = tree.root_actions().size();
    std::vector<double> expected(count, c.rest);
    expected.front() = c.first;
    expected.back() = c.last;
    const double total = std::accumulate(expected.begin(), expected.end(), 0.0);
    for (double& p : expected) p = total > 0.0 ? p / total : 1.0 / static_cast<double>(count);
    const auto visits = even_value_visits(expected, SIMULATIONS);
    for (std::size_t e = 0; e < count; ++e) {
      EXPECT_NEAR(tree.visits_of(e), visits[e], 1.0) << c.name << ", edge " << e;
    }
  }
}

// A prior of -0 is a prior of 0 to the search, and never read as a link to a child: with
// c_puct 0 and every value after the root's below it, each simulation takes the next edge never
// visited, so that each edge is visited once, those of prior -0 too.
TEST(tree, a_prior_of_minus_zero_is_an_unvisited_edge_of_prior_zero) {
  const Game root = mid_game(1, 4).at(0);
  Tree tree;
  bool first = true;
  const std::size_t edges = legal_slots(root).size();
  ASSERT_GT(edges, 2u);
  drive(tree, root, {.simulations = static_cast<std::uint32_t>(edges), .c_puct = 0.0f}, [&] {
    const auto priors = tree.leaf_priors();
    std::ranges::fill(priors, -0.0f);
    priors[0] = 1.0f;
    tree.backup(first ? Values{1.0f, 1.0f, 1.0f, 1.0f} : Values{});
    first = false;
  });
  for (std::size_t e = 0; e < edges; ++e) EXPECT_EQ(tree.visits_of(e), 1u) << "edge " << e;
}

// The values of an evaluator at the ends of the float range add up without overflow: the
// root's mean is theirs.
TEST(tree, the_largest_float_values_back_up_to_a_finite_mean) {
  constexpr float MAX = std::numeric_limits<float>::max();
  const Game root = mid_game(1, 5).at(0);
  Tree tree;
  drive(tree, root, {.simulations = 4}, [&] {
    std::ranges::fill(tree.leaf_priors(), 1.0f);
    tree.backup({MAX, -MAX, MAX, -MAX});
  });
  EXPECT_EQ(tree.root_values(), (Values{MAX, -MAX, MAX, -MAX}));
}

// Below the root each node chooses by its own priors: the root favours two placements equally,
// the child after the first of them its own first placement only, the child after the second
// its last only. With one value everywhere the leaves two plies down are exactly those two
// favourites; a node that read another node's priors would go elsewhere.
TEST(tree, each_node_chooses_by_its_own_priors) {
  const Game root = positions(1, 7, [](const Game& g) {
                      return g.ply() == 20 && legal_slots(g).size() >= 8;
                    }).at(0);
  Tree tree;
  tree.reset(root, {}, 0);
  const std::vector<std::uint16_t> actions(tree.root_actions().begin(), tree.root_actions().end());
  ASSERT_GE(actions.size(), 4u);
  const std::size_t a = 1, b = actions.size() - 2;
  const Game child_a = after(root, actions[a]), child_b = after(root, actions[b]);
  std::vector<Game> favourites, leaves;
  drive(tree, root, {.simulations = 60}, [&] {
    const Game& leaf = tree.leaf_game();
    const auto priors = tree.leaf_priors();
    const bool under_a = leaf == child_a, under_b = leaf == child_b;
    std::ranges::fill(priors, leaf == root || under_a || under_b ? 0.0f : 1.0f);
    if (leaf == root) priors[a] = priors[b] = 1.0f;
    if (under_a) {
      priors.front() = 1.0f;
      favourites.push_back(after(leaf, tree.leaf_actions().front()));
    }
    if (under_b) {
      priors.back() = 1.0f;
      favourites.push_back(after(leaf, tree.leaf_actions().back()));
    }
    leaves.push_back(leaf);
    tree.backup(EVEN);
  });
  ASSERT_EQ(favourites.size(), 2u);
  std::vector<Game> two_down;
  for (const Game& child : {child_a, child_b}) {
    for (const auto slot : legal_slots(child)) {
      const Game grandchild = after(child, slot);
      if (std::ranges::count(leaves, grandchild) > 0) two_down.push_back(grandchild);
    }
  }
  EXPECT_EQ(two_down.size(), 2u);
  for (const Game& favourite : favourites) EXPECT_EQ(std::ranges::count(two_down, favourite), 1);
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
