// Random steps of the batch: the games they play for a given seed, at every vector width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "vec/vec_env.h"
#include "vec_fixtures.h"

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

using RandomStepsWidth = kernels::Width;
TEST_P(RandomStepsWidth, draw_the_same_games_for_a_seed_at_every_width) {
  VecEnv env(24, RewardMode::WinShare, 3, 5, GetParam());
  for (int k = 0; k < 300; ++k) env.step_random(std::nullopt);
  EXPECT_EQ(digest(env), PLAYED);
}

// A call of several turns plays what as many calls of one turn play, with a seed or from the
// batch's sequence, watched or not; its rewards add up those of the single turns, of which
// there are enough for several episodes of each game to end.
TEST(random_steps, several_turns_in_one_call_play_as_one_turn_calls_do) {
  struct Case {
    std::optional<std::uint64_t> seed;
    bool watched;
  };
  for (const Case c : {Case{std::nullopt, false}, Case{7, false}, Case{std::nullopt, true},
                       Case{~std::uint64_t{0}, true}}) {
    constexpr std::size_t GAMES = 12;
    VecEnv one(GAMES, RewardMode::Score, 2, 3), many(GAMES, RewardMode::Score, 3, 3);
    if (c.watched) {
      one.watch(BatchBuffers::View::Lists);
      many.watch(BatchBuffers::View::Lists);
    }
    std::vector<float> rewards(GAMES * 4);
    std::vector<bool> ended(GAMES);
    for (int call = 0; call < 3; ++call) {
      const std::size_t steps = call == 1 ? 1 : 97;
      std::fill(rewards.begin(), rewards.end(), 0.0f);
      std::fill(ended.begin(), ended.end(), false);
      for (std::size_t k = 0; k < steps; ++k) {
        one.step_random(c.seed ? std::optional(*c.seed + 1000 * call + k) : std::nullopt);
        for (std::size_t r = 0; r < rewards.size(); ++r) rewards[r] += one.buffers().rewards()[r];
        for (std::size_t i = 0; i < GAMES; ++i) ended[i] = ended[i] || one.buffers().ended()[i];
      }
      many.step_random(c.seed ? std::optional(*c.seed + 1000 * call) : std::nullopt, steps);
      ASSERT_EQ(digest(many), digest(one)) << "call " << call;
      EXPECT_EQ(std::vector<float>(many.buffers().rewards(), many.buffers().rewards() + GAMES * 4),
                rewards);
      EXPECT_EQ(std::vector<bool>(many.buffers().ended(), many.buffers().ended() + GAMES), ended);
      if (c.watched) {
        const auto a = one.buffers().legal(), b = many.buffers().legal();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
      }
    }
    if (c.watched) {
      one.unwatch(BatchBuffers::View::Lists);
      many.unwatch(BatchBuffers::View::Lists);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(vectors, RandomStepsWidth, testing::ValuesIn(kernels::WIDTHS),
                         kernels::width_name);

}  // namespace
}  // namespace kestrix::vec
