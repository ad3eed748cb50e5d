// The cell sets of an observation written as the 0/1 bytes of its planes: occupied, corners and
// blocked, each the four agents in relative order, each agent 400 bytes, row-major, the guard
// column dropped; and its held pieces as 0/1 bytes. The batch writes them all on every step, so
// the writing is compiled for each vector width, like the listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/game.h"
#include "kernels/vectors.h"

namespace kestrix::kernels {

inline constexpr std::size_t PLANE_KINDS = 3;
inline constexpr std::size_t PLANE_SIZE = NUM_AGENTS * ROWS * COLS;
inline constexpr std::size_t PLANES_PER_GAME = PLANE_KINDS * PLANE_SIZE;

// Writes PLANES_PER_GAME bytes.
using WritePlanes = void (*)(const Observation& seen, std::uint8_t* out);

// The writer compiled for `vectors`, which must be supported.
WritePlanes plane_writer(Vectors vectors);

inline constexpr std::size_t PIECES_PER_GAME = NUM_AGENTS * NUM_PIECE_TYPES;

// Writes the held pieces of the four agents, PIECES_PER_GAME bytes: 1 where relative agent j
// holds piece k, at j * NUM_PIECE_TYPES + k.
using WritePieces = void (*)(const Observation& seen, std::uint8_t* out);

// The writer compiled for `vectors`, which must be supported.
WritePieces pieces_writer(Vectors vectors);

}  // namespace kestrix::kernels
