/*
 * Pins down the 512-bit cell set under the engine, from set algebra and shifts to byte images and
 * hashing. A board cell has the index row * 21 + col, so column 20 is a guard column outside the
 * board and 418 is the last board index. Expected sets are built from raw indices, from rows and
 * columns, or by a plain geometric count, and then compared as whole sets. Indices out of range
 * must raise InternalError. The tests share no state and can run in any order.
 */
#include "game/bitboard/bitboard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "fixtures.h"
#include "game/error.h"

namespace kestrix {
namespace {

using fixture::cells_of;

// Keeps the order in which ones() yields the cells and does not sort, so callers check order and
// repeats as well as membership.
std::vector<std::uint32_t> ones_of(const Bitboard& b) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : b.ones()) out.push_back(c);
  return out;
}

// Takes raw bit indices, where cells_of takes rows and columns, so a set can also hold guard cells
// such as 419.
Bitboard of_cells(std::initializer_list<std::uint32_t> cells) {
  Bitboard b;
  for (std::uint32_t c : cells) b |= Bitboard::with_cell(c);
  return b;
}

// Cells 127 and 128 lie on either side of a 128-bit boundary and 419 lies in the topmost 128 bits,
// so an operation that missed a word would show.
TEST(bitboard, set_algebra_works_cell_by_cell_across_all_words) {
  const Bitboard a = of_cells({0, 127, 128, 300, 419});
  const Bitboard b = of_cells({127, 300, 400});
  EXPECT_EQ(a | b, of_cells({0, 127, 128, 300, 400, 419}));
  EXPECT_EQ(a & b, of_cells({127, 300}));
  EXPECT_EQ(a - b, of_cells({0, 128, 419}));
  EXPECT_EQ(b - a, of_cells({400}));
  EXPECT_TRUE(a.intersects(b));
  EXPECT_FALSE((a - b).intersects(b));
  EXPECT_TRUE(EMPTY.is_empty());
  EXPECT_FALSE(Bitboard::with_cell(511).is_empty());
  EXPECT_FALSE(EMPTY.intersects(BOARD));
}

TEST(bitboard, board_holds_the_400_cells_outside_the_guard_column) {
  EXPECT_EQ(BOARD.count(), 400u);
  const std::vector<std::uint32_t> cells = ones_of(BOARD);
  ASSERT_EQ(cells.size(), 400u);
  // Runs on across the rows: entry 20 of the list is cell 21, the start of row 1, because guard
  // cell 20 is skipped.
  std::size_t i = 0;
  for (std::uint32_t row = 0; row < 20; ++row) {
    for (std::uint32_t col = 0; col < 20; ++col) EXPECT_EQ(cells[i++], row * 21 + col);
  }
  for (std::uint32_t row = 0; row < 20; ++row) EXPECT_FALSE(BOARD.contains(row * 21 + 20));
}

TEST(bitboard, ones_lists_cells_in_ascending_order_once_each) {
  EXPECT_TRUE(ones_of(EMPTY).empty());
  const std::vector<std::uint32_t> cells = {0, 1, 63, 64, 127, 128, 255, 256, 383, 384, 419, 511};
  Bitboard b;
  // Inserted from the highest index down, so the ascending result cannot come from the order of
  // insertion.
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) b |= Bitboard::with_cell(*it);
  EXPECT_EQ(ones_of(b), cells);
}

// Cell 419 is 19 * 21 + 20, a guard cell: in range, but not on the board. 420 is the first index
// that contains refuses, while with_cell accepts indices up to 511.
TEST(bitboard, contains_guards_the_cell_range) {
  EXPECT_FALSE(BOARD.contains(419));
  EXPECT_TRUE(BOARD.contains(418));
  EXPECT_FALSE(EMPTY.contains(0));
  try {
    (void)BOARD.contains(420);
    FAIL() << "contains(420) returned";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Bitboard index 420 out of range [0, 419]");
  }
  EXPECT_THROW((void)Bitboard::with_cell(512), InternalError);
}

