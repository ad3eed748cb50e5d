/*
 * Turns the bitboards and held pieces of an observation into one byte per cell or piece, 0 or 1.
 * Each of the two outputs has a portable writer and an AVX-512 one that fill the same layout, and
 * the selectors at the end check the processor and hand out a function pointer. AVX2 gets the
 * portable writers.
 */
#include "kernels/plane_bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/lanes.h"

namespace kestrix::kernels {

namespace {

constexpr std::size_t CELLS_PER_AGENT = ROWS * COLS;

void write_pieces_generic(const Observation& seen, std::uint8_t* out) {
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    write_bit_bytes(seen.pieces[j], NUM_PIECE_TYPES, out + j * NUM_PIECE_TYPES);
  }
}

void write_planes_generic(const Observation& seen, std::uint8_t* out) {
  // The order of the sets here fixes the layout of the output, so the AVX-512 writer must walk
  // them in the same order.
  for (const auto* sets : {&seen.occupied, &seen.corners, &seen.blocked}) {
    for (const Bitboard& cells : *sets) {
      cells.write_cell_bytes(out);
      out += CELLS_PER_AGENT;
    }
  }
}

#if defined(__x86_64__)
// Three rows at a time: their 63 bits, the guard cells squeezed out by one pext, become 60
// bytes in one masked store.
constexpr std::uint32_t ROWS_PER_STORE = 3;
constexpr std::uint64_t ROW_BITS = (std::uint64_t{1} << COLS) - 1;
// Bits 0-19, 21-40 and 42-61: the guard cells at 20, 41 and 62 are left out, so pext moves bit 21,
// the start of the second row, to bit 20.
constexpr std::uint64_t THREE_ROWS = ROW_BITS | ROW_BITS << STRIDE | ROW_BITS << (2 * STRIDE);

__attribute__((target("avx512f,avx512bw,bmi2"))) void write_planes_avx512(const Observation& seen,
                                                                          std::uint8_t* out) {
  for (const auto* sets : {&seen.occupied, &seen.corners, &seen.blocked}) {
    for (const Bitboard& cells : *sets) {
      Lanes lanes;
      to_lanes(cells, lanes);
      for (std::uint32_t row = 0; row < ROWS; row += ROWS_PER_STORE) {
        const std::uint32_t first = row * STRIDE;
        const std::uint32_t lane = first / 64;
        const std::uint32_t shift = first % 64;
        std::uint64_t bits = lanes[lane] >> shift;
        // Row 3 starts at cell 63: one bit comes from lane 0 and the rest from lane 1. At shift 0
        // the left shift would be by 64, which is undefined.
        if (shift != 0) bits |= lanes[lane + 1] << (64 - shift);
        const std::uint32_t bytes = std::min(ROWS_PER_STORE, ROWS - row) * COLS;
        const __m512i ones = _mm512_maskz_set1_epi8(_pext_u64(bits, THREE_ROWS), 1);
        // The last pass, at row 18, has two rows left, so the mask covers 40 bytes and the store
        // ends exactly at byte 400 of the agent's plane.
        _mm512_mask_storeu_epi8(out + row * COLS, (std::uint64_t{1} << bytes) - 1, ones);
      }
      out += CELLS_PER_AGENT;
    }
  }
}

// The first three agents' 63 pieces in one masked store, the last agent's in another.
__attribute__((target("avx512f,avx512bw"))) void write_pieces_avx512(const Observation& seen,
                                                                     std::uint8_t* out) {
  constexpr std::uint64_t ONE_AGENT = (std::uint64_t{1} << NUM_PIECE_TYPES) - 1;
  std::uint64_t first = 0;
  for (std::size_t j = 0; j < NUM_AGENTS - 1; ++j) {
    first |= (seen.pieces[j] & ONE_AGENT) << (j * NUM_PIECE_TYPES);
  }
  constexpr std::size_t FIRST_BYTES = (NUM_AGENTS - 1) * NUM_PIECE_TYPES;
  _mm512_mask_storeu_epi8(out, (std::uint64_t{1} << FIRST_BYTES) - 1,
                          _mm512_maskz_set1_epi8(first, 1));
  // Four agents need 84 bytes, more than one 64-byte vector, so the last 21 go to offset 63 under
  // their own mask.
  _mm512_mask_storeu_epi8(out + FIRST_BYTES, ONE_AGENT,
                          _mm512_maskz_set1_epi8(seen.pieces[NUM_AGENTS - 1] & ONE_AGENT, 1));
}
#endif

}  // namespace

WritePlanes plane_writer(Vectors vectors) {
  require(vectors);
#if defined(__x86_64__)
  if (vectors == Vectors::Avx512) return write_planes_avx512;
#endif
  return write_planes_generic;
}

WritePieces pieces_writer(Vectors vectors) {
  require(vectors);
#if defined(__x86_64__)
  if (vectors == Vectors::Avx512) return write_pieces_avx512;
#endif
  return write_pieces_generic;
}

}  // namespace kestrix::kernels
