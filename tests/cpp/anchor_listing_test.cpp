// The listing of legal placements by orientation and anchor, and the pick drawn from it.
#include "kernels/anchor_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel_fixtures.h"
#include "kernels/random_stream.h"

namespace kestrix::kernels {
namespace {

// Besides the positions of random games, an observation in which every cell is a corner cell
// and nothing is blocked: every placement of the catalogue is legal at once. Picks draw from
// the stream what the same stream would draw from the list, several times from each position
// so that draws fall early, late and between the orientations.
using AnchorListingWidth = Width;
TEST_P(AnchorListingWidth, lists_exactly_the_engines_placements_in_order) {
  const AnchorListing listing(ActionSet::get(), GetParam());
  std::vector<std::uint16_t> moves;
  std::vector<std::uint16_t> listed(ActionSet::NUM_ACTIONS);
  auto check = [&](const Game& game, const Observation& seen) {
    game.observed_moves(seen, moves);
    std::vector<std::uint16_t> expected;
    for (std::uint16_t n : moves) expected.push_back(ActionSet::get().action(n).slot);
    std::sort(expected.begin(), expected.end());
    const std::size_t count = listing.list(seen, listed.data());
    if (std::vector<std::uint16_t>(listed.begin(), listed.begin() + count) != expected) {
      return testing::AssertionFailure() << count << " listed, " << expected.size() << " legal";
    }
    RandomStream drawing(count, game.ply()), picking(count, game.ply());
    for (int k = 0; k < 8; ++k) {
      const auto picked = listing.pick(seen, picking);
      if (expected.empty()
              ? picked.has_value()
              : !picked || *picked != expected[drawing.below(static_cast<std::uint32_t>(count))]) {
        return testing::AssertionFailure() << "pick " << k << " out of " << count << " differs";
      }
    }
    return testing::AssertionSuccess();
  };
  Observation open;
  open.corners[0] = BOARD;
  open.pieces[0] = ALL_PIECES_MASK;
  ASSERT_TRUE(check(Game(), open));
  ASSERT_EQ(moves.size(), ActionSet::NUM_ACTIONS);

  // Every agent's view, finished ones included, whose listing is empty.
  for_each_position(6, 11, [&](const Game& game) {
    for (std::size_t observer = 0; observer < 4; ++observer) {
      ASSERT_TRUE(check(game, game.observe(observer)))
          << "ply " << game.ply() << " observer " << observer;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(vectors, AnchorListingWidth, testing::ValuesIn(WIDTHS), width_name);

}  // namespace
}  // namespace kestrix::kernels