TEST(bitboard, shifted_moves_bits_across_word_boundaries_and_drops_the_overflow) {
  struct Case {
    std::uint32_t cell;
    int k;
    int expected;  // -1: the bit leaves 0..511
  };
  // Cell 383 moved by 128 lands on 511, the last bit, and is kept; 200 moved by 312 would land on
  // 512 and 10 moved by -11 on -1, so both leave the set empty. Moving 100 by 200 skips a whole
  // 128-bit word.
  const Case cases[] = {
      {0, 1, 1},       {127, 1, 128},  {128, -1, 127}, {100, 200, 300}, {400, -300, 100},
      {5, 384, 389},   {511, 1, -1},   {0, -1, -1},    {10, -11, -1},   {200, 312, -1},
      {383, 128, 511}, {511, -511, 0}, {3, 0, 3},
  };
  for (const Case& c : cases) {
    const Bitboard got = Bitboard::with_cell(c.cell).shifted(c.k);
    if (c.expected < 0) {
      EXPECT_TRUE(got.is_empty()) << c.cell << " shifted by " << c.k;
    } else {
      EXPECT_EQ(got, Bitboard::with_cell(static_cast<std::uint32_t>(c.expected)))
          << c.cell << " shifted by " << c.k;
    }
  }
}

// Neighbours counted by row and column, to check the shift-based sets against plain geometry.
Bitboard neighbours_by_geometry(std::uint32_t row, std::uint32_t col, bool diagonal) {
  Bitboard b;
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      // An edge neighbour has exactly one zero offset and a diagonal one has none. The cell
      // itself, with both offsets zero, passes neither test and is left out in both modes.
      const bool is_edge = (dr == 0) != (dc == 0);
      const bool is_diagonal = dr != 0 && dc != 0;
      if (diagonal ? !is_diagonal : !is_edge) continue;
      // Signed, so that a step up from row 0 gives -1 and fails the range check below instead of
      // wrapping to a large number.
      const int r = static_cast<int>(row) + dr;
      const int c = static_cast<int>(col) + dc;
      if (r < 0 || r >= 20 || c < 0 || c >= 20) continue;
      b |= Bitboard::with_cell(static_cast<std::uint32_t>(r * 21 + c));
    }
  }
  return b;
}

// A step right from (0,19), cell 19, reaches guard cell 20, and so does a step left from (1,0),
// cell 21. Neither may appear in the result, nor may the cells below row 19.
TEST(bitboard, neighbours_of_every_cell_never_wrap_or_reach_guard_cells) {
  for (std::uint32_t row = 0; row < 20; ++row) {
    for (std::uint32_t col = 0; col < 20; ++col) {
      const Bitboard one = Bitboard::with_cell(cell_at(row, col));
      EXPECT_EQ(one.edge_neighbours(), neighbours_by_geometry(row, col, false))
          << "(" << row << "," << col << ")";
      EXPECT_EQ(one.diagonal_neighbours(), neighbours_by_geometry(row, col, true))
          << "(" << row << "," << col << ")";
    }
  }
}

TEST(bitboard, neighbours_at_the_corners) {
  EXPECT_EQ(cells_of({{0, 0}}).edge_neighbours(), cells_of({{0, 1}, {1, 0}}));
  EXPECT_EQ(cells_of({{0, 19}}).diagonal_neighbours(), cells_of({{1, 18}}));
  EXPECT_EQ(cells_of({{19, 0}}).diagonal_neighbours(), cells_of({{18, 1}}));
  // Every board cell has both an edge and a diagonal neighbour on the board, so the union gives
  // the whole board back, and equality also proves that no guard cell got in.
  EXPECT_EQ(BOARD.edge_neighbours(), BOARD);
  EXPECT_EQ(BOARD.diagonal_neighbours(), BOARD);
}

TEST(bitboard, neighbours_of_a_set_are_the_union_over_its_cells) {
  // (5,19) is cell 124 and (6,0) is cell 126, with only guard cell 125 between them, so a leak
  // across the row end would show here.
  const Bitboard set = cells_of({{0, 0}, {0, 1}, {5, 19}, {6, 0}, {19, 10}});
  Bitboard edge;
  Bitboard diag;
  for (std::uint32_t c : set.ones()) {
    edge |= Bitboard::with_cell(c).edge_neighbours();
    diag |= Bitboard::with_cell(c).diagonal_neighbours();
  }
  EXPECT_EQ(set.edge_neighbours(), edge);
  EXPECT_EQ(set.diagonal_neighbours(), diag);
  EXPECT_TRUE(set.edge_neighbours().contains(cell_at(0, 0)));  // own cells are not removed
}

