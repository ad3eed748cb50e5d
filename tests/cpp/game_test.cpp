/*
 * Follows a game through its turn order, piece counts, copying, resetting and its end. Positions
 * come either from real steps, starting with play_opening, or from the byte form through
 * game_with, which reaches late states without playing up to them. An empty result from step means
 * that the action was accepted.
 */
#include "game/game.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace kestrix {
namespace {

using fixture::cells_of;
using fixture::frame_slot;

// The first pieces of the four seats, each covering its own start corner.
void play_opening(Game& game) {
  // These are cells of the board, while step reads a slot in the mover's own frame; frame_slot
  // turns the cells before looking up the slot.
  const Bitboard firsts[4] = {
      cells_of({{0, 0}}),
      cells_of({{0, 19}, {0, 18}}),
      cells_of({{19, 19}, {18, 19}, {17, 19}}),
      cells_of({{19, 0}}),
  };
  for (std::size_t a = 0; a < 4; ++a) {
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_FALSE(game.step(frame_slot(a, firsts[a])).has_value()) << "seat " << a;
  }
}

TEST(game, new_game_starts_with_every_seat_holding_all_pieces) {
  const Game game;
  EXPECT_EQ(game.ply(), 0);
  EXPECT_EQ(game.current_agent(), 0u);
  EXPECT_EQ(game.num_agents(), 4u);
  EXPECT_FALSE(game.is_over());
  EXPECT_EQ(&game.action_set(), &ActionSet::get());
  for (std::size_t i = 0; i < 4; ++i) {
    const Agent& a = game.agent(i);
    EXPECT_TRUE(a.cells.is_empty());
    EXPECT_EQ(a.remaining, 0x1FFFFFu);
    EXPECT_EQ(a.placed, 0);
    EXPECT_EQ(a.last_piece, 0);
    EXPECT_FALSE(a.last_piece_type().has_value());
    EXPECT_EQ(a.color, static_cast<Color>(i));
    EXPECT_FALSE(a.done);
  }
  EXPECT_TRUE(game.is_consistent());
}

// The second seat covered two cells and the third three, so their pieces must be recorded as I2
// and I3.
TEST(game, four_steps_bring_the_turn_back_to_seat_0) {
  Game game;
  play_opening(game);
  EXPECT_EQ(game.current_agent(), 0u);
  EXPECT_EQ(game.ply(), 4);
  EXPECT_EQ(game.agent(1).placed, 1);
  EXPECT_EQ(game.agent(1).last_piece_type(), PieceType::I2);
  EXPECT_EQ(game.agent(2).remaining, fixture::all_but({PieceType::I3}));
  EXPECT_EQ(game.agent(2).cells, cells_of({{19, 19}, {18, 19}, {17, 19}}));
  EXPECT_TRUE(game.is_consistent());
}

TEST(game, reset_restores_a_new_game_field_by_field) {
  Game game;
  play_opening(game);
  ASSERT_FALSE(game.step(frame_slot(0, cells_of({{1, 1}, {1, 2}, {2, 1}}))).has_value());
  // Makes sure the game really has changed, since the comparisons after reset would otherwise
  // prove nothing.
  ASSERT_NE(game, Game());
  game.reset();
  EXPECT_EQ(game, Game());
  EXPECT_EQ(game.to_bytes(), Game().to_bytes());
}

TEST(game, copy_is_independent_of_the_original) {
  Game game;
  play_opening(game);
  const Game copy = game;
  EXPECT_EQ(copy, game);
  ASSERT_FALSE(game.step(frame_slot(0, cells_of({{1, 1}, {1, 2}}))).has_value());
  EXPECT_NE(copy, game);
  EXPECT_EQ(copy.ply(), 4);
  EXPECT_EQ(copy.agent(0).cells, cells_of({{0, 0}}));
  EXPECT_EQ(copy.current_agent(), 0u);
  EXPECT_EQ(game.ply(), 5);
}

TEST(game, ply_counts_pieces_on_the_board_not_turns) {
  // Seat 1 has placed everything and only passes; seat 0 still holds the I1 only.
  fixture::Seats seats;
  // The count follows from the pieces still held, not from the cells: seat 0 lacks 20 of 21 and
  // seat 1 all 21, although each covers a single cell here.
  seats[0] = {cells_of({{0, 0}}), fixture::bit(PieceType::I1), code(PieceType::I5)};
  seats[1] = {cells_of({{0, 19}}), 0, code(PieceType::I1)};
  Game game = fixture::game_with(seats);
  EXPECT_EQ(game.ply(), 20 + 21);
  ASSERT_FALSE(game.step(frame_slot(0, cells_of({{1, 1}}))).has_value());
  EXPECT_EQ(game.ply(), 21 + 21);
  ASSERT_FALSE(game.step(std::nullopt).has_value());
  EXPECT_EQ(game.ply(), 42);
  EXPECT_EQ(game.current_agent(), 2u);
}

// With no pieces left in any seat the ply is 4 * 21 = 84. It must stay there, and the agents
// unchanged, while the turn goes from seat 3 to 0, 1, 2, 3 and 0.
TEST(game, a_finished_game_only_passes_the_turn_round) {
  fixture::Seats seats;
  for (auto& a : seats) a.remaining = 0;
  seats[0].cells = cells_of({{0, 0}});
  seats[1].cells = cells_of({{0, 19}});
  Game game = fixture::game_with(seats, 3);
  ASSERT_TRUE(game.is_over());
  EXPECT_EQ(game.ply(), 84);
  // Once the game is over the action is not checked, so even 0xFFFFFFFF has to be accepted like a
  // pass.
  const std::optional<std::uint32_t> actions[] = {std::nullopt, 0, 36400, 0xFFFFFFFF, 419};
  std::size_t expected_agent = 3;
  for (const auto& action : actions) {
    const Game before = game;
    EXPECT_FALSE(game.step(action).has_value());
    expected_agent = (expected_agent + 1) % 4;
    EXPECT_EQ(game.current_agent(), expected_agent);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(game.agent(i), before.agent(i));
    EXPECT_EQ(game.ply(), 84);
  }
}

}  // namespace
}  // namespace kestrix
