/*
 * Checks the two quarter-turn tables, ROTATE_CW and ROTATE_CCW, and Bitboard::permute, which
 * carries a set of cells through such a table. The tables span 420 cells, 20 rows of 21, where
 * column 20 is a guard column and not part of the board. Single entries are compared with the turn
 * formula first, then whole sets are turned and turned back. The last test covers indices outside
 * the table.
 */
#include "game/bitboard/rotate.h"

#include <gtest/gtest.h>

#include <array>

#include "fixtures.h"
#include "game/error.h"

namespace kestrix {
namespace {

using fixture::cells_of;

TEST(rotate, quarter_turns_carry_every_board_cell_to_its_turned_position) {
  for (std::uint32_t row = 0; row < 20; ++row) {
    for (std::uint32_t col = 0; col < 20; ++col) {
      EXPECT_EQ(ROTATE_CW[cell_at(row, col)], cell_at(col, 19 - row));
      EXPECT_EQ(ROTATE_CCW[cell_at(row, col)], cell_at(19 - col, row));
    }
  }
}

TEST(rotate, guard_cells_map_to_themselves) {
  for (std::uint32_t row = 0; row < 20; ++row) {
    EXPECT_EQ(ROTATE_CW[cell_at(row, 20)], cell_at(row, 20));
    EXPECT_EQ(ROTATE_CCW[cell_at(row, 20)], cell_at(row, 20));
  }
  // The board cell (2,3) moves to (3, 19 - 2) = (3,17) while the guard cell in the same set stays.
  const Bitboard with_guard = cells_of({{4, 20}, {2, 3}});
  EXPECT_EQ(with_guard.permute(ROTATE_CW), cells_of({{4, 20}, {3, 17}}));
}

// One hit on each target means that no two cells merge under a turn, so permute keeps the size of
// a set.
TEST(rotate, tables_are_inverse_permutations) {
  std::array<int, 420> hits_cw{};
  std::array<int, 420> hits_ccw{};
  for (std::uint32_t i = 0; i < 420; ++i) {
    ASSERT_LT(ROTATE_CW[i], 420u);
    ASSERT_LT(ROTATE_CCW[i], 420u);
    ++hits_cw[ROTATE_CW[i]];
    ++hits_ccw[ROTATE_CCW[i]];
    EXPECT_EQ(ROTATE_CCW[ROTATE_CW[i]], i);
  }
  for (std::uint32_t i = 0; i < 420; ++i) {
    EXPECT_EQ(hits_cw[i], 1) << i;
    EXPECT_EQ(hits_ccw[i], 1) << i;
  }
}

TEST(rotate, clockwise_permute_walks_the_corners_round) {
  struct Case {
    fixture::Cell from;
    fixture::Cell to;
  };
  const Case cases[] = {
      {{0, 0}, {0, 19}}, {{0, 19}, {19, 19}}, {{19, 19}, {19, 0}}, {{19, 0}, {0, 0}}};
  for (const Case& c : cases) {
    EXPECT_EQ(cells_of({c.from}).permute(ROTATE_CW), cells_of({c.to}));
    EXPECT_EQ(cells_of({c.to}).permute(ROTATE_CCW), cells_of({c.from}));
  }
}

TEST(rotate, four_turns_give_the_set_back_and_three_equal_one_the_other_way) {
  const Bitboard set = cells_of({{0, 0}, {0, 1}, {1, 0}, {7, 13}, {19, 4}, {12, 19}});
  const Bitboard once = set.permute(ROTATE_CW);
  const Bitboard twice = once.permute(ROTATE_CW);
  const Bitboard thrice = twice.permute(ROTATE_CW);
  EXPECT_EQ(thrice.permute(ROTATE_CW), set);
  EXPECT_EQ(thrice, set.permute(ROTATE_CCW));
  EXPECT_EQ(once.permute(ROTATE_CCW), set);
  EXPECT_EQ(twice, cells_of({{19, 19}, {19, 18}, {18, 19}, {12, 6}, {0, 15}, {7, 0}}));
  EXPECT_EQ(BOARD.permute(ROTATE_CW), BOARD);
  EXPECT_TRUE(EMPTY.permute(ROTATE_CCW).is_empty());
}

// Both ends are checked: 420 is the first cell without an entry, and 512 is a target outside the
// table.
TEST(rotate, permute_refuses_a_cell_outside_the_table) {
  EXPECT_THROW((void)Bitboard::with_cell(420).permute(ROTATE_CW), InternalError);
  CellTable wild = ROTATE_CW;
  wild[0] = 512;
  EXPECT_THROW((void)Bitboard::with_cell(0).permute(wild), InternalError);
}

}  // namespace
}  // namespace kestrix
