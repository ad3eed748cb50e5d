// Checks of a whole game shared by the fuzz targets. Wherever a rule is simple enough, the
// expected value is computed here again from the agents' fields rather than taken from the
// engine, so that a wrong answer is caught and not only a crash.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "game/game.h"
#include "play_input.h"

namespace fuzz {

using kestrix::Bitboard;
using kestrix::BOARD;
using kestrix::RewardMode;

// Cells of each piece type in piece index order, and the byte each is stored as.
inline constexpr std::array<std::uint32_t, 21> PIECE_CELLS = {1, 2, 3, 3, 4, 4, 4, 4, 4, 5, 5,
                                                              5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
inline constexpr std::array<std::uint8_t, 21> PIECE_CODES = {
    1, 2, 3, 9, 10, 16, 22, 28, 34, 35, 41, 47, 53, 59, 65, 71, 77, 83, 89, 95, 101};
inline constexpr std::uint32_t ALL_PIECES = (1u << 21) - 1;

inline bool cells_disjoint(const Game& game) {
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j) {
      if (game.agent(i).cells.intersects(game.agent(j).cells)) return false;
    }
  }
  return true;
}

inline Bitboard all_cells(const Game& game) {
  return game.agent(0).cells | game.agent(1).cells | game.agent(2).cells | game.agent(3).cells;
}

inline void check_counts(const Game& game) {
  std::uint32_t ply = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const kestrix::Agent& agent = game.agent(i);
    FUZZ_CHECK(agent.remaining <= ALL_PIECES);
    FUZZ_CHECK(agent.placed == 21 - std::popcount(agent.remaining));
    FUZZ_CHECK(static_cast<std::size_t>(agent.color) == i);
    FUZZ_CHECK((agent.cells - BOARD).is_empty());
    ply += agent.placed;
  }
  FUZZ_CHECK(game.ply() == ply);
  FUZZ_CHECK(game.current_agent() < 4);
  FUZZ_CHECK(game.num_agents() == 4);
}

inline std::int16_t expected_score(const kestrix::Agent& agent) {
  std::int32_t penalty = 0;
  for (std::uint32_t i = 0; i < 21; ++i) {
    if ((agent.remaining >> i) & 1) penalty += static_cast<std::int32_t>(PIECE_CELLS[i]);
  }
  if (penalty != 0) return static_cast<std::int16_t>(-penalty);
  return agent.last_piece == PIECE_CODES[0] ? 20 : 15;
}

inline void check_results(const Game& game) {
  const kestrix::Scores scores = game.scores();
  const auto rewards = game.rewards();
  bool all_done = true;
  for (std::size_t i = 0; i < 4; ++i) {
    const kestrix::Agent& agent = game.agent(i);
    FUZZ_CHECK(scores[i] == expected_score(agent));
    FUZZ_CHECK(rewards[i].has_value() == agent.done);
    FUZZ_CHECK(!rewards[i] || *rewards[i] == scores[i]);
    all_done = all_done && agent.done;
  }
  FUZZ_CHECK(game.is_over() == all_done);
  for (RewardMode mode : {RewardMode::Score, RewardMode::WinShare, RewardMode::Rank}) {
    const auto outcome = game.outcome(mode);
    FUZZ_CHECK(outcome.has_value() == all_done);
    if (!outcome) continue;
    float sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const float r = (*outcome)[i];
      if (mode == RewardMode::Score) FUZZ_CHECK(r == static_cast<float>(scores[i]));
      if (mode != RewardMode::Score) FUZZ_CHECK(r >= 0.0f && r <= 1.0f);
      sum += r;
    }
    // Shares of one win add up to 1; ranks share out 1 + 2/3 + 1/3 + 0 whatever the ties.
    if (mode == RewardMode::WinShare) FUZZ_CHECK(std::fabs(sum - 1.0f) < 1e-5f);
    if (mode == RewardMode::Rank) FUZZ_CHECK(std::fabs(sum - 2.0f) < 1e-5f);
  }
}

// Every observer: its entries are the agents in turn order starting with itself, each set stays
// on the board, and its listing is empty exactly when it is finished.
inline void check_observations(const Game& game) {
  std::vector<std::uint16_t> moves;
  for (std::size_t a = 0; a < 4; ++a) {
    const kestrix::Observation obs = game.observe(a);
    const Bitboard seen = obs.occupied[0] | obs.occupied[1] | obs.occupied[2] | obs.occupied[3];
    FUZZ_CHECK(seen.count() == all_cells(game).count());
    for (std::size_t j = 0; j < 4; ++j) {
      const kestrix::Agent& agent = game.agent((a + j) % 4);
      FUZZ_CHECK(obs.pieces[j] == agent.remaining);
      FUZZ_CHECK(obs.done[j] == agent.done);
      FUZZ_CHECK(obs.occupied[j].count() == agent.cells.count());
      FUZZ_CHECK((seen - obs.blocked[j]).is_empty());
      FUZZ_CHECK((obs.blocked[j] - BOARD).is_empty());
      FUZZ_CHECK((obs.corners[j] - BOARD).is_empty());
      FUZZ_CHECK(!obs.corners[j].intersects(obs.blocked[j]));
    }
    const kestrix::PlacementMasks masks = game.placement_masks(a);
    FUZZ_CHECK(masks.blocked.count() == obs.blocked[0].count());
    FUZZ_CHECK(masks.corners.count() == obs.corners[0].count());

    game.observed_moves(obs, moves);
    FUZZ_CHECK(moves.empty() == game.agent(a).done);
    std::vector<std::uint32_t> slots;
    for (std::uint16_t n : moves) {
      FUZZ_CHECK(n < kestrix::ActionSet::NUM_ACTIONS);
      slots.push_back(game.action_set().action(n).slot);
    }
    std::sort(slots.begin(), slots.end());
    FUZZ_CHECK(std::adjacent_find(slots.begin(), slots.end()) == slots.end());
    const std::vector<std::uint8_t> mask = game.action_set().grid_mask(moves);
    FUZZ_CHECK(mask.size() == GRID_SIZE);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1)) == moves.size());
  }
}

// 41 lines; 103 characters a row plus 9 for each covered cell's colour sequences.
inline void check_board_text(const Game& game) {
  const std::string text = game.board_text();
  FUZZ_CHECK(text.size() == 4263 + 9 * all_cells(game).count());
  FUZZ_CHECK(std::count(text.begin(), text.end(), '\n') == 40);
  FUZZ_CHECK(text.back() == '|');
}

inline void check_round_trip(const Game& game) {
  const Game::StateBytes bytes = game.to_bytes();
  const std::optional<Game> back = Game::from_bytes(bytes);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == game);
  FUZZ_CHECK(back->to_bytes() == bytes);
}

inline void check_all_queries(const Game& game) {
  check_counts(game);
  FUZZ_CHECK(game.is_consistent() == cells_disjoint(game));
  check_results(game);
  check_observations(game);
  check_board_text(game);
  check_round_trip(game);
}

}  // namespace fuzz
