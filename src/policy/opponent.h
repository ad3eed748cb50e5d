// The built-in opponents, which a batch plays itself for the seats that no caller decides: they
// read the game as the batch keeps it and choose in C++, with no Python call per move.
//
//   Random  uniform over the legal placements, drawn from the game's own random stream
//   Greedy  the fixed heuristic of greedy.h; it draws nothing
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "game/game.h"
#include "vec/anchor_listing.h"
#include "vec/fill_masks.h"
#include "vec/frame_cells.h"
#include "vec/random_stream.h"
#include "vec/vectors.h"

namespace kestrix::policy {

enum class Opponent : std::uint8_t { Random = 0, Greedy = 1 };

// The opponent of that name ("random", "greedy"), or nothing.
std::optional<Opponent> opponent_named(std::string_view name);
std::string_view opponent_name(Opponent opponent);

class Opponents {
 public:
  // With the process-wide listing for `vectors`, which the processor must have.
  explicit Opponents(vec::Vectors vectors = vec::widest_supported());

  // The action index, in the frame of the agent to move of `game`, that `opponent` plays there.
  // `frames` holds the game's cells in every frame; the agent to move must have a legal
  // placement. Safe to call from several threads at once.
  std::uint32_t act(Opponent opponent, const Game& game, const vec::FrameCells& frames,
                    vec::RandomStream& stream) const;

 private:
  vec::Vectors vectors_;
  const vec::AnchorListing& listing_;
  vec::FillMasks all_masks_;
  vec::FillMasks own_masks_;
};

}  // namespace kestrix::policy
