// The placement rules: the masks that decide legality, step, and the finished flags.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::AgentSetup;
using fixture::all_but;
using fixture::cells_of;
using fixture::frame_slot;
using fixture::game_with;
using fixture::Seats;
using fixture::to_board;

// While a seat has no cells, its start corner is its only corner cell and nothing is blocked. The
// corners run clockwise from seat 0's (0,0), so seat s starts where s quarter turns take that
// cell.
TEST(rules, new_game_masks_are_just_the_start_corners) {
  const Game game;
  for (std::size_t a = 0; a < 4; ++a) {
    const PlacementMasks m = game.placement_masks(a);
    EXPECT_TRUE(m.blocked.is_empty()) << a;
    EXPECT_EQ(m.corners, Bitboard::with_cell(START_CORNERS[a])) << a;
  }
  EXPECT_EQ(START_CORNERS[1], cell_at(0, 19));
  EXPECT_EQ(START_CORNERS[2], cell_at(19, 19));
  EXPECT_EQ(START_CORNERS[3], cell_at(19, 0));
}

// A corner cell is free, diagonal to an own cell and not on an own edge; blocked joins all
// occupied cells with the own edge neighbours. Seat 1 shows the overlap: its cells (0,19) and
// (1,18) are diagonal to each other, yet neither is a corner cell because both are occupied, which
// leaves (0,17), (2,17) and (2,19).
TEST(rules, masks_block_occupied_cells_and_own_edges_and_open_own_diagonals) {
  Seats seats;
  seats[0].cells = cells_of({{0, 0}});
  seats[1].cells = cells_of({{0, 19}, {1, 18}});
  seats[2].cells = cells_of({{19, 19}});
  seats[3].cells = cells_of({{19, 0}});
  const Game game = game_with(seats);
  const Bitboard occupied = cells_of({{0, 0}, {0, 19}, {1, 18}, {19, 19}, {19, 0}});

  const PlacementMasks m0 = game.placement_masks(0);
  EXPECT_EQ(m0.corners, cells_of({{1, 1}}));
  EXPECT_EQ(m0.blocked, occupied | cells_of({{0, 1}, {1, 0}}));
  const PlacementMasks m1 = game.placement_masks(1);
  EXPECT_EQ(m1.corners, cells_of({{0, 17}, {2, 17}, {2, 19}}));
  EXPECT_EQ(m1.blocked, occupied | cells_of({{0, 18}, {1, 17}, {1, 19}, {2, 18}}));
  const PlacementMasks m2 = game.placement_masks(2);
  EXPECT_EQ(m2.corners, cells_of({{18, 18}}));
  EXPECT_EQ(m2.blocked, occupied | cells_of({{18, 19}, {19, 18}}));
}

// Seat 3 starts at (19,0), which seat 0 holds, so it can never place a first piece and is done at
// once. Its blocked mask is just the occupied cells, since it has no edges of its own. Seat 1 has
// no cells either, but its corner (0,19) is free.
TEST(rules, a_seat_without_cells_whose_start_corner_is_taken_has_no_corners) {
  Seats seats;
  seats[0].cells = cells_of({{19, 0}, {0, 0}});
  const Game game = game_with(seats);
  const PlacementMasks m3 = game.placement_masks(3);
  EXPECT_TRUE(m3.corners.is_empty());
  EXPECT_EQ(m3.blocked, seats[0].cells);
  EXPECT_TRUE(game.agent(3).done);
  EXPECT_FALSE(game.agent(1).done);
}

// Every slot, for every seat on the empty board: accepted exactly when the placement it names
// covers that seat's start corner once carried from the seat's frame onto the board.
TEST(rules, first_piece_must_cover_the_own_start_corner) {
  const ActionSet& set = ActionSet::get();
  for (std::uint8_t seat = 0; seat < 4; ++seat) {
    const Game start = game_with(Seats{}, seat);
    int accepted = 0;
    for (std::uint32_t slot = 0; slot < set.grid.size(); ++slot) {
      Game game = start;
      const bool ok = !game.step(slot).has_value();
      const auto n = set.grid[slot];
      // A slot that names no placement has no n, so EMPTY stands in and n is not dereferenced;
      // step must refuse such a slot.
      const Bitboard on_board = n ? to_board(set.actions[*n].cells, seat) : EMPTY;
      ASSERT_EQ(ok, n && on_board.contains(START_CORNERS[seat]))
          << "seat " << +seat << " slot " << slot;
      if (!ok) continue;
      ++accepted;
      ASSERT_EQ(game.agent(seat).cells, on_board);
      ASSERT_FALSE(game.agent(seat).has_piece(set.actions[*n].piece_type));
      ASSERT_EQ(game.current_agent(), (seat + 1u) % 4);
    }
    // The count is the same for every seat because slots name placements in the seat's own frame.
    // The unary plus makes the uint8_t print as a number.
    EXPECT_EQ(accepted, 58) << "seat " << +seat;
  }
}

