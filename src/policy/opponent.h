// The built-in opponents, which a batch plays itself for the seats that no caller decides: they
// read the game as the batch keeps it and choose in C++, with no Python call per move.
//
//   Random  uniform over the legal placements, drawn from the game's own random stream
//   Greedy  the fixed heuristic of greedy.h; it draws nothing
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "game/game.h"
#include "kernels/anchor_listing.h"
#include "kernels/fill_masks.h"
#include "kernels/frame_cells.h"
#include "kernels/random_stream.h"
#include "kernels/vectors.h"

namespace kestrix::policy {

enum class Opponent : std::uint8_t { Random = 0, Greedy = 1 };

// Their names, in the order of the enum: the built-in policies that the batches play, of the
// package's one table of them (kestrix_rl/policies.py), which the tests check this against.
inline constexpr std::array<std::string_view, 2> OPPONENT_NAMES = {"random", "greedy"};

// The opponent of that name ("random", "greedy"), or nothing.
std::optional<Opponent> opponent_named(std::string_view name);
std::string_view opponent_name(Opponent opponent);

class Opponents {
 public:
  // With the process-wide listing for `vectors`, which the processor must have.
  explicit Opponents(kernels::Vectors vectors = kernels::widest_supported());

  // The action index, in the frame of the agent to move of `game`, that `opponent` plays there.
  // `frames` holds the game's cells in every frame; the agent to move must have a legal
  // placement. Safe to call from several threads at once.
  std::uint32_t act(Opponent opponent, const Game& game, const kernels::FrameCells& frames,
                    kernels::RandomStream& stream) const;

 private:
  kernels::Vectors vectors_;
  const kernels::AnchorListing& listing_;
  kernels::FillMasks all_masks_;
  kernels::FillMasks own_masks_;
};

}  // namespace kestrix::policy
