// Random steps of the batch: the games they play for a given seed, at every vector width.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "vec/vec_env.h"
#include "vec_widths.h"

namespace kestrix::vec {
namespace {

// FNV-1a of the batch's byte form: every game's position and the random sequence.
std::uint64_t digest(const VecEnv& env) {
  std::vector<std::uint8_t> bytes(env.batch_bytes_size());
  env.write_batch_bytes(bytes.data());
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The digest of 300 random steps of 24 games from seed 5, through several ends of games, as
// the listing of every legal placement drew them: a faster draw must draw the same.
constexpr std::uint64_t PLAYED = 4012280052457020296ull;

using RandomStepsWidth = Width;
TEST_P(RandomStepsWidth, draw_the_same_games_for_a_seed_at_every_width) {
  VecEnv env(24, RewardMode::WinShare, 3, 5, GetParam());
  for (int k = 0; k < 300; ++k) env.step_random(std::nullopt);
  EXPECT_EQ(digest(env), PLAYED);
}

INSTANTIATE_TEST_SUITE_P(vectors, RandomStepsWidth, testing::ValuesIn(WIDTHS), width_name);

}  // namespace
}  // namespace kestrix::vec
