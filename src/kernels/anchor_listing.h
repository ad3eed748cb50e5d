// The legal placements of an observer as action indices of its frame, found a whole orientation
// at a time: for each orientation, a few vector operations over every box corner ("anchor") of
// the board at once tell where the orientation avoids the blocked cells and covers a corner
// cell. The result is the set of placements that the engine's move listing gives for the same
// observation, in ascending action index. The batch lists every game on every step, and
// trying the candidates one by one would be most of a step's cost.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "game/actions/action_set.h"
#include "game/observation.h"
#include "kernels/lanes.h"
#include "kernels/random_stream.h"
#include "kernels/vectors.h"

namespace kestrix::kernels {

class AnchorListing {
 public:
  static constexpr std::size_t NUM_ORIENTATIONS = ActionSet::GRID_SIZE / (ROWS * COLS);
  // Every orientation fits in a box of SPAN by SPAN cells and has at most SPAN cells.
  static constexpr std::size_t SPAN = 5;

  struct Shape {
    Lanes anchors;            // the box corners at which the orientation lies inside the board
    std::uint32_t piece = 0;  // piece index, its bit in a remaining-pieces mask
    // Each cell as row * SPAN + col within the box; a shape of fewer cells repeats its first.
    std::array<std::uint8_t, SPAN> cells{};
  };
  using Shapes = std::array<Shape, NUM_ORIENTATIONS>;

  // The tables of the process-wide catalogue for `vectors` (by default the widest the processor
  // has), built by the first caller and never destroyed; `vectors` must be supported.
  static const AnchorListing& get(Vectors vectors = widest_supported());
  // The same code for every width, only wider registers; `vectors` must be supported.
  AnchorListing(const ActionSet& set, Vectors vectors);

  // Writes the action indices of every legal placement of observation entry 0 to `out` (room
  // for ActionSet::NUM_ACTIONS entries) in ascending order and returns their number.
  std::size_t list(const Observation& observation, std::uint16_t* out) const {
    return list_(shapes_, observation, out);
  }
  // One legal placement of observation entry 0 drawn from `stream`: the same as the entry
  // stream.below(n) of what list() writes, for its n legal placements; nothing where there is
  // none. It counts the legal placements and turns only the drawn one into an action index.
  std::optional<std::uint16_t> pick(const Observation& observation, RandomStream& stream) const {
    return pick_(shapes_, observation, stream);
  }

 private:
  using List = std::size_t (*)(const Shapes&, const Observation&, std::uint16_t*);
  using Pick = std::optional<std::uint16_t> (*)(const Shapes&, const Observation&, RandomStream&);

  Shapes shapes_;
  List list_;
  Pick pick_;
};

}  // namespace kestrix::kernels
