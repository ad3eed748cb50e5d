// The batch's filler of corner and blocked cells, at every vector width, against the engine's.
#include "kernels/fill_masks.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "kernel_fixtures.h"

namespace kestrix::kernels {
namespace {

// The filler sets every entry as the engine does; the filler of the observer's own masks sets
// entry 0 as the engine does.
using FillMasksWidth = Width;
TEST_P(FillMasksWidth, sets_the_engines_corners_and_blocked_cells) {
  const FillMasks fill_all = masks_filler(GetParam());
  const FillMasks fill_own = own_masks_filler(GetParam());
  auto filled = [](Observation seen, FillMasks fill) {
    seen.corners = {};
    seen.blocked = {};
    fill(seen);
    return seen;
  };
  // Every observer, so that every frame and agents without cells in every seat are seen.
  for_each_position(3, 7, [&](const Game& game) {
    for (std::size_t observer = 0; observer < 4; ++observer) {
      const Observation expected = game.observe(observer);
      const Observation all = filled(expected, fill_all);
      ASSERT_EQ(all.corners, expected.corners) << "ply " << game.ply() << " observer " << observer;
      ASSERT_EQ(all.blocked, expected.blocked) << "ply " << game.ply() << " observer " << observer;
      const Observation own = filled(expected, fill_own);
      ASSERT_EQ(own.corners[0], expected.corners[0])
          << "ply " << game.ply() << " observer " << observer;
      ASSERT_EQ(own.blocked[0], expected.blocked[0])
          << "ply " << game.ply() << " observer " << observer;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(vectors, FillMasksWidth, testing::ValuesIn(WIDTHS), width_name);

}  // namespace
}  // namespace kestrix::kernels
