// The cell sets of an observation written as the 0/1 bytes of its planes: occupied, corners and
// blocked, each the four agents in relative order, each agent 400 bytes, row-major, the guard
// column dropped. The batch writes all twelve on every step, so the writing is compiled for
// each vector width, like the listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/game.h"
#include "vec/vectors.h"

namespace kestrix::vec {

inline constexpr std::size_t PLANE_KINDS = 3;
inline constexpr std::size_t PLANE_SIZE = NUM_AGENTS * ROWS * COLS;
inline constexpr std::size_t PLANES_PER_GAME = PLANE_KINDS * PLANE_SIZE;

// Writes PLANES_PER_GAME bytes.
using WritePlanes = void (*)(const Observation& seen, std::uint8_t* out);

// The writer compiled for `vectors`, which must be supported.
WritePlanes plane_writer(Vectors vectors);

// Writes bit k of `bits` as the byte out[k], for k < count <= 32.
void write_bits(std::uint32_t bits, std::size_t count, std::uint8_t* out);

}  // namespace kestrix::vec
