// Scores, rewards of finished seats, and the final rewards in the three modes.
#include <gtest/gtest.h>

#include <array>

#include "fixtures.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::all_but;
using fixture::bit;
using fixture::cells_of;
using fixture::game_with;
using fixture::Seats;

// Tests loop over this list to cover the modes, so a new mode is left out until it is added here.
constexpr RewardMode MODES[] = {RewardMode::Score, RewardMode::WinShare, RewardMode::Rank};

// The 21 pieces have 1 + 2 + 2*3 + 5*4 + 12*5 = 89 cells, and a seat that holds them all scores
// minus that number. Rewards and outcome stay empty, not zero, while seats can still place.
TEST(scores, new_game_scores_minus_89_with_no_rewards_and_no_outcome) {
  const Game game;
  EXPECT_EQ(game.scores(), (Scores{-89, -89, -89, -89}));
  for (const auto& r : game.rewards()) EXPECT_FALSE(r.has_value());
  for (RewardMode mode : MODES) EXPECT_FALSE(game.outcome(mode).has_value());
}

TEST(scores, score_is_minus_the_cells_held_or_a_bonus_for_placing_everything) {
  struct Case {
    const char* name;
    std::uint32_t remaining;
    PieceType last;
    std::int16_t score;
  };
  using enum PieceType;
  // The last piece counts only when nothing is held: 15 for placing everything and 5 more if I1
  // came last. With O still held, I1 as the last piece earns nothing and the score is -4. The two
  // nearly full hands give -(89 - 1) = -88 and -(89 - 5) = -84.
  const Case cases[] = {
      {"all placed, I1 last", 0, I1, 20},
      {"all placed, I5 last", 0, I5, 15},
      {"all placed, I2 last", 0, I2, 15},
      {"only I1 held", bit(I1), I5, -1},
      {"I1 and I2 held", bit(I1) | bit(I2), I5, -3},
      {"only O held", bit(O), I1, -4},
      {"only I5 held", bit(I5), I1, -5},
      {"everything but I1 held", all_but({I1}), I1, -88},
      {"everything but I5 held", all_but({I5}), I5, -84},
  };
  for (const Case& c : cases) {
    Seats seats;
    seats[2] = {cells_of({{5, 5}}), c.remaining, code(c.last)};
    const Scores s = game_with(seats).scores();
    EXPECT_EQ(s[2], c.score) << c.name;
    // Seat 0 keeps its full hand, so its score must not move with seat 2's.
    EXPECT_EQ(s[0], -89) << c.name;
  }
}

// A seat's reward is fixed once it is done, even while others play on, but the outcome compares
// all four seats and so stays empty until the last one is done.
TEST(scores, rewards_appear_only_for_finished_seats_and_outcome_waits_for_all) {
  Seats seats;
  seats[2] = {cells_of({{5, 5}}), 0, code(PieceType::I1)};
  const Game game = game_with(seats);
  ASSERT_TRUE(game.agent(2).done);
  const auto rewards = game.rewards();
  EXPECT_FALSE(rewards[0].has_value());
  EXPECT_FALSE(rewards[1].has_value());
  // Comparing an optional with a number also requires that it holds a value.
  EXPECT_EQ(rewards[2], 20);
  EXPECT_FALSE(rewards[3].has_value());
  EXPECT_FALSE(game.is_over());
  for (RewardMode mode : MODES) EXPECT_FALSE(game.outcome(mode).has_value());
}

