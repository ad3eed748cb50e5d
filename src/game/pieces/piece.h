// One orientation of a piece type, and its placements on the empty board.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "game/bitboard/bitboard.h"
#include "game/pieces/piece_type.h"

namespace kestrix {

// One row of a shape: columns start .. start + len - 1, with an empty column inserted at `gap`
// when present (only the open row of U, X.X, uses one).
struct RowSpan {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
  std::optional<std::uint32_t> gap;
};

// A placement: the translation index row * 20 + col of the bounding-box corner, and the cells.
struct Placement {
  std::uint32_t translation = 0;
  Bitboard cells;
};

struct Piece {
  std::vector<RowSpan> rows;  // top row first
  std::uint32_t orientation = 0;
  std::uint32_t max_row = 0;
  std::uint32_t max_col = 0;
  PieceType piece_type = PieceType::I1;

  // The shape relative to its bounding-box corner in the board's row stride of 21.
  u128 shape_mask() const;
  // Every position at which the bounding box fits the board, in ascending translation index.
  std::vector<Placement> build_translations() const;

  // Catalogue order: piece type code, then orientation; no other field takes part.
  friend bool operator<(const Piece& a, const Piece& b) {
    if (code(a.piece_type) != code(b.piece_type)) return code(a.piece_type) < code(b.piece_type);
    return a.orientation < b.orientation;
  }
};

inline constexpr std::size_t NUM_ORIENTATIONS = 91;

// The 91 orientations in catalogue order; position = orientation index.
std::vector<Piece> generate();

}  // namespace kestrix
