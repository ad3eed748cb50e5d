// The batch's writers of planes and pieces as 0/1 bytes, at every vector width.
#include "kernels/plane_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel_fixtures.h"

namespace kestrix::kernels {
namespace {

using PlaneBytesWidth = Width;
TEST_P(PlaneBytesWidth, writes_the_planes_and_pieces_cell_by_cell) {
  const WritePlanes write_planes = plane_writer(GetParam());
  const WritePieces write_pieces = pieces_writer(GetParam());
  std::vector<std::uint8_t> planes(PLANES_PER_GAME);
  // The extra last byte is a guard that shows a writer running past the pieces.
  std::vector<std::uint8_t> pieces(PIECES_PER_GAME + 1);
  for_each_position(3, 5, [&](const Game& game) {
    const Rows expected(game);
    Observation seen = game.observe(game.current_agent());
    // Bits above the pieces must not reach the bytes.
    for (std::uint32_t& held : seen.pieces) held |= ~ALL_PIECES_MASK;
    // The writers produce 0 or 1, so a byte they skip keeps its 2 and fails the comparison.
    // Refilling at each position keeps the bytes of the previous one from hiding such a gap.
    std::fill(planes.begin(), planes.end(), 2);
    write_planes(seen, planes.data());
    ASSERT_EQ(planes, expected.planes) << "ply " << game.ply();
    std::fill(pieces.begin(), pieces.end(), 2);
    write_pieces(seen, pieces.data());
    ASSERT_EQ(pieces.back(), 2) << "a byte past the pieces was written";
    // Compares over the expected length, since the buffer is one guard byte longer and the two
    // vectors could not be equal.
    ASSERT_TRUE(std::equal(expected.pieces.begin(), expected.pieces.end(), pieces.begin()))
        << "ply " << game.ply();
  });
}

INSTANTIATE_TEST_SUITE_P(vectors, PlaneBytesWidth, testing::ValuesIn(WIDTHS), width_name);

}  // namespace
}  // namespace kestrix::kernels
