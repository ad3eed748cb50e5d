// The corner and blocked cells of every agent of an observation, from its occupied cells, as
// kestrix::fill_masks sets them. The batch needs them for the agent to move of every game on
// every step; with AVX-512 the shifts of a 512-bit set take a few instructions each, fewer than
// those on 128-bit words. With narrower vectors the engine's own code is the fastest
// for every entry.
#pragma once

#include "game/observation.h"
#include "kernels/vectors.h"

namespace kestrix::kernels {

using FillMasks = void (*)(Observation& observation);

// The filler compiled for `vectors`, which must be supported.
FillMasks masks_filler(Vectors vectors);
// A filler for `vectors` that sets entry 0's masks alone, the observer's own: all that a random
// draw reads. At every width it takes less time than the filler of every entry.
FillMasks own_masks_filler(Vectors vectors);

}  // namespace kestrix::kernels
