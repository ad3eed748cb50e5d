#include "kernels/fill_masks.h"

#include "game/game.h"
#include "kernels/lanes.h"

namespace kestrix::kernels {

namespace {

// placement_masks_of for an agent that holds cells, on lanes.
[[gnu::always_inline]] inline void fill_agent(const Lanes& own, const Lanes& all,
                                              const Lanes& board, Lanes& corners, Lanes& blocked) {
  Lanes a, b, c, d;
  shift_up<1>(own, a);
  shift_down<1>(own, b);
  shift_up<STRIDE>(own, c);
  shift_down<STRIDE>(own, d);
  blocked = all | ((a | b | c | d) & board);
  shift_up<STRIDE - 1>(own, a);
  shift_down<STRIDE - 1>(own, b);
  shift_up<STRIDE + 1>(own, c);
  shift_down<STRIDE + 1>(own, d);
  corners = (a | b | c | d) & board & ~blocked;
}

// Sets the masks of the first `agents` entries, from the cells of every entry.
[[gnu::always_inline]] inline void fill_first(Observation& obs, std::size_t agents) {
  Lanes own[NUM_AGENTS];
  Lanes all = {};
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    to_lanes(obs.occupied[j], own[j]);
    all |= own[j];
  }
  Lanes board;
  to_lanes(BOARD, board);
  const Bitboard all_cells = from_lanes(all);
  for (std::size_t j = 0; j < agents; ++j) {
    if (obs.occupied[j].is_empty()) {
      const PlacementMasks first = placement_masks_of(obs.occupied[j], all_cells, START_CORNERS[j]);
      obs.blocked[j] = first.blocked;
      obs.corners[j] = first.corners;
      continue;
    }
    Lanes corners, blocked;
    fill_agent(own[j], all, board, corners, blocked);
    obs.corners[j] = from_lanes(corners);
    obs.blocked[j] = from_lanes(blocked);
  }
}

void fill_own_masks_generic(Observation& obs) { fill_first(obs, 1); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void fill_own_masks_avx2(Observation& obs) { fill_first(obs, 1); }

__attribute__((target("avx512f,avx512bw"))) void fill_masks_avx512(Observation& obs) {
  fill_first(obs, NUM_AGENTS);
}

__attribute__((target("avx512f,avx512bw"))) void fill_own_masks_avx512(Observation& obs) {
  fill_first(obs, 1);
}

#endif

// With AVX-512 the filler of every entry or of entry 0 alone; otherwise the engine's for every
// entry, and the one of this file for entry 0 alone.
FillMasks filler(Vectors vectors, bool own_only) {
  require(vectors);
#if defined(__x86_64__)
  if (vectors == Vectors::Avx512) return own_only ? fill_own_masks_avx512 : fill_masks_avx512;
  if (vectors == Vectors::Avx2 && own_only) return fill_own_masks_avx2;
#endif
  return own_only ? fill_own_masks_generic : fill_masks;
}

}  // namespace

FillMasks masks_filler(Vectors vectors) { return filler(vectors, false); }

FillMasks own_masks_filler(Vectors vectors) { return filler(vectors, true); }

}  // namespace kestrix::kernels
