// Whole games with uniformly random legal moves. Every turn checks that the mover's listing is
// exactly the set of slots step accepts; every step checks the invariants of the state.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "game/game.h"

namespace kestrix {
namespace {

using fixture::to_board;
using fixture::to_frame;

constexpr int SEEDS = 20;
// A game that is not over has a seat that can place, so each round of four turns places a
// piece and no game needs more than 85 rounds.
constexpr int MAX_TURNS = 4 * 85;

// Legality worked out cell by cell from rows and columns, apart from the engine's word-parallel
// masks: a held piece, no occupied cell, no edge with an own cell, and an own corner touched
// diagonally (or the start corner covered while the seat has no cells).
bool legal_by_geometry(const Game& game, std::size_t seat, const Action& board_action) {
  const Agent& own = game.agent(seat);
  if (!own.has_piece(board_action.piece_type)) return false;
  Bitboard occupied;
  for (std::size_t i = 0; i < 4; ++i) occupied |= game.agent(i).cells;
  bool touches = false;
  for (std::uint32_t cell : board_action.cells.ones()) {
    if (occupied.contains(cell)) return false;
    const int row = static_cast<int>(cell / 21);
    const int col = static_cast<int>(cell % 21);
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int r = row + dr;
        const int c = col + dc;
        if ((dr == 0 && dc == 0) || r < 0 || r >= 20 || c < 0 || c >= 20) continue;
        if (!own.cells.contains(static_cast<std::uint32_t>(r * 21 + c))) continue;
        if (dr == 0 || dc == 0) return false;
        touches = true;
      }
    }
  }
  return own.cells.is_empty() ? board_action.cells.contains(START_CORNERS[seat]) : touches;
}

class RandomGame {
 public:
  explicit RandomGame(unsigned seed) : rng_(seed), seed_(seed) {}

  void play() {
    int turn = 0;
    bool checked_every_slot = false;
    while (!game_.is_over()) {
      ASSERT_LT(turn++, MAX_TURNS) << "seed " << seed_;
      const std::size_t mover = game_.current_agent();
      const Observation o = game_.observe(mover);
      game_.observed_moves(o, moves_);
      ASSERT_NO_FATAL_FAILURE(check_listing(o, mover));
      if (!checked_every_slot && game_.ply() >= 40 && !moves_.empty()) {
        ASSERT_NO_FATAL_FAILURE(check_every_slot(mover));
        checked_every_slot = true;
      }
      const Game before = game_;
      std::optional<std::uint32_t> action;
      if (!moves_.empty()) {
        std::uniform_int_distribution<std::size_t> pick(0, moves_.size() - 1);
        action = set().action(moves_[pick(rng_)]).slot;
      } else if (rng_() % 2) {
        action = static_cast<std::uint32_t>(rng_());
      }
      ASSERT_FALSE(game_.step(action).has_value()) << "seed " << seed_ << " turn " << turn;
      ASSERT_NO_FATAL_FAILURE(check_step(before, !moves_.empty()));
    }
    EXPECT_TRUE(checked_every_slot) << "seed " << seed_ << " ended before 40 pieces";
    ASSERT_NO_FATAL_FAILURE(check_end());
  }

 private:
  static const ActionSet& set() { return ActionSet::get(); }