TEST(scores, outcome_of_a_finished_game_ranks_its_scores) {
  // Seats 0 and 1 placed everything; seats 2 and 3 lost their start corners to seat 0.
  Seats seats;
  // The last pieces set the winner: I1 gives seat 0 its 20, while F leaves seat 1 at 15. Seats 2
  // and 3 have placed nothing and score -89.
  seats[0] = {cells_of({{0, 0}, {19, 19}, {19, 0}}), 0, code(PieceType::I1)};
  seats[1] = {cells_of({{0, 19}}), 0, code(PieceType::F)};
  const Game game = game_with(seats);
  ASSERT_TRUE(game.is_over());
  const Scores scores = {20, 15, -89, -89};
  EXPECT_EQ(game.scores(), scores);
  const auto rewards = game.rewards();
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rewards[i], scores[i]);
  EXPECT_EQ(game.outcome(RewardMode::Score), (std::array<float, 4>{20.0f, 15.0f, -89.0f, -89.0f}));
  EXPECT_EQ(game.outcome(RewardMode::WinShare), (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
  for (RewardMode mode : MODES) EXPECT_EQ(game.outcome(mode), outcome_from_scores(scores, mode));
}

// Exact single-precision results: the rank average is summed term by term in float and then
// divided, so a different order of operations shows up in the last bit.
TEST(scores, outcome_from_scores_in_every_mode) {
  struct Case {
    const char* name;
    Scores scores;
    RewardMode mode;
    std::array<float, 4> expected;
  };
  using enum RewardMode;
  // WinShare splits 1 evenly among the seats with the top score. Rank gives 1, 2/3, 1/3 and 0 from
  // first to last, and tied seats share the average of the places they fill: two tied first get (1
  // + 2/3) / 2 = 0.8333, two tied last (1/3 + 0) / 2 = 0.1667, and four equal seats 0.5 each.
  // Score passes the numbers through as floats.
  const Case cases[] = {
      {"all different", {20, 15, -3, -10}, Score, {20.0f, 15.0f, -3.0f, -10.0f}},
      {"all different", {20, 15, -3, -10}, WinShare, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"all different", {20, 15, -3, -10}, Rank, {1.0f, 0.6666667f, 0.33333334f, 0.0f}},
      {"all different, shuffled", {-10, 20, -3, 15}, Rank, {0.0f, 1.0f, 0.33333334f, 0.6666667f}},
      {"positive beats negative", {-1, 15, -89, -2}, WinShare, {0.0f, 1.0f, 0.0f, 0.0f}},
      {"two tied first", {-3, 15, -10, 15}, WinShare, {0.0f, 0.5f, 0.0f, 0.5f}},
      {"two tied first", {-3, 15, -10, 15}, Rank, {0.33333334f, 0.8333334f, 0.0f, 0.8333334f}},
      {"two tied last", {-10, 20, -10, 15}, Rank, {0.16666667f, 1.0f, 0.16666667f, 0.6666667f}},
      {"two tied last", {-10, 20, -10, 15}, WinShare, {0.0f, 1.0f, 0.0f, 0.0f}},
      {"two tied in the middle", {20, -5, -5, -12}, Rank, {1.0f, 0.5f, 0.5f, 0.0f}},
      {"all equal", {-7, -7, -7, -7}, WinShare, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"all equal", {-7, -7, -7, -7}, Rank, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"all equal", {-7, -7, -7, -7}, Score, {-7.0f, -7.0f, -7.0f, -7.0f}},
      {"three tied first",
       {-5, -5, -12, -5},
       WinShare,
       {0.33333334f, 0.33333334f, 0.0f, 0.33333334f}},
      {"three tied first", {-5, -5, -12, -5}, Rank, {0.6666667f, 0.6666667f, 0.0f, 0.6666667f}},
      {"three tied last", {-20, -20, 20, -20}, Rank, {0.33333334f, 0.33333334f, 1.0f, 0.33333334f}},
  };
  for (const Case& c : cases) {
    const std::array<float, 4> got = outcome_from_scores(c.scores, c.mode);
    for (std::size_t i = 0; i < 4; ++i) {
      // The comparison has no tolerance, so a change in the last bit fails. The message adds the
      // mode because case names repeat.
      EXPECT_EQ(got[i], c.expected[i])
          << c.name << ", mode " << static_cast<int>(c.mode) << ", seat " << i;
    }
  }
}

}  // namespace
}  // namespace kestrix
