// What one agent is shown: every set turned into the observer's frame (its start corner at the
// top left) and every per-agent entry in agent-relative order (entry j is agent (a + j) % 4).
#pragma once

#include <array>
#include <cstdint>

#include "game/bitboard/bitboard.h"

namespace kestrix {

struct Observation {
  std::array<Bitboard, 4> occupied;
  std::array<Bitboard, 4> corners;
  std::array<Bitboard, 4> blocked;
  std::array<std::uint32_t, 4> pieces{};
  std::array<bool, 4> done{};
};

// RELATIVE_ORDER[a][j] is the agent shown to observer a as relative agent j.
inline constexpr std::uint8_t RELATIVE_ORDER[4][4] = {
    {0, 1, 2, 3}, {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2}};

// Sets `corners` and `blocked` of every entry from the `occupied` sets, which must already be in
// the observer's frame and relative order.
void fill_masks(Observation& observation);

}  // namespace kestrix