  // No duplicates, the documented order, non-empty exactly for a seat still playing, and every
  // listed slot accepted while a sample of the others is refused.
  void check_listing(const Observation& o, std::size_t mover) {
    ASSERT_EQ(moves_.empty(), game_.agent(mover).done) << "seed " << seed_;
    auto key = [&](std::uint16_t n) {
      const Action& a = set().action(n);
      return std::tuple{*(a.cells & o.corners[0]).ones().begin(), index(a.piece_type), n};
    };
    for (std::size_t i = 1; i < moves_.size(); ++i) {
      ASSERT_LT(key(moves_[i - 1]), key(moves_[i])) << "seed " << seed_ << " entry " << i;
    }
    listed_.assign(set().grid.size(), false);
    for (std::uint16_t n : moves_) {
      listed_[set().action(n).slot] = true;
      Game copy = game_;
      ASSERT_FALSE(copy.step(set().action(n).slot).has_value()) << "seed " << seed_;
      ASSERT_EQ(copy.agent(mover).cells,
                game_.agent(mover).cells | to_board(set().action(n).cells, mover));
    }
    if (moves_.empty()) return;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t slot = rng_() % set().grid.size();
      if (listed_[slot]) continue;
      Game copy = game_;
      ASSERT_TRUE(copy.step(slot).has_value()) << "seed " << seed_ << " slot " << slot;
      ASSERT_EQ(copy, game_);
    }
  }

  // Once per game: every slot, accepted exactly when listed and when legal by geometry.
  void check_every_slot(std::size_t mover) {
    for (std::uint32_t slot = 0; slot < set().grid.size(); ++slot) {
      Game copy = game_;
      const bool accepted = !copy.step(slot).has_value();
      ASSERT_EQ(accepted, static_cast<bool>(listed_[slot])) << "seed " << seed_ << " slot " << slot;
      const auto n = set().grid[slot];
      if (!n) continue;
      Action on_board = set().actions[*n];
      on_board.cells = to_board(on_board.cells, mover);
      ASSERT_EQ(accepted, legal_by_geometry(game_, mover, on_board))
          << "seed " << seed_ << " slot " << slot;
    }
  }

  void check_step(const Game& before, bool placed) {
    ASSERT_TRUE(game_.is_consistent()) << "seed " << seed_;
    ASSERT_EQ(game_.current_agent(), (before.current_agent() + 1) % 4);
    ASSERT_EQ(game_.ply(), before.ply() + (placed ? 1 : 0));
    ASSERT_LE(game_.ply(), 84);
    int sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const Agent& a = game_.agent(i);
      ASSERT_EQ(a.placed, 21 - std::popcount(a.remaining)) << "seed " << seed_;
      ASSERT_LT(a.remaining, 1u << 21);
      ASSERT_TRUE((a.cells - BOARD).is_empty());
      ASSERT_TRUE(!before.agent(i).done || a.done) << "seed " << seed_ << " seat " << i;
      for (std::size_t j = i + 1; j < 4; ++j) {
        ASSERT_FALSE(a.cells.intersects(game_.agent(j).cells)) << "seed " << seed_;
      }
      sum += a.placed;
      // Finished exactly when the seat's own listing is empty.
      std::vector<std::uint16_t> moves;
      game_.observed_moves(game_.observe(i), moves);
      ASSERT_EQ(a.done, moves.empty()) << "seed " << seed_ << " seat " << i;
    }
    ASSERT_EQ(sum, game_.ply());

    const Observation o = game_.observe(game_.current_agent());
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t seat = (game_.current_agent() + j) % 4;
      const PlacementMasks m = game_.placement_masks(seat);
      ASSERT_EQ(o.corners[j], to_frame(m.corners, game_.current_agent()));
      ASSERT_EQ(o.blocked[j], to_frame(m.blocked, game_.current_agent()));
      ASSERT_TRUE((o.corners[j] - BOARD).is_empty());
      ASSERT_TRUE((o.blocked[j] - BOARD).is_empty());
    }

    const auto back = Game::from_bytes(game_.to_bytes());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(*back, game_) << "seed " << seed_;
  }

  void check_end() {
    const Scores scores = game_.scores();
    const auto rewards = game_.rewards();
    for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(rewards[i], scores[i]);
    for (RewardMode mode : {RewardMode::Score, RewardMode::WinShare, RewardMode::Rank}) {
      ASSERT_EQ(game_.outcome(mode), outcome_from_scores(scores, mode));
    }
    const auto share = *game_.outcome(RewardMode::WinShare);
    EXPECT_NEAR(share[0] + share[1] + share[2] + share[3], 1.0f, 1e-6f) << "seed " << seed_;

    const Game over = game_;
    ASSERT_FALSE(game_.step(0).has_value());
    ASSERT_EQ(game_.current_agent(), (over.current_agent() + 1) % 4);
    for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(game_.agent(i), over.agent(i));
  }

  Game game_;
  std::mt19937 rng_;
  unsigned seed_;
  std::vector<std::uint16_t> moves_;
  std::vector<bool> listed_;
};

TEST(random_game, seeded_games_keep_every_invariant_and_list_exactly_the_legal_slots) {
  for (unsigned seed = 1; seed <= SEEDS; ++seed) {
    RandomGame game(seed);
    ASSERT_NO_FATAL_FAILURE(game.play()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace kestrix