TEST(bitboard, image_puts_cell_i_at_bit_i_mod_8_of_its_word_group) {
  std::array<std::uint8_t, 64> image{};
  Bitboard::with_cell(0).write_image(image.data());
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(image[i], i == 48 ? 0x01 : 0x00) << i;
  // The buffer still holds the image of cell 0, so the write has to clear byte 48 too. Cell 418 is
  // bit 34 of the topmost group, which is byte 4, bit 2.
  Bitboard::with_cell(418).write_image(image.data());
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(image[i], i == 4 ? 0x04 : 0x00) << i;

  for (std::uint32_t cell = 0; cell < 512; ++cell) {
    std::array<std::uint8_t, 64> expected{};
    // The 128-bit groups are stored highest first, but the bytes within a group run upwards. Cell
    // 300 is bit 44 of group 2, so it falls in byte 16 + 5 = 21, at bit 4.
    const std::size_t byte = (3 - cell / 128) * 16 + (cell % 128) / 8;
    expected[byte] = static_cast<std::uint8_t>(1u << (cell % 8));
    Bitboard::with_cell(cell).write_image(image.data());
    ASSERT_EQ(image, expected) << "cell " << cell;
    ASSERT_EQ(Bitboard::from_image(expected.data()), Bitboard::with_cell(cell)) << "cell " << cell;
  }
}

TEST(bitboard, image_round_trips_a_whole_set) {
  std::array<std::uint8_t, 64> image{};
  BOARD.write_image(image.data());
  EXPECT_EQ(Bitboard::from_image(image.data()), BOARD);
}

TEST(bitboard, place_shape_shifts_by_row_times_21_plus_col) {
  EXPECT_EQ(Bitboard::place_shape(1, 19, 19), Bitboard::with_cell(418));
  EXPECT_EQ(Bitboard::place_shape(1, 0, 0), Bitboard::with_cell(0));
  // X.X/XXX at row 2, column 3.
  const u128 u = (u128{1} << 0) | (u128{1} << 2) | (u128{1} << 21) | (u128{1} << 22) |
                 (u128{1} << 23);
  // The column comes before the row in the arguments. The offset is 2 * 21 + 3 = 45, so shape bit
  // 21, the start of the second shape row, lands on cell 66, which is (3,3).
  EXPECT_EQ(Bitboard::place_shape(u, 3, 2),
            cells_of({{2, 3}, {2, 5}, {3, 3}, {3, 4}, {3, 5}}));
}

TEST(bitboard, place_shape_outside_the_board_is_an_internal_error) {
  struct Case {
    std::uint32_t col;
    std::uint32_t row;
    const char* message;
  };
  const Case cases[] = {
      {20, 0, "Invalid translation of (0,0) to (20,0)"},
      {0, 20, "Invalid translation of (0,0) to (0,20)"},
      {25, 31, "Invalid translation of (0,0) to (25,31)"},
  };
  for (const Case& c : cases) {
    try {
      (void)Bitboard::place_shape(1, c.col, c.row);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The bytes are packed 20 to a row while the cells are 21 apart, so (1,0) is byte 20 but cell 21.
// The guard column must take up no byte.
TEST(bitboard, cell_bytes_hold_one_byte_per_board_cell_in_row_major_order) {
  // Every row start and end of every word boundary: cells 0, 19, 127/128 straddles, 418.
  const Bitboard sets[] = {EMPTY, BOARD, of_cells({0, 19, 106, 127, 128, 147, 255, 256, 398, 418}),
                           BOARD - of_cells({0, 21, 126, 127, 128, 129, 383, 384, 418})};
  for (const Bitboard& set : sets) {
    std::array<std::uint8_t, 400> bytes{};
    set.write_cell_bytes(bytes.data());
    for (std::uint32_t row = 0; row < 20; ++row) {
      for (std::uint32_t col = 0; col < 20; ++col) {
        ASSERT_EQ(bytes[row * 20 + col], set.contains(cell_at(row, col)) ? 1 : 0)
            << "row " << row << " col " << col;
      }
    }
  }
}

// A hash that ignored one word would give all single cells of that word the same value, and fewer
// than 512 hashes would be left.
TEST(bitboard, hash_tells_apart_every_single_cell_set) {
  std::unordered_set<std::size_t> hashes;
  for (std::uint32_t cell = 0; cell < 512; ++cell) {
    hashes.insert(std::hash<Bitboard>{}(Bitboard::with_cell(cell)));
  }
  EXPECT_EQ(hashes.size(), 512u);
  EXPECT_EQ(std::hash<Bitboard>{}(cells_of({{3, 4}})), std::hash<Bitboard>{}(cells_of({{3, 4}})));
}

}  // namespace
}  // namespace kestrix
