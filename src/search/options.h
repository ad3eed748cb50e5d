// What a search is asked to do, and the values it works with.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "game/game.h"

namespace kestrix::search {

// One value per agent, in agent order 0..3.
using Values = std::array<float, NUM_AGENTS>;

// The most simulations a root takes: its visits, and the one evaluation more of the root itself,
// fit in 32 bits. A tree refuses a node beyond 2**31 as out of memory, which it would be.
inline constexpr std::uint32_t MAX_SIMULATIONS = std::numeric_limits<std::uint32_t>::max() - 1;

struct Options {
  // Simulations per root after the root's own evaluation; the root's visit counts sum to it.
  // At most MAX_SIMULATIONS.
  std::uint32_t simulations = 0;
  // The weight of the prior against the mean value in PUCT; values of the "rank" and
  // "win_share" modes lie in 0..1, and the weight is meant for that scale. Every float option
  // is finite: c_puct and temperature at least 0, an alpha above 0, the weight in 0..1.
  float c_puct = 1.25f;
  // Dirichlet noise mixed into the root's priors where an alpha is given.
  std::optional<float> dirichlet_alpha{};
  float dirichlet_weight = 0.25f;
  // The chosen action: the most visited at 0, else drawn with weights count^(1/temperature).
  float temperature = 1.0f;
  std::uint64_t seed = 0;
  // What a game over backs up, and what a rollout scores.
  RewardMode reward_mode = RewardMode::Rank;
};

}  // namespace kestrix::search
