// The built-in opponents: every action they choose is one the engine lists and accepts, whole
// games through; the random one draws exactly as a uniform pick of the engine's listing in
// ascending index; both repeat from the same stream.
#include "policy/opponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "kernel_fixtures.h"
#include "policy/greedy.h"

namespace kestrix::policy {
namespace {

using kernels::FrameCells;
using kernels::RandomStream;

// One whole game with seat a played by kinds[a], every choice checked against the engine;
// returns the actions chosen.
std::vector<std::uint32_t> play_game(const std::array<Opponent, 4>& kinds, std::uint64_t seed,
                                     kernels::Vectors vectors) {
  const Opponents opponents(vectors);
  RandomStream stream(seed, 0);
  Game game;
  FrameCells frames;
  std::vector<std::uint32_t> chosen;
  while (!game.is_over()) {
    const std::size_t mover = game.current_agent();
    if (game.agent(mover).done) {
      game.step(std::nullopt);
      continue;
    }
    const auto slots = kernels::legal_slots(game, game.observe(game.current_agent()));
    RandomStream before = stream;
    const std::uint32_t action = opponents.act(kinds[mover], game, frames, stream);
    if (kinds[mover] == Opponent::Random) {
      EXPECT_EQ(action, slots[before.below(static_cast<std::uint32_t>(slots.size()))]);
    } else {
      EXPECT_EQ(before.next(), stream.next()) << "the greedy opponent drew from the stream";
      stream = before;
      EXPECT_EQ(action, greedy_choice(game.observe(mover), slots, game.action_set(), vectors));
    }
    EXPECT_TRUE(std::binary_search(slots.begin(), slots.end(), action));
    if (game.step(action)) ADD_FAILURE() << "refused action " << action << " at ply " << game.ply();
    frames.place(game, mover, action);
    EXPECT_TRUE(game.is_consistent());
    chosen.push_back(action);
  }
  return chosen;
}

using OpponentWidth = kernels::Width;
TEST(opponent, names_read_back_as_the_opponent_of_their_place_and_nothing_else_matches) {
  for (std::size_t k = 0; k < OPPONENT_NAMES.size(); ++k) {
    const auto named = opponent_named(OPPONENT_NAMES[k]);
    ASSERT_TRUE(named.has_value()) << OPPONENT_NAMES[k];
    EXPECT_EQ(static_cast<std::size_t>(*named), k);
    EXPECT_EQ(opponent_name(*named), OPPONENT_NAMES[k]);
  }
  using namespace std::string_view_literals;
  for (const auto name : {"Random"sv, "random\0"sv, "greed"sv, ""sv, "mcts"sv}) {
    EXPECT_FALSE(opponent_named(name).has_value()) << name;
  }
}

TEST_P(OpponentWidth, choose_legal_actions_whole_games_through_and_repeat_from_a_seed) {
  constexpr std::array<std::array<Opponent, 4>, 3> TABLES = {{
      {Opponent::Random, Opponent::Random, Opponent::Random, Opponent::Random},
      {Opponent::Greedy, Opponent::Random, Opponent::Greedy, Opponent::Random},
      {Opponent::Greedy, Opponent::Greedy, Opponent::Greedy, Opponent::Greedy},
  }};
  for (const auto& kinds : TABLES) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      const auto first = play_game(kinds, seed, GetParam());
      ASSERT_FALSE(HasFailure());
      EXPECT_EQ(first, play_game(kinds, seed, GetParam()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(vectors, OpponentWidth, testing::ValuesIn(kernels::WIDTHS),
                         kernels::width_name);

}  // namespace
}  // namespace kestrix::policy