// The cells are drawn as seat 0 sees the board and turned for the other seats, so accepted has to
// hold for all four.
struct PlacementCase {
  const char* name;
  Bitboard cells;
  bool accepted;
};

// Seat 0 holds V3 as XX/X. in its corner; seat 1 has one cell at (3,1). The cases are drawn for
// seat 0 and replayed for every seat with the whole position turned to that seat's corner.
TEST(rules, later_pieces_touch_own_corners_never_own_edges_and_no_occupied_cell) {
  // The V3 opens just two corner cells, (1,2) and (2,1). The cell (1,1) is diagonal to (0,0) but
  // shares edges with (0,1) and (1,0), and an own edge outweighs any diagonal. Edges with another
  // seat do not matter: (2,1) lies against seat 1's (3,1) and is accepted.
  const PlacementCase cases[] = {
      {"diagonal only", cells_of({{1, 2}}), true},
      {"diagonal and an edge of another seat", cells_of({{2, 1}}), true},
      {"longer piece diagonal only", cells_of({{1, 2}, {2, 2}, {3, 2}}), true},
      {"edge and diagonal with own piece", cells_of({{1, 1}}), false},
      {"one cell diagonal, one on an own edge", cells_of({{2, 0}, {2, 1}}), false},
      {"covers another seat's cell", cells_of({{2, 1}, {3, 1}}), false},
      {"covers an own cell", cells_of({{0, 1}, {0, 2}}), false},
      {"own start corner again", cells_of({{0, 0}}), false},
      {"touches another seat only", cells_of({{4, 1}}), false},
      {"touches nothing", cells_of({{5, 5}}), false},
  };
  for (std::uint8_t seat = 0; seat < 4; ++seat) {
    Seats seats;
    seats[seat] = {to_board(cells_of({{0, 0}, {0, 1}, {1, 0}}), seat), all_but({PieceType::V3}),
                   code(PieceType::V3)};
    seats[(seat + 1) % 4].cells = to_board(cells_of({{3, 1}}), seat);
    const Game start = game_with(seats, seat);
    for (const PlacementCase& c : cases) {
      Game game = start;
      const Bitboard on_board = to_board(c.cells, seat);
      const bool ok = !game.step(frame_slot(seat, on_board)).has_value();
      EXPECT_EQ(ok, c.accepted) << c.name << ", seat " << +seat;
      if (ok) {
        EXPECT_EQ(game.agent(seat).cells, start.agent(seat).cells | on_board);
        EXPECT_EQ(game.agent(seat).placed, start.agent(seat).placed + 1);
      } else {
        EXPECT_EQ(game, start) << c.name << ", seat " << +seat;
      }
    }
  }
}

TEST(rules, a_piece_type_is_placed_once) {
  Seats seats;
  seats[0] = {cells_of({{0, 0}, {0, 1}, {1, 0}}), all_but({PieceType::V3}), code(PieceType::V3)};
  // This placement is legal by position: (1,2) is diagonal to (0,1) and none of its cells lies on
  // an own edge. Giving the piece back through remaining makes the same slot acceptable, so the
  // first refusal comes from the missing piece alone.
  const std::uint32_t v3_again = frame_slot(0, cells_of({{1, 2}, {1, 3}, {2, 2}}));
  Game game = game_with(seats);
  EXPECT_TRUE(game.step(v3_again).has_value());
  seats[0].remaining = ALL_PIECES_MASK;
  game = game_with(seats);
  EXPECT_FALSE(game.step(v3_again).has_value());
}

// Seat 0 is to move and can place, so passing with nullopt is refused like a bad slot. Whatever
// the reason, the caller gets the same message and keeps the turn, so it can try again with
// another action.
TEST(rules, refusals_carry_one_message_and_change_nothing) {
  const std::optional<std::uint32_t> refused[] = {
      std::nullopt,                // no action for a seat that can still place
      36400,                       // past the grid
      0xFFFFFFFF,                  // far past the grid
      419,                         // I2 lying flat does not fit at column 19
      fixture::slot_of(0, 5, 5),   // far from the start corner
      fixture::slot_of(0, 0, 19),  // seat 1's start corner
  };
  const Game start;
  for (const auto& action : refused) {
    Game game = start;
    const std::optional<InvalidAction> error = game.step(action);
    ASSERT_TRUE(error.has_value()) << action.value_or(0);
    EXPECT_EQ(error->message(), "Action index not available");
    EXPECT_EQ(game, start);
    EXPECT_EQ(game.current_agent(), 0u);
    EXPECT_EQ(game.ply(), 0);
  }
}

// A finished seat is not skipped: it takes its turn, and step accepts nullopt from it.
TEST(rules, the_turn_passes_to_the_next_seat_even_when_it_is_finished) {
  Seats seats;
  seats[1].remaining = 0;
  Game game = game_with(seats);
  ASSERT_TRUE(game.agent(1).done);
  ASSERT_FALSE(game.step(fixture::slot_of(0, 0, 0)).has_value());
  EXPECT_EQ(game.current_agent(), 1u);
  EXPECT_FALSE(game.step(std::nullopt).has_value());
  EXPECT_EQ(game.current_agent(), 2u);
  // ply counts pieces, not turns: 21 for seat 1, which holds none any more, plus the one seat 0
  // placed. The pass adds nothing.
  EXPECT_EQ(game.ply(), 22);
}

