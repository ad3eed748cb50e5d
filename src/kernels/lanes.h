// A cell set as eight 64-bit lanes of one vector (lane k holds cells 64k .. 64k + 63), so that
// the compiler can use the widest vector registers of the target for the batch's set algebra.
// Values are passed by reference: a 64-byte vector passed by value would have a different
// calling convention with and without AVX-512. The alignment is spelled out because by default
// it would follow the target too (16 bytes without AVX-512), and code compiled for AVX-512 would
// then make aligned loads from objects laid out by code compiled without it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "game/bitboard/bitboard.h"

namespace kestrix::kernels {

typedef std::uint64_t Lanes __attribute__((vector_size(64), aligned(64)));

// The lanes of `a` and `b` at constant indices (0-7 from a, 8-15 from b). Clang and GCC 12 have
// __builtin_shufflevector; older GCC only __builtin_shuffle, which clang lacks.
#if defined(__has_builtin) && __has_builtin(__builtin_shufflevector)
#define KESTRIX_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define KESTRIX_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, Lanes{__VA_ARGS__})
#endif

// On a little-endian machine a Bitboard's bytes are the lanes in another order: its words run
// from the highest cells down, and each 128-bit word is stored low half first. One shuffle turns
// either order into the other, where moving the halves one by one would take two dozen moves.
inline constexpr bool BITBOARD_IS_LANES = std::endian::native == std::endian::little &&
                                          sizeof(Bitboard) == sizeof(Lanes) &&
                                          std::is_trivially_copyable_v<Bitboard>;

inline void to_lanes(const Bitboard& b, Lanes& out) {
  if constexpr (BITBOARD_IS_LANES) {
    Lanes stored;
    std::memcpy(&stored, &b, sizeof stored);
    out = KESTRIX_SHUFFLE(stored, stored, 6, 7, 4, 5, 2, 3, 0, 1);
  } else {
    for (std::size_t w = 0; w < 4; ++w) {
      out[2 * (3 - w)] = static_cast<std::uint64_t>(b.word(w));
      out[2 * (3 - w) + 1] = static_cast<std::uint64_t>(b.word(w) >> 64);
    }
  }
}

inline Bitboard from_lanes(const Lanes& v) {
  if constexpr (BITBOARD_IS_LANES) {
    return std::bit_cast<Bitboard>(KESTRIX_SHUFFLE(v, v, 6, 7, 4, 5, 2, 3, 0, 1));
  } else {
    auto word = [&](std::size_t w) {
      return static_cast<u128>(v[2 * (3 - w)]) | static_cast<u128>(v[2 * (3 - w) + 1]) << 64;
    };
    return Bitboard::from_words(word(0), word(1), word(2), word(3));
  }
}

// `in` shifted K cells towards cell 0 (0 < K < 64): out holds cell c when `in` holds c + K.
template <unsigned K>
inline void shift_down(const Lanes& in, Lanes& out) {
  const Lanes zero = {};
  const Lanes above = KESTRIX_SHUFFLE(in, zero, 1, 2, 3, 4, 5, 6, 7, 8);
  out = (in >> K) | (above << (64 - K));
}

// `in` shifted K cells towards higher cells (0 < K < 64): out holds cell c when `in` holds c - K.
template <unsigned K>
inline void shift_up(const Lanes& in, Lanes& out) {
  const Lanes zero = {};
  const Lanes below = KESTRIX_SHUFFLE(zero, in, 7, 8, 9, 10, 11, 12, 13, 14);
  out = (in << K) | (below >> (64 - K));
}

inline bool is_empty(const Lanes& v) {
  return (v[0] | v[1] | v[2] | v[3] | v[4] | v[5] | v[6] | v[7]) == 0;
}

}  // namespace kestrix::kernels
