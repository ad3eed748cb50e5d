// The two quarter-turn cell maps, used with Bitboard::permute to show the board from another
// seat. Guard cells map to themselves so that a turned set never gains a board cell by accident.
#pragma once

#include "game/bitboard/bitboard.h"

namespace kestrix {

namespace detail {
constexpr CellTable make_rotation(bool clockwise) {
  CellTable t{};
  for (std::uint32_t row = 0; row < ROWS; ++row) {
    t[cell_at(row, COLS)] = static_cast<std::uint16_t>(cell_at(row, COLS));
    for (std::uint32_t col = 0; col < COLS; ++col) {
      t[cell_at(row, col)] = static_cast<std::uint16_t>(
          clockwise ? cell_at(col, ROWS - 1 - row) : cell_at(COLS - 1 - col, row));
    }
  }
  return t;
}

constexpr bool inverse_permutations(const CellTable& a, const CellTable& b) {
  for (std::uint32_t i = 0; i < NUM_CELLS; ++i) {
    if (a[i] >= NUM_CELLS || b[a[i]] != i) return false;
  }
  return true;
}
}  // namespace detail

// ROTATE_CW[(row, col)] is the cell of (col, 19 - row): a quarter turn clockwise.
inline constexpr CellTable ROTATE_CW = detail::make_rotation(true);
// ROTATE_CCW[(row, col)] is the cell of (19 - col, row): a quarter turn counter-clockwise.
inline constexpr CellTable ROTATE_CCW = detail::make_rotation(false);

static_assert(detail::inverse_permutations(ROTATE_CW, ROTATE_CCW));
static_assert(detail::inverse_permutations(ROTATE_CCW, ROTATE_CW));

}  // namespace kestrix
