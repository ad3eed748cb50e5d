// What each seat is shown: all four seats in relative order, every set in the observer's frame.
#include "game/observation.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "game/error.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::all_but;
using fixture::cells_of;
using fixture::game_with;
using fixture::Seats;
using fixture::to_frame;

// Compares field by field, so a failure tells which set differs.
void expect_same(const Observation& a, const Observation& b) {
  EXPECT_EQ(a.occupied, b.occupied);
  EXPECT_EQ(a.corners, b.corners);
  EXPECT_EQ(a.blocked, b.blocked);
  EXPECT_EQ(a.pieces, b.pieces);
  EXPECT_EQ(a.done, b.done);
}

TEST(observation, a_new_game_looks_the_same_to_every_seat) {
  const Game game;
  const Observation first = game.observe(0);
  // Entry j is the seat j places after the observer, and the start corners follow clockwise from
  // the observer's own at the top left.
  const Bitboard corners[] = {cells_of({{0, 0}}), cells_of({{0, 19}}), cells_of({{19, 19}}),
                              cells_of({{19, 0}})};
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_TRUE(first.occupied[j].is_empty());
    EXPECT_TRUE(first.blocked[j].is_empty());
    EXPECT_EQ(first.corners[j], corners[j]) << j;
    // 21 set bits, one for each piece type.
    EXPECT_EQ(first.pieces[j], 0x1FFFFFu);
    EXPECT_FALSE(first.done[j]);
  }
  for (std::size_t a = 1; a < 4; ++a) expect_same(game.observe(a), first);
}

// Seat 1 covers (0,19) and (1,18), the others their start corners; each seat misses a different
// piece and seat 3 holds none, so that the order of pieces and flags is visible.
Game example() {
  Seats seats;
  seats[0] = {cells_of({{0, 0}}), all_but({PieceType::I1})};
  seats[1] = {cells_of({{0, 19}, {1, 18}}), all_but({PieceType::I2, PieceType::V3})};
  seats[2] = {cells_of({{19, 19}}), all_but({PieceType::I3})};
  seats[3] = {cells_of({{19, 0}}), 0, code(PieceType::I1)};
  return game_with(seats);
}

TEST(observation, seat_0_sees_the_board_unturned) {
  const Game game = example();
  const Observation o = game.observe(0);
  const Bitboard all = cells_of({{0, 0}, {0, 19}, {1, 18}, {19, 19}, {19, 0}});
  EXPECT_EQ(o.occupied[1], cells_of({{0, 19}, {1, 18}}));
  EXPECT_EQ(o.corners[0], cells_of({{1, 1}}));
  // A seat's blocked set is every occupied cell, whoever owns it, plus the edge neighbours of its
  // own cells: (0,1) and (1,0) for seat 0.
  EXPECT_EQ(o.blocked[0], all | cells_of({{0, 1}, {1, 0}}));
  // The diagonals of (1,18) are (0,17), (2,17), (2,19) and (0,19); the last is seat 1's own cell
  // and drops out.
  EXPECT_EQ(o.corners[1], cells_of({{0, 17}, {2, 17}, {2, 19}}));
  // (0,18) and (1,19) each touch both cells of seat 1, while (1,17) and (2,18) touch (1,18) alone.
  EXPECT_EQ(o.blocked[1], all | cells_of({{0, 18}, {1, 17}, {1, 19}, {2, 18}}));
  EXPECT_EQ(o.corners[2], cells_of({{18, 18}}));
  EXPECT_EQ(o.blocked[2], all | cells_of({{18, 19}, {19, 18}}));
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(o.pieces[j], game.agent(j).remaining);
    EXPECT_EQ(o.done[j], j == 3);
  }
}

TEST(observation, seat_1_sees_itself_first_and_its_corner_top_left) {
  const Game game = example();
  const Observation o = game.observe(1);
  // Seat 1's frame takes board cell (r,c) to (19-c, r), so (0,19) becomes (0,0) and (1,18) becomes
  // (1,1).
  EXPECT_EQ(o.occupied[0], cells_of({{0, 0}, {1, 1}}));
  EXPECT_EQ(o.occupied[1], cells_of({{0, 19}}));
  EXPECT_EQ(o.occupied[2], cells_of({{19, 19}}));
  EXPECT_EQ(o.occupied[3], cells_of({{19, 0}}));
  EXPECT_EQ(o.corners[0], cells_of({{0, 2}, {2, 0}, {2, 2}}));
  EXPECT_EQ(o.pieces, (std::array<std::uint32_t, 4>{game.agent(1).remaining,
                                                    game.agent(2).remaining,
                                                    game.agent(3).remaining,
                                                    game.agent(0).remaining}));
  // Seat 3 is the one that is done, and from seat 1 it stands two places on, at entry 2.
  EXPECT_EQ(o.done, (std::array<bool, 4>{false, false, true, false}));
}

TEST(observation, masks_are_the_placement_masks_turned_into_the_frame) {
  const Game game = example();
  for (std::size_t a = 0; a < 4; ++a) {
    const Observation o = game.observe(a);
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t seat = RELATIVE_ORDER[a][j];
      // Checks the table before its value is used to pick the seat whose masks are compared.
      ASSERT_EQ(seat, (a + j) % 4);
      // These masks are in board coordinates, so they are turned by the observer a, not by the
      // seat they belong to.
      const PlacementMasks m = game.placement_masks(seat);
      EXPECT_EQ(o.occupied[j], to_frame(game.agent(seat).cells, a)) << a << "/" << j;
      EXPECT_EQ(o.corners[j], to_frame(m.corners, a)) << a << "/" << j;
      EXPECT_EQ(o.blocked[j], to_frame(m.blocked, a)) << a << "/" << j;
    }
  }
}

TEST(observation, each_seat_sees_a_board_cell_at_its_turned_position) {
  struct Case {
    std::size_t observer;
    fixture::Cell seen;
  };
  // Seat 0 covers board cell (2,5); observer a finds it in its entry for seat 0.
  const Case cases[] = {{0, {2, 5}}, {1, {14, 2}}, {2, {17, 14}}, {3, {5, 17}}};
  Seats seats;
  seats[0].cells = cells_of({{2, 5}});
  const Game game = game_with(seats);
  for (const Case& c : cases) {
    const Observation o = game.observe(c.observer);
    // Seat 0 stands 4 - a places after observer a: entry 3 for observer 1. The remainder brings
    // observer 0 back from 4 to entry 0.
    EXPECT_EQ(o.occupied[(4 - c.observer) % 4], cells_of({c.seen})) << "observer " << c.observer;
  }
}

TEST(observation, a_seat_whose_start_corner_is_taken_before_it_moves_has_no_corners) {
  Seats seats;
  seats[0].cells = cells_of({{0, 0}, {19, 19}});
  const Game game = game_with(seats);
  const Observation o = game.observe(0);
  EXPECT_TRUE(o.corners[2].is_empty());
  // Seat 2 has no cells and so no edge neighbours, which leaves the occupied cells alone as its
  // blocked set.
  EXPECT_EQ(o.blocked[2], seats[0].cells);
  const Observation own = game.observe(2);
  EXPECT_TRUE(own.corners[0].is_empty());
  // The half turn into seat 2's frame swaps (0,0) and (19,19), so the set reads the same as on the
  // board.
  EXPECT_EQ(own.blocked[0], cells_of({{0, 0}, {19, 19}}));
  EXPECT_TRUE(own.done[0]);
}

TEST(observation, observing_a_fifth_seat_is_an_internal_error) {
  const Game game;
  EXPECT_THROW((void)game.observe(4), InternalError);
}

}  // namespace
}  // namespace kestrix
