// Official scores, the rewards of finished agents and the final outcome in each reward mode.
#include "game/game.h"

namespace kestrix {

namespace {

std::int16_t score_of(const Agent& agent) {
  std::int16_t penalty = 0;
  for (PieceType t : ALL) {
    if (agent.has_piece(t)) penalty = static_cast<std::int16_t>(penalty + cell_count(t));
  }
  if (penalty != 0) return static_cast<std::int16_t>(-penalty);
  return agent.last_piece == code(PieceType::I1) ? 20 : 15;
}

// The average of (3 - position) / 3 over the positions g .. g + t - 1 of a tie, summed in
// single precision in this order so that results match to the last bit.
float rank_share(int g, int t) {
  float sum = static_cast<float>(3 - g) / 3.0f;
  for (int k = 1; k < t; ++k) sum += static_cast<float>(3 - g - k) / 3.0f;
  return sum / static_cast<float>(t);
}

}  // namespace

Scores Game::scores() const {
  Scores s{};
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) s[i] = score_of(agents_[i]);
  return s;
}

std::array<std::optional<std::int16_t>, NUM_AGENTS> Game::rewards() const {
  std::array<std::optional<std::int16_t>, NUM_AGENTS> r;
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) {
    if (agents_[i].done) r[i] = score_of(agents_[i]);
  }
  return r;
}

std::optional<std::array<float, NUM_AGENTS>> Game::outcome(RewardMode mode) const {
  if (!is_over()) return std::nullopt;
  return outcome_from_scores(scores(), mode);
}

std::array<float, NUM_AGENTS> outcome_from_scores(const Scores& s, RewardMode mode) {
  std::array<float, NUM_AGENTS> out{};
  for (std::size_t i = 0; i < NUM_AGENTS; ++i) {
    int better = 0;
    int tied = 0;
    for (std::int16_t other : s) {
      better += other > s[i];
      tied += other == s[i];
    }
    switch (mode) {
      case RewardMode::Score:
        out[i] = static_cast<float>(s[i]);
        break;
      case RewardMode::WinShare:
        out[i] = better == 0 ? 1.0f / static_cast<float>(tied) : 0.0f;
        break;
      case RewardMode::Rank:
        out[i] = rank_share(better, tied);
        break;
    }
  }
  return out;
}

}  // namespace kestrix