// One move of seat 0 that takes seat 1's last legal placement away, without seat 1 moving.
TEST(rules, a_seat_is_finished_as_soon_as_another_seat_takes_its_last_placement) {
  struct Case {
    const char* name;
    AgentSetup seat0;
    AgentSetup seat1;
    Bitboard move;
  };
  // In the first case seat 1's only corner cell is (1,18), which seat 0 covers. In the third case
  // seat 1 holds just I2, which must cover (1,18) and one neighbour: (0,18) and (1,19) are on its
  // own edge, (2,18) is seat 0's, and the move takes the last one, (1,17). The corner cell itself
  // stays free there, so looking at corners alone would miss that the seat is finished.
  const Case cases[] = {
      {"last free corner cell covered", {cells_of({{2, 17}})}, {cells_of({{0, 19}})},
       cells_of({{1, 18}})},
      {"start corner covered before the first piece", {cells_of({{1, 18}})}, {},
       cells_of({{0, 19}})},
      {"the only held piece no longer fits at the free corner", {cells_of({{2, 18}})},
       {cells_of({{0, 19}}), fixture::bit(PieceType::I2), code(PieceType::I5)},
       cells_of({{1, 17}})},
  };
  for (const Case& c : cases) {
    Game game = game_with(Seats{c.seat0, c.seat1, {}, {}});
    // Without this check a seat that was finished from the start would pass the test.
    ASSERT_FALSE(game.agent(1).done) << c.name;
    ASSERT_FALSE(game.step(frame_slot(0, c.move)).has_value()) << c.name;
    EXPECT_TRUE(game.agent(1).done) << c.name;
    EXPECT_FALSE(game.agent(0).done) << c.name;
    EXPECT_FALSE(game.agent(2).done) << c.name;
    EXPECT_FALSE(game.agent(3).done) << c.name;
    EXPECT_EQ(game.current_agent(), 1u) << c.name;
  }
}

TEST(rules, seats_without_a_piece_or_a_corner_are_finished_and_no_others) {
  // Seat 0 still has an open corner cell at (1,1), so only its empty hand can finish it; seat 1
  // has a full hand, so only its lost start corner can.
  Seats seats;
  seats[0] = {cells_of({{0, 0}}), 0, code(PieceType::I1)};
  seats[2].cells = cells_of({{0, 19}});
  Game game = game_with(seats);
  EXPECT_TRUE(game.agent(0).done);   // no piece left
  EXPECT_TRUE(game.agent(1).done);   // start corner taken
  EXPECT_FALSE(game.agent(2).done);  // its cell at (0,19) opens (1,18)
  EXPECT_FALSE(game.agent(3).done);
}

// Seat 0 holds (0,0), so its only corner cell is (1,1), in a pocket that seat 2 walls in. The
// finished test skips the pieces without room there before it tries their footprints; a piece
// with room must still fit the pocket's shape.
TEST(rules, a_corner_cell_in_a_pocket_takes_just_the_pieces_that_fit_in_it) {
  const Bitboard corridor_3 = cells_of({{1, 1}, {1, 2}, {1, 3}});
  const Bitboard corridor_5 = cells_of({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}});
  const Bitboard square = cells_of({{1, 1}, {1, 2}, {2, 1}, {2, 2}});
  struct Case {
    const char* name;
    Bitboard pocket;
    PieceType piece;
    bool fits;
  };
  // Room and shape fail separately. I4 in the corridor of three and P in the square have more
  // cells than the pocket, while V3 in the corridor and I4 in the square have enough cells but no
  // footprint that fits.
  const Case cases[] = {
      {"a straight piece as long as a corridor", corridor_3, PieceType::I3, true},
      {"a bent piece of as many cells", corridor_3, PieceType::V3, false},
      {"a piece one cell longer", corridor_3, PieceType::I4, false},
      {"a five-cell piece in a corridor of five", corridor_5, PieceType::I5, true},
      {"a square piece in a square pocket", square, PieceType::O, true},
      {"a straight piece of as many cells", square, PieceType::I4, false},
      {"a five-cell piece there", square, PieceType::P, false},
  };
  const Bitboard own = cells_of({{0, 0}});
  for (const Case& c : cases) {
    Seats seats;
    seats[0] = {own, fixture::bit(c.piece), code(PieceType::I1)};
    // The wall is every cell that shares an edge with the pocket, less the pocket itself, so no
    // piece can leave it. Taking out own keeps the two seats from holding the same cell.
    seats[2].cells = c.pocket.edge_neighbours() - c.pocket - own;
    EXPECT_EQ(game_with(seats).agent(0).done, !c.fits) << c.name;
  }
}

}  // namespace
}  // namespace kestrix
