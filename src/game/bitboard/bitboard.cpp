#include "game/bitboard/bitboard.h"

#include <string>

#include "game/error.h"

namespace kestrix {

Bitboard Bitboard::with_cell(std::uint32_t cell) {
  if (cell >= 512) index_out_of_range("Bitboard cell", cell, 512);
  Bitboard b;
  b.set(cell);
  return b;
}

Bitboard Bitboard::place_shape(u128 shape, std::uint32_t col, std::uint32_t row) {
  if (row >= ROWS || col >= COLS) {
    internal_error("Invalid translation of (0,0) to (" + std::to_string(col) + "," +
                   std::to_string(row) + ")");
  }
  // The mask spans at most two words once moved, so only those two are written.
  const std::uint32_t offset = row * STRIDE + col;
  const std::uint32_t q = offset / 128;
  const std::uint32_t s = offset % 128;
  Bitboard b;
  b.words_[3 - q] = shape << s;
  if (s != 0 && q < 3) b.words_[2 - q] = shape >> (128 - s);
  return b;
}

bool Bitboard::contains(std::uint32_t cell) const {
  if (cell >= NUM_CELLS) {
    internal_error("Bitboard index " + std::to_string(cell) + " out of range [0, " +
                   std::to_string(NUM_CELLS - 1) + "]");
  }
  return ((words_[3 - cell / 128] >> (cell % 128)) & 1) != 0;
}

Bitboard Bitboard::permute(const CellTable& table) const {
  Bitboard r;
  for (std::uint32_t cell : ones()) {
    if (cell >= table.size()) index_out_of_range("Cell table", cell, table.size());
    const std::uint32_t to = table[cell];
    if (to >= 512) index_out_of_range("Bitboard cell", to, 512);
    r.set(to);
  }
  return r;
}

Bitboard Bitboard::from_image(const std::uint8_t* image) {
  Bitboard b;
  for (std::size_t w = 0; w < 4; ++w) {
    u128 v = 0;
    for (std::size_t i = 16; i-- > 0;) v = (v << 8) | image[w * 16 + i];
    b.words_[w] = v;
  }
  return b;
}

void Bitboard::write_image(std::uint8_t* image) const {
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t i = 0; i < 16; ++i) {
      image[w * 16 + i] = static_cast<std::uint8_t>(words_[w] >> (8 * i));
    }
  }
}

}  // namespace kestrix
