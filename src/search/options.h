// What a search is asked to do, and the values it works with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "game/game.h"

namespace kestrix::search {

// One value per agent, in agent order 0..3.
using Values = std::array<float, NUM_AGENTS>;

struct Options {
  // Simulations per root after the root's own evaluation; the root's visit counts sum to it.
  std::uint32_t simulations = 0;
  // The weight of the prior against the mean value in PUCT; values of the "rank" and
  // "win_share" modes lie in 0..1, and the weight is meant for that scale.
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
