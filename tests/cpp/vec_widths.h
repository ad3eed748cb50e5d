// What the batch's tests of every vector width share: a test fixture that runs once per width
// and is skipped visibly where the processor lacks it, and random games to draw positions from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game/actions/action_set.h"
#include "game/game.h"
#include "vec/vectors.h"

namespace kestrix::vec {

// The code of every vector width is tested on its own, and a width the processor lacks is
// reported as skipped, so that a green run says which widths it covered.
class Width : public testing::TestWithParam<Vectors> {
 protected:
  void SetUp() override {
    if (!supported(GetParam())) GTEST_SKIP() << "this processor has no " << name(GetParam());
  }
  static const char* name(Vectors v) {
    return v == Vectors::Avx512 ? "AVX-512" : v == Vectors::Avx2 ? "AVX2" : "generic code";
  }
};

inline std::string width_name(const testing::TestParamInfo<Vectors>& info) {
  return info.param == Vectors::Avx512 ? "avx512"
         : info.param == Vectors::Avx2 ? "avx2"
                                       : "generic";
}

inline constexpr Vectors WIDTHS[] = {Vectors::Generic, Vectors::Avx2, Vectors::Avx512};

// Plays `games` random games from `seed` and calls visit(game) before every ply, until a fatal
// failure.
template <class Visit>
void for_each_position(int games, std::uint32_t seed, Visit visit) {
  std::mt19937 rng(seed);
  std::vector<std::uint16_t> moves;
  for (int g = 0; g < games; ++g) {
    Game game;
    while (!game.is_over()) {
      visit(game);
      if (testing::Test::HasFatalFailure()) return;
      game.observed_moves(game.observe(game.current_agent()), moves);
      const auto pick =
          moves.empty() ? std::nullopt
                        : std::optional(ActionSet::get().action(moves[rng() % moves.size()]).slot);
      ASSERT_FALSE(game.step(pick).has_value());
    }
  }
}

}  // namespace kestrix::vec
