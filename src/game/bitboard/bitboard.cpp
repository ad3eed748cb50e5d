#include "game/bitboard/bitboard.h"

#include <cstring>
#include <string>

#include "game/error.h"

namespace kestrix {

namespace {

// SPREAD[b] holds bit k of b in byte k: eight cells become eight 0/1 bytes in one load.
constexpr std::array<std::uint64_t, 256> SPREAD = [] {
  std::array<std::uint64_t, 256> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (std::uint32_t k = 0; k < 8; ++k) t[b] |= std::uint64_t{(b >> k) & 1u} << (8 * k);
  }
  return t;
}();

}  // namespace

Bitboard Bitboard::with_cell(std::uint32_t cell) {
  if (cell >= 512) index_out_of_range("Bitboard cell", cell, 512);
  Bitboard b;
  b.set(cell);
  return b;
}

void Bitboard::invalid_translation(std::uint32_t col, std::uint32_t row) {
  internal_error("Invalid translation of (0,0) to (" + std::to_string(col) + "," +
                 std::to_string(row) + ")");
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

// Row by row, eight cells at a time: the observation planes are written on every observe, and
// a walk over the set cells costs a table lookup and a division per cell.
void Bitboard::write_cell_bytes(std::uint8_t* out) const {
  std::array<std::uint64_t, 8> halves{};
  for (std::size_t w = 0; w < 4; ++w) {
    halves[2 * w] = static_cast<std::uint64_t>(words_[3 - w]);
    halves[2 * w + 1] = static_cast<std::uint64_t>(words_[3 - w] >> 64);
  }
  for (std::uint32_t row = 0; row < ROWS; ++row) {
    const std::uint32_t first = row * STRIDE;
    const std::uint32_t shift = first % 64;
    std::uint64_t bits = halves[first / 64] >> shift;
    if (shift != 0) bits |= halves[first / 64 + 1] << (64 - shift);
    const std::uint64_t lanes[3] = {SPREAD[bits & 0xFF], SPREAD[(bits >> 8) & 0xFF],
                                    SPREAD[(bits >> 16) & 0x0F]};
    std::memcpy(out + row * COLS, lanes, COLS);
  }
}

}  // namespace kestrix
