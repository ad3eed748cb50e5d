// The state of one seat: a fixed-size plain value, copied flat with the game.
#pragma once

#include <cstdint>
#include <optional>

#include "game/bitboard/bitboard.h"
#include "game/pieces/piece_type.h"

namespace kestrix {

enum class Color : std::uint8_t { Blue = 0, Yellow = 1, Red = 2, Green = 3 };

struct Agent {
  Bitboard cells;                             // every cell covered by this agent's pieces
  std::uint32_t remaining = ALL_PIECES_MASK;  // bit i: piece type of index i still held
  std::uint8_t placed = 0;                    // always 21 - popcount(remaining)
  std::uint8_t last_piece = 0;                // code of the latest piece placed, 0 for none
  Color color = Color::Blue;
  bool done = false;  // no legal placement left; never reverts during play

  std::optional<PieceType> last_piece_type() const { return piece_type_of_code(last_piece); }
  bool has_piece(PieceType t) const { return (remaining >> index(t)) & 1u; }

  friend bool operator==(const Agent&, const Agent&) = default;
};

}  // namespace kestrix
