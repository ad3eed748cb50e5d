#include "game/bitboard/bitboard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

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

// Row by row, eight cells at a time: the observation planes are written on every observe, and a
// walk over the set cells would cost a table lookup and a division per cell. Every row's 20 bits
// are at a fixed place of the set's eight 64-bit lanes (lane k holding cells 64k .. 64k + 63), so
// the rows are unrolled with their lane and shift known at compile time.
template <std::uint32_t Row>
void write_row(const std::array<std::uint64_t, 8>& lanes, std::uint8_t* out) {
  constexpr std::uint32_t first = Row * STRIDE;
  constexpr std::uint32_t lane = first / 64;
  constexpr std::uint32_t shift = first % 64;
  std::uint64_t bits = lanes[lane] >> shift;
  if constexpr (shift > 64 - COLS) bits |= lanes[lane + 1] << (64 - shift);
  const std::uint64_t bytes[3] = {SPREAD[bits & 0xFF], SPREAD[(bits >> 8) & 0xFF],
                                  SPREAD[(bits >> 16) & 0x0F]};
  std::memcpy(out + Row * COLS, bytes, COLS);
}

template <std::size_t... Rows>
void write_rows(const std::array<std::uint64_t, 8>& lanes, std::uint8_t* out,
                std::index_sequence<Rows...>) {
  (write_row<Rows>(lanes, out), ...);
}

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

void Bitboard::write_cell_bytes(std::uint8_t* out) const {
  std::array<std::uint64_t, 8> lanes;
  for (std::size_t w = 0; w < 4; ++w) {
    lanes[2 * w] = static_cast<std::uint64_t>(words_[3 - w]);
    lanes[2 * w + 1] = static_cast<std::uint64_t>(words_[3 - w] >> 64);
  }
  write_rows(lanes, out, std::make_index_sequence<ROWS>{});
}

void write_bit_bytes(std::uint32_t bits, std::size_t count, std::uint8_t* out) {
  for (std::size_t k = 0; k < count; k += 8) {
    const std::uint64_t bytes = SPREAD[(bits >> k) & 0xFF];
    std::memcpy(out + k, &bytes, std::min<std::size_t>(8, count - k));
  }
}

}  // namespace kestrix
