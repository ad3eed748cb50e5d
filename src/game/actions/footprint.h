// A compact stand-in for an action's cells in the move search. An action's cells are its
// orientation's shape mask moved up by the cell number of its box corner, so "shares no cell
// with W" is "(W >> offset) & shape == 0". Reading 16 bytes of W at byte offset / 8 and shifting
// by offset % 8 yields bits offset .. offset + 120 of W, and every shape lies below bit 105:
// one unaligned load tests a candidate, against 64 bytes of cells per candidate otherwise.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "game/bitboard/bitboard.h"

namespace kestrix {

static_assert(std::endian::native == std::endian::little,
              "ByteBoard reads cell bytes as little-endian words");

// The cell number of the box corner (below 420, nine bits) and the orientation of the shape
// (below 91, seven bits), packed in 16 bits: the cover lists hold 137444 of them.
class Footprint {
 public:
  constexpr Footprint() = default;
  constexpr Footprint(std::uint32_t offset, std::uint32_t orientation)
      : packed_(static_cast<std::uint16_t>(offset | orientation << 9)) {}
  constexpr std::uint32_t offset() const { return packed_ & 0x1FFu; }
  constexpr std::uint32_t orientation() const { return packed_ >> 9; }
  // The placement's grid slot of the board: its box corner row * 20 + col in the orientation's
  // plane, where the offset is row * 21 + col.
  constexpr std::uint16_t slot() const {
    return static_cast<std::uint16_t>(orientation() * ROWS * COLS + offset() - offset() / STRIDE);
  }

 private:
  std::uint16_t packed_ = 0;
};

// A cell set as 64 little-endian bytes (cell i = bit i % 8 of byte i / 8), padded so that 16
// bytes can be read at the byte of any cell.
class ByteBoard {
 public:
  explicit ByteBoard(const Bitboard& cells) {
    for (std::size_t w = 0; w < 4; ++w) {
      const u128 word = cells.word(3 - w);
      std::memcpy(bytes_.data() + 16 * w, &word, 16);
    }
  }
  void add(std::uint32_t cell) { bytes_[cell / 8] |= static_cast<std::uint8_t>(1u << (cell % 8)); }
  bool has(std::uint32_t cell) const { return ((bytes_[cell / 8] >> (cell % 8)) & 1u) != 0; }
  bool meets(const Footprint& f, u128 shape) const {
    u128 window;
    std::memcpy(&window, bytes_.data() + f.offset() / 8, sizeof window);
    return ((window >> (f.offset() % 8)) & shape) != 0;
  }

 private:
  alignas(16) std::array<std::uint8_t, 64 + 16> bytes_{};
};

}  // namespace kestrix
