// Cell sets written as the 0/1 bytes of an observation plane: 400 bytes, row-major, the guard
// column dropped. Every row's 20 bits are at a fixed place of the 512-bit set, so the rows are
// unrolled with their word and shift known at compile time; eight cells become eight bytes in
// one table lookup.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "vec/lanes.h"

namespace kestrix::vec {

namespace detail {

// SPREAD[b][k] is bit k of b.
inline constexpr std::array<std::array<std::uint8_t, 8>, 256> SPREAD = [] {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (std::uint32_t k = 0; k < 8; ++k) t[b][k] = static_cast<std::uint8_t>((b >> k) & 1u);
  }
  return t;
}();

template <std::uint32_t Row>
inline void write_row(const Lanes& cells, std::uint8_t* out) {
  constexpr std::uint32_t first = Row * STRIDE;
  constexpr std::uint32_t lane = first / 64;
  constexpr std::uint32_t shift = first % 64;
  std::uint64_t bits = cells[lane] >> shift;
  if constexpr (shift > 64 - COLS) bits |= cells[lane + 1] << (64 - shift);
  std::uint8_t* row = out + Row * COLS;
  std::memcpy(row, SPREAD[bits & 0xFF].data(), 8);
  std::memcpy(row + 8, SPREAD[(bits >> 8) & 0xFF].data(), 8);
  std::memcpy(row + 16, SPREAD[(bits >> 16) & 0x0F].data(), COLS - 16);
}

template <std::size_t... Rows>
inline void write_rows(const Lanes& cells, std::uint8_t* out, std::index_sequence<Rows...>) {
  (write_row<Rows>(cells, out), ...);
}

}  // namespace detail

inline void write_cell_bytes(const Bitboard& cells, std::uint8_t* out) {
  Lanes lanes;
  to_lanes(cells, lanes);
  detail::write_rows(lanes, out, std::make_index_sequence<ROWS>{});
}

}  // namespace kestrix::vec
