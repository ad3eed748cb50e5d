// The greedy opponent's choice, a fixed heuristic with no chance in it: the legal placement that
// covers the most cells; among those, the one that gains the most, where the gain is the number
// of corner cells the mover has after the placement less those it had before, plus every corner
// cell of the other agents that the placement covers; among those, the lowest action index.
// Corner cells are those of the observation: the cells a next piece can attach to.
#pragma once

#include <cstdint>
#include <span>

#include "game/actions/action_set.h"
#include "game/observation.h"
#include "kernels/vectors.h"

namespace kestrix::policy {

// The greedy choice among `legal`, the action indices of observation entry 0's legal placements
// in its frame in ascending order, none of them missing. `seen` must have every entry's masks
// set; `legal` must not be empty. Runs the code for `vectors`, which the processor must have.
std::uint16_t greedy_choice(const Observation& seen, std::span<const std::uint16_t> legal,
                            const ActionSet& set,
                            kernels::Vectors vectors = kernels::widest_supported());

}  // namespace kestrix::policy
