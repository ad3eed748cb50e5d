/*
 * Turns the textual orientation table into Piece values and those into board placements.
 * generate() parses each shape into row spans and sorts the result; build_translations() then
 * packs the spans into one mask and shifts it to every position where the box fits.
 */
#include "game/pieces/piece.h"

#include <algorithm>
#include <string>

#include "game/error.h"
#include "game/pieces/catalogue.h"

namespace kestrix {

namespace {

// One written row ("X.X", ".XX.") as a span: its first cell, its cell count and, for a row with
// one hole between cells, the column of that hole.
RowSpan parse_row(std::string_view row) {
  const std::size_t first = row.find('X');
  const std::size_t last = row.rfind('X');
  if (first == std::string_view::npos) internal_error("Shape row without a cell");
  RowSpan span;
  span.start = static_cast<std::uint32_t>(first);
  span.len = static_cast<std::uint32_t>(std::count(row.begin(), row.end(), 'X'));
  // Only a '.' between two cells is a gap. "X.X" gives start 0, len 2, gap 1; in ".XX." the '.'
  // found at 3 lies past the last cell at 2, so there is none.
  const std::size_t hole = row.find('.', first);
  if (hole != std::string_view::npos && hole < last) span.gap = static_cast<std::uint32_t>(hole);
  return span;
}

Piece piece_from_row(const detail::OrientationRow& row) {
  Piece piece;
  piece.piece_type = row.piece_type;
  piece.orientation = row.orientation;
  std::uint32_t width = 0;
  std::string_view rest = row.shape;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view line = rest.substr(0, slash);
    width = static_cast<std::uint32_t>(line.size());
    piece.rows.push_back(parse_row(line));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  piece.max_row = ROWS - static_cast<std::uint32_t>(piece.rows.size());
  piece.max_col = COLS - width;
  return piece;
}

}  // namespace

std::vector<Piece> generate() {
  std::vector<Piece> pieces;
  pieces.reserve(detail::ORIENTATIONS.size());
  for (const auto& row : detail::ORIENTATIONS) pieces.push_back(piece_from_row(row));
  std::stable_sort(pieces.begin(), pieces.end());
  return pieces;
}

// Row r starts at bit 21 * r: "X./XX" sets bits 0, 21 and 22.
u128 Piece::shape_mask() const {
  u128 mask = 0;
  std::uint32_t bit = 0;
  for (const RowSpan& span : rows) {
    if (span.start + span.len > COLS || (span.gap && *span.gap > COLS)) {
      internal_error("Shape row out of the board's width");
    }
    for (std::uint32_t i = 0; i < span.len; ++i) {
      std::uint32_t col = span.start + i;
      // `len` leaves out the hole, so cells from the gap on move one column right: for "X.X", i =
      // 1 lands in column 2.
      if (span.gap && col >= *span.gap) ++col;
      if (col < COLS) mask |= u128{1} << (bit + col);
    }
    bit += STRIDE;
  }
  return mask;
}

std::vector<Placement> Piece::build_translations() const {
  const u128 mask = shape_mask();
  std::vector<Placement> out;
  // Both limits are inclusive, hence the + 1 on each.
  out.reserve(static_cast<std::size_t>(max_row + 1) * (max_col + 1));
  for (std::uint32_t row = 0; row <= max_row; ++row) {
    for (std::uint32_t col = 0; col <= max_col; ++col) {
      // The translation counts 20 columns a row, unlike the mask's stride of 21, so it skips the
      // guard column.
      out.push_back({row * COLS + col, Bitboard::place_shape(mask, col, row)});
    }
  }
  return out;
}

}  // namespace kestrix
