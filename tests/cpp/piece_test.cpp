/*
 * Checks the catalogue of piece orientations and the placements built from each one. Shape masks
 * are unpacked into sets of (row, column) pairs, and the turning and mirroring helpers work on
 * those sets, so the expected orientations are computed apart from the catalogue. Two numberings
 * meet here: a cell is bit row * 21 + col, while a translation is row * 20 + col. Several tests
 * pick orientations by their absolute position in the catalogue, so a change of its order shows up
 * in them as wrong shapes.
 */
#include "game/pieces/piece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace kestrix {
namespace {

using fixture::cells_of;

using Shape = std::set<std::pair<int, int>>;

// Rows are 21 bits apart, so bit 22 becomes (1,1). Five rows reach bit 84 at column 0, which still
// fits into the 128 bits.
Shape shape_of(const Piece& p) {
  Shape s;
  const u128 mask = p.shape_mask();
  for (int bit = 0; bit < 128; ++bit) {
    if ((mask >> bit) & 1) s.insert({bit / 21, bit % 21});
  }
  return s;
}

// Moves the shape so that its topmost row and leftmost column are 0.
Shape normalised(const Shape& s) {
  // Larger than any coordinate the masks can give, so the first cell replaces both. An empty shape
  // skips both loops and comes back empty.
  int top = 100;
  int left = 100;
  for (auto [r, c] : s) {
    top = std::min(top, r);
    left = std::min(left, c);
  }
  Shape out;
  for (auto [r, c] : s) out.insert({r - top, c - left});
  return out;
}

// A quarter turn makes columns negative, so the result is moved back to the origin: (0,0), (0,1),
// (1,1) turns to (0,0), (1,0), (1,-1) and ends as (0,1), (1,1), (1,0).
Shape turned(const Shape& s) {
  Shape out;
  for (auto [r, c] : s) out.insert({c, -r});
  return normalised(out);
}

// Flips left and right: (0,0), (0,1), (1,0) becomes (0,0), (0,-1), (1,0), then (0,1), (0,0),
// (1,1).
Shape mirrored(const Shape& s) {
  Shape out;
  for (auto [r, c] : s) out.insert({r, -c});
  return normalised(out);
}

TEST(piece, catalogue_has_the_orientations_and_placements_of_every_type) {
  struct Case {
    PieceType type;
    std::uint32_t first;
    std::uint32_t last;
    std::size_t placements;
  };
  using enum PieceType;
  // Orientation ranges include both ends, and placements are summed over them. V3 has four
  // orientations in a 2 by 2 box, each with 19 * 19 = 361 positions, which makes 1444.
  const Case cases[] = {
      {I1, 0, 0, 400},     {I2, 1, 2, 760},     {V3, 3, 6, 1444},    {I3, 7, 8, 720},
      {T4, 9, 12, 1368},   {O, 13, 13, 361},    {L4, 14, 21, 2736},  {I4, 22, 23, 680},
      {Z4, 24, 27, 1368},  {F, 28, 35, 2592},   {X, 36, 36, 324},    {P, 37, 44, 2736},
      {W, 45, 48, 1296},   {Z5, 49, 52, 1296},  {Y, 53, 60, 2584},   {L5, 61, 68, 2584},
      {U, 69, 72, 1368},   {T5, 73, 76, 1296},  {V5, 77, 80, 1296},  {N, 81, 88, 2584},
      {I5, 89, 90, 640},
  };
  const std::vector<Piece> pieces = generate();
  // Must stop the test on a mismatch, since the loops below index up to 90.
  ASSERT_EQ(pieces.size(), NUM_ORIENTATIONS);
  std::size_t total = 0;
  for (const Case& c : cases) {
    std::size_t placements = 0;
    for (std::uint32_t o = c.first; o <= c.last; ++o) {
      EXPECT_EQ(pieces[o].piece_type, c.type) << "orientation " << o;
      // The orientation number restarts at 0 for each type, unlike the position in the catalogue.
      EXPECT_EQ(pieces[o].orientation, o - c.first) << "orientation " << o;
      placements += pieces[o].build_translations().size();
    }
    EXPECT_EQ(placements, c.placements) << name(c.type);
    total += placements;
  }
  EXPECT_EQ(total, 30433u);
}

TEST(piece, end_records_and_the_open_u_rows_have_their_shapes) {
  const std::vector<Piece> pieces = generate();
  EXPECT_EQ(pieces[0].piece_type, PieceType::I1);
  EXPECT_EQ(pieces[0].max_row, 19u);
  EXPECT_EQ(pieces[0].max_col, 19u);
  EXPECT_EQ(pieces[90].piece_type, PieceType::I5);
  EXPECT_EQ(pieces[90].max_row, 15u);
  EXPECT_EQ(pieces[90].max_col, 19u);
  EXPECT_EQ(shape_of(pieces[90]), (Shape{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  // The U lies in 2 rows and 3 columns, so its top left can go down to row 18 and right to column
  // 17.
  EXPECT_EQ(pieces[69].max_row, 18u);
  EXPECT_EQ(pieces[69].max_col, 17u);
  EXPECT_EQ(shape_of(pieces[69]), (Shape{{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(shape_of(pieces[70]), (Shape{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}}));
  EXPECT_EQ(pieces[69].shape_mask(), (u128{1} << 0) | (u128{1} << 2) | (u128{1} << 21) |
                                         (u128{1} << 22) | (u128{1} << 23));
}

TEST(piece, catalogue_is_in_code_then_orientation_order) {
  const std::vector<Piece> pieces = generate();
  EXPECT_TRUE(std::is_sorted(pieces.begin(), pieces.end()));
  // is_sorted accepts equal neighbours; this loop does not, so no record may appear twice.
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_TRUE(pieces[i - 1] < pieces[i]) << i;
}

TEST(piece, shapes_fit_their_bounds_and_touch_the_top_left_edges) {
  for (const Piece& p : generate()) {
    const Shape s = shape_of(p);
    EXPECT_EQ(s.size(), cell_count(p.piece_type)) << name(p.piece_type) << " " << p.orientation;
    // Normalising leaves a shape unchanged exactly when it already touches row 0 and column 0.
    EXPECT_EQ(normalised(s), s) << name(p.piece_type) << " " << p.orientation;
    int height = 0;
    int width = 0;
    for (auto [r, c] : s) {
      height = std::max(height, r + 1);
      width = std::max(width, c + 1);
    }
    EXPECT_EQ(p.max_row, 20u - static_cast<std::uint32_t>(height));
    EXPECT_EQ(p.max_col, 20u - static_cast<std::uint32_t>(width));
  }
}

// Each type's orientations are exactly the distinct shapes under quarter turns and mirroring:
// the action catalogue turns every action and expects to find it again.
TEST(piece, orientations_of_a_type_are_its_distinct_turns_and_mirror_images) {
  const std::vector<Piece> pieces = generate();
  for (PieceType t : ALL) {
    std::vector<Shape> listed;
    for (const Piece& p : pieces) {
      if (p.piece_type == t) listed.push_back(shape_of(p));
    }
    std::set<Shape> orbit;
    Shape s = listed.front();
    // Four turns bring the shape back to its start, so the second round begins at its mirror
    // image. The set merges equal images: O leaves 1 of the 8, I2 leaves 2 and F keeps all 8.
    for (int m = 0; m < 2; ++m) {
      for (int q = 0; q < 4; ++q) {
        orbit.insert(s);
        s = turned(s);
      }
      s = mirrored(s);
    }
    EXPECT_EQ(std::set<Shape>(listed.begin(), listed.end()), orbit) << name(t);
    // The set comparison above hides an orientation listed twice; the sizes reveal it.
    EXPECT_EQ(listed.size(), orbit.size()) << name(t);
  }
}

TEST(piece, placements_cover_every_fitting_position_in_translation_order) {
  for (const Piece& p : generate()) {
    const std::vector<Placement> placements = p.build_translations();
    ASSERT_EQ(placements.size(), std::size_t{p.max_row + 1} * (p.max_col + 1));
    std::size_t i = 0;
    for (std::uint32_t row = 0; row <= p.max_row; ++row) {
      for (std::uint32_t col = 0; col <= p.max_col; ++col, ++i) {
        const Placement& pl = placements[i];
        EXPECT_EQ(pl.translation, row * 20 + col);
        // The two numberings part from row 1 on: at row 1, column 2 the translation is 22 but the
        // shift is 23.
        const int shift = static_cast<int>(row * 21 + col);
        EXPECT_EQ(pl.cells, Bitboard::from_low(p.shape_mask()).shifted(shift));
        // Each 21-bit row has a spare bit after column 19, and a placement that ran over the right
        // edge would land on it.
        EXPECT_EQ(pl.cells - BOARD, EMPTY) << "orientation of " << name(p.piece_type);
        EXPECT_EQ(pl.cells.count(), cell_count(p.piece_type));
      }
    }
  }
}

TEST(piece, placements_of_single_orientations) {
  const std::vector<Piece> pieces = generate();
  const std::vector<Placement> i1 = pieces[0].build_translations();
  ASSERT_EQ(i1.size(), 400u);
  for (std::uint32_t t = 0; t < 400; ++t) {
    EXPECT_EQ(i1[t].translation, t);
    // Translation 20 is the start of row 1, which is bit 21.
    EXPECT_EQ(i1[t].cells, Bitboard::with_cell((t / 20) * 21 + t % 20));
  }

  const std::vector<Placement> i5 = pieces[89].build_translations();
  ASSERT_EQ(i5.size(), 320u);
  EXPECT_EQ(i5.front().translation, 0u);
  EXPECT_EQ(i5.front().cells, cells_of({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  // The flat I5 fits at columns 0 to 15 of 20 rows, 320 positions, and the last is 19 * 20 + 15 =
  // 395.
  EXPECT_EQ(i5.back().translation, 395u);
  EXPECT_EQ(i5.back().cells, cells_of({{19, 15}, {19, 16}, {19, 17}, {19, 18}, {19, 19}}));

  const std::vector<Placement> o = pieces[13].build_translations();
  const auto at = std::find_if(o.begin(), o.end(), [](const Placement& pl) {
    return pl.translation == 378;
  });
  ASSERT_NE(at, o.end());
  // Translation 378 is row 18, column 18, the last place for O. Its first cell is 18 * 21 + 18 =
  // 396, and the row below adds 21.
  EXPECT_EQ(at->cells, Bitboard::with_cell(396) | Bitboard::with_cell(397) |
                           Bitboard::with_cell(417) | Bitboard::with_cell(418));

  const std::vector<Placement> u = pieces[69].build_translations();
  EXPECT_EQ(u.front().translation, 0u);
  EXPECT_EQ(u.front().cells, cells_of({{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

}  // namespace
}  // namespace kestrix
