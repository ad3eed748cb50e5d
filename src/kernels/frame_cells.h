// Every agent's cells as seen from every agent's frame, kept up to date placement by placement.
// A batch presents each game to a different agent on every step; turning all cell sets into
// that agent's frame cell by cell would cost more than the rest of the observation together,
// while a placement turns by the geometry of its box (ActionSet::placement).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "game/game.h"
#include "kernels/fill_masks.h"

namespace kestrix::kernels {

class FrameCells {
 public:
  // The cells of a new game: none anywhere.
  void clear() { cells_ = {}; }
  // Turns the cells of every agent of `game` into every frame.
  void rebuild(const Game& game);
  // Adds the placement that `agent` made with the action index `slot` of its own frame, which
  // `game` has just played.
  void place(const Game& game, std::size_t agent, std::uint32_t slot);

  // The same value as game.observe(observer), for a game whose cells these are, its masks set
  // by `fill`.
  Observation observe(const Game& game, std::size_t observer, FillMasks fill) const;
  // Of that value only the pieces and done entries, the cell sets left empty.
  static Observation observe_seats(const Game& game, std::size_t observer);

 private:
  // cells_[b][k]: agent k's cells turned into the frame of agent b.
  std::array<std::array<Bitboard, NUM_AGENTS>, NUM_AGENTS> cells_{};
};

static_assert(std::is_trivially_copyable_v<FrameCells>);

}  // namespace kestrix::kernels
