// The one placement a rollout draws for the agent to move: the batch's fastest pick. A faster
// pick replaces the body of this function and nothing else.
#pragma once

#include <cstdint>
#include <optional>

#include "game/observation.h"
#include "vec/anchor_listing.h"
#include "vec/random_stream.h"

namespace kestrix::search {

// A legal placement of observation entry 0, uniformly drawn from `stream`, as an action index
// of the observer's frame; nothing where there is none.
inline std::optional<std::uint16_t> rollout_pick(const vec::AnchorListing& listing,
                                                 const Observation& seen,
                                                 vec::RandomStream& stream) {
  return listing.pick(seen, stream);
}

}  // namespace kestrix::search
