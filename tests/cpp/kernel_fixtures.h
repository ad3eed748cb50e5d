// What the tests of the listing kernels and everything above them share: positions of seeded
// random games, the parameter of the tests run once per vector width, and the engine's own list
// of legal slots.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game/game.h"
#include "kernels/vectors.h"

namespace kestrix::kernels {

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

// The grid slots of the legal placements of observation entry 0, ascending, as the engine lists
// them.
inline std::vector<std::uint16_t> legal_slots(const Game& game, const Observation& seen) {
  std::vector<std::uint16_t> numbers;
  game.observed_moves(seen, numbers);
  std::vector<std::uint16_t> slots;
  for (const std::uint16_t n : numbers) {
    slots.push_back(static_cast<std::uint16_t>(game.action_set().action(n).slot));
  }
  std::sort(slots.begin(), slots.end());
  return slots;
}

inline constexpr Vectors WIDTHS[] = {Vectors::Generic, Vectors::Avx2, Vectors::Avx512};

// What the rows of one game must hold, worked out from a single Game cell by cell.
struct Rows {
  std::vector<std::uint8_t> planes, pieces, done, mask;
  std::vector<std::uint16_t> legal;  // ascending
  std::uint8_t seat = 0;

  explicit Rows(const Game& game) : seat(static_cast<std::uint8_t>(game.current_agent())) {
    const Observation o = game.observe(seat);
    for (const auto* sets : {&o.occupied, &o.corners, &o.blocked}) {
      for (std::size_t j = 0; j < 4; ++j) {
        for (std::uint32_t r = 0; r < 20; ++r) {
          for (std::uint32_t c = 0; c < 20; ++c)
            planes.push_back((*sets)[j].contains(cell_at(r, c)));
        }
      }
    }
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t k = 0; k < 21; ++k) pieces.push_back((o.pieces[j] >> k) & 1);
      done.push_back(o.done[j]);
    }
    std::vector<std::uint16_t> moves;
    game.observed_moves(o, moves);
    mask = game.action_set().grid_mask(moves);
    for (std::uint32_t s = 0; s < mask.size(); ++s) {
      if (mask[s]) legal.push_back(static_cast<std::uint16_t>(s));
    }
  }

  Rows() = default;
  friend bool operator==(const Rows&, const Rows&) = default;
};

}  // namespace kestrix::kernels
