// The single-seat batch: it waits only at the seats the caller plays, with their rows presented;
// it ends an episode with the learner's reward even when the learner is finished early; its
// games do not depend on the threads or on each other; a refused action changes nothing; a
// restore takes every game back to its last save; a stopped call leaves the games it did not
// reach as they were.
#include "vec/seat_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "vec_fixtures.h"

namespace kestrix::vec {
namespace {

using policy::Opponent;
using Roles = SeatBatch::Roles;

constexpr Roles RANDOM = {Opponent::Random, Opponent::Random, Opponent::Random};
constexpr Roles MIXED = {Opponent::Greedy, std::nullopt, Opponent::Random};

// The first legal action of every game, or the last with `last`, from the listed rows: the env
// must be watched.
std::vector<std::uint32_t> pick(const SeatBatch& env, bool last) {
  std::vector<std::uint32_t> actions;
  for (std::size_t i = 0; i < env.size(); ++i) {
    const auto legal = env.buffers().legal_of(i);
    actions.push_back(last ? legal.back() : legal.front());
  }
  return actions;
}

std::vector<Game::StateBytes> states(const SeatBatch& env) {
  std::vector<Game::StateBytes> out;
  for (std::size_t i = 0; i < env.size(); ++i) out.push_back(env.game(i).to_bytes());
  return out;
}

// After every step each game waits at a seat the caller plays, whose agent is not finished: a
// learner that can place nothing more has the game played out within the step. Every ended
// episode carries the learner's entry of its outcome.
TEST(seat_batch, waits_only_at_callers_seats_and_ends_episodes_with_the_learners_reward) {
  struct Case {
    Roles roles;
    std::optional<std::size_t> seat;
  };
  for (const Case& c : {Case{RANDOM, std::nullopt}, Case{RANDOM, 2}, Case{MIXED, std::nullopt}}) {
    const Roles& roles = c.roles;
    SeatBatch env(6, RewardMode::WinShare, roles, c.seat, 2, 11);
    env.watch(BatchBuffers::View::Lists);
    std::size_t ended = 0;
    for (int step = 0; step < 400; ++step) {
      ASSERT_FALSE(env.step(pick(env, step % 2 == 1)).illegal);
      for (std::size_t i = 0; i < env.size(); ++i) {
        const Game& game = env.game(i);
        const std::size_t after = (game.current_agent() + 4 - env.learner()[i]) % 4;
        EXPECT_TRUE(after == 0 || !roles[after - 1]) << "game " << i << " waits at a built-in";
        EXPECT_FALSE(game.agent(game.current_agent()).done);
        EXPECT_EQ(env.buffers().seat()[i], game.current_agent());
        if (c.seat) {
          EXPECT_EQ(env.learner()[i], *c.seat);
        }
        if (!env.buffers().ended()[i]) {
          EXPECT_EQ(env.rewards()[i], 0.0f);
          continue;
        }
        ++ended;
        const float* outcomes = env.outcomes() + i * SeatBatch::NUM_MODES * NUM_AGENTS;
        const float* shares = outcomes + NUM_AGENTS;
        EXPECT_FLOAT_EQ(std::accumulate(shares, shares + NUM_AGENTS, 0.0f), 1.0f);
        EXPECT_EQ(env.rewards()[i], shares[env.final_seat()[i]]);
      }
    }
    EXPECT_GT(ended, 20u);
  }
}

TEST(seat_batch, games_depend_on_their_seed_alone_not_on_threads_or_the_batch) {
  SeatBatch one(8, RewardMode::Rank, MIXED, std::nullopt, 1, 40);
  SeatBatch many(8, RewardMode::Rank, MIXED, std::nullopt, 4, 40);
  std::vector<std::unique_ptr<SeatBatch>> singles;
  for (std::size_t i = 0; i < 8; ++i) {
    singles.push_back(
        std::make_unique<SeatBatch>(1, RewardMode::Rank, MIXED, std::nullopt, 1, 40 + i));
    singles.back()->watch(BatchBuffers::View::Lists);
  }
  for (SeatBatch* env : {&one, &many}) env->watch(BatchBuffers::View::Lists);
  for (int step = 0; step < 150; ++step) {
    const auto actions = pick(one, step % 3 == 0);
    ASSERT_FALSE(one.step(actions).illegal);
    ASSERT_FALSE(many.step(actions).illegal);
    ASSERT_EQ(states(one), states(many)) << "step " << step;
    for (std::size_t i = 0; i < 8; ++i) {
      ASSERT_FALSE(singles[i]->step({&actions[i], 1}).illegal);
      ASSERT_EQ(singles[i]->game(0).to_bytes(), one.game(i).to_bytes()) << "game " << i;
      ASSERT_EQ(singles[i]->rewards()[0], one.rewards()[i]);
      ASSERT_EQ(singles[i]->learner()[0], one.learner()[i]);
    }
  }
  one.reset(40);
  SeatBatch fresh(8, RewardMode::Rank, MIXED, std::nullopt, 1, 40);
  EXPECT_EQ(states(one), states(fresh));
}

TEST(seat_batch, drawn_seats_take_every_seat_and_opponents_move_before_a_late_learner) {
  SeatBatch env(64, RewardMode::Score, RANDOM, std::nullopt, 1, 3);
  std::array<int, 4> seen{};
  for (std::size_t i = 0; i < env.size(); ++i) {
    const std::size_t seat = env.learner()[i];
    ++seen[seat];
    EXPECT_EQ(env.game(i).current_agent(), seat);
    EXPECT_EQ(env.game(i).ply(), seat);
  }
  for (const int n : seen) EXPECT_GT(n, 0);
}

TEST(seat_batch, an_illegal_action_is_refused_and_changes_nothing) {
  SeatBatch env(3, RewardMode::Score, RANDOM, std::nullopt, 1, 9);
  env.watch(BatchBuffers::View::Lists);
  const auto before = states(env);
  auto actions = pick(env, false);
  actions[1] = ActionSet::GRID_SIZE - 1;  // the last slot is no placement of a new game
  EXPECT_EQ(env.step(actions).illegal, std::optional<std::size_t>{1});
  EXPECT_EQ(states(env), before);
}

// The steps after a restore are those after the save, random draws and drawn seats alike, and
// the rows are presented again; before any save there is nothing to restore.
TEST(seat_batch, restore_puts_back_the_games_their_streams_and_their_rows) {
  SeatBatch env(4, RewardMode::Score, MIXED, std::nullopt, 2, 5);
  env.watch(BatchBuffers::View::Mask);
  EXPECT_FALSE(env.restore());
  env.save();
  const auto saved = states(env);
  const std::vector<std::uint8_t> mask(env.buffers().action_mask(),
                                       env.buffers().action_mask() + env.size() * MASK_PER_GAME);
  std::vector<std::vector<Game::StateBytes>> first;
  for (int step = 0; step < 40; ++step) {
    ASSERT_FALSE(env.step(pick(env, step % 2 == 0)).illegal);
    first.push_back(states(env));
  }
  ASSERT_TRUE(env.restore());
  EXPECT_EQ(states(env), saved);
  EXPECT_TRUE(std::equal(mask.begin(), mask.end(), env.buffers().action_mask()));
  for (std::size_t i = 0; i < env.size(); ++i) EXPECT_FALSE(env.buffers().ended()[i]);
  for (int step = 0; step < 40; ++step) {
    ASSERT_FALSE(env.step(pick(env, step % 2 == 0)).illegal);
    ASSERT_EQ(states(env), first[static_cast<std::size_t>(step)]) << "step " << step;
  }
}

TEST(seat_batch, choose_gives_each_games_built_in_choice_which_the_game_accepts) {
  SeatBatch env(5, RewardMode::Score, MIXED, std::nullopt, 2, 21);
  env.watch(BatchBuffers::View::Lists);
  std::vector<std::uint32_t> actions(env.size());
  for (int step = 0; step < 100; ++step) {
    env.choose(step % 2 ? Opponent::Greedy : Opponent::Random, actions.data());
    ASSERT_FALSE(env.step(actions).illegal) << "step " << step;
  }
}

// Whether game i's compact legal list and planes are those of its game.
bool presented(const SeatBatch& env, std::size_t i) {
  const Rows rows(env.game(i));
  const BatchBuffers& b = env.buffers();
  const auto legal = b.legal().subspan(b.offsets()[i], b.offsets()[i + 1] - b.offsets()[i]);
  const std::uint8_t* planes = b.planes() + i * kernels::PLANES_PER_GAME;
  return std::equal(legal.begin(), legal.end(), rows.legal.begin(), rows.legal.end()) &&
         std::equal(rows.planes.begin(), rows.planes.end(), planes) && b.seat()[i] == rows.seat;
}

// Pieces of one game, each call stopped at its third: a step, a choice and a reset do their work
// in the first three games, as single games do, and leave the others as they were, every
// game's rows and results those of its game.
TEST(seat_batch, a_stopped_call_reaches_the_first_games_and_leaves_the_others_as_they_were) {
  constexpr Roles GREEDY = {Opponent::Greedy, Opponent::Greedy, Opponent::Greedy};
  SeatBatch env(8, RewardMode::Score, GREEDY, std::nullopt, 1, 5, kernels::widest_supported(),
              std::chrono::microseconds(1));
  std::vector<std::unique_ptr<SeatBatch>> singles;
  for (std::size_t i = 0; i < 8; ++i) {
    singles.push_back(
        std::make_unique<SeatBatch>(1, RewardMode::Score, GREEDY, std::nullopt, 1, 5 + i));
  }
  env.watch(BatchBuffers::View::Planes);
  int asked = 0;
  auto second = [&] { return ++asked % 2 == 0; };
  int ended = 0;
  for (int step = 0; step < 60; ++step) {
    const auto actions = pick(env, step % 2 == 0);
    const SeatBatch::Stepped stepped = env.step(actions, runtime::StopCheck(second));
    ASSERT_EQ(stepped.played, 3u);
    ASSERT_FALSE(stepped.illegal);
    for (std::size_t i = 0; i < 8; ++i) {
      if (i < 3) {
        ASSERT_FALSE(singles[i]->step({&actions[i], 1}).illegal);
      }
      ASSERT_EQ(env.game(i), singles[i]->game(0)) << "step " << step << ", game " << i;
      ASSERT_EQ(env.rewards()[i], i < 3 ? singles[i]->rewards()[0] : 0.0f);
      ASSERT_EQ(env.buffers().ended()[i], i < 3 && singles[i]->buffers().ended()[0]);
      ASSERT_TRUE(presented(env, i)) << "step " << step << ", game " << i;
      ended += env.buffers().ended()[i];
    }
  }
  EXPECT_GT(ended, 3);
  std::vector<std::uint32_t> chosen(8), single(1);
  EXPECT_EQ(env.choose(Opponent::Greedy, chosen.data(), runtime::StopCheck(second)), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    singles[i]->choose(Opponent::Greedy, single.data());
    EXPECT_EQ(chosen[i], single[0]) << "game " << i;
  }
  EXPECT_EQ(env.reset(9, runtime::StopCheck(second)), 3u);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i < 3) singles[i]->reset(9 + i);
    EXPECT_EQ(env.game(i), singles[i]->game(0)) << "game " << i;
    EXPECT_EQ(env.learner()[i], singles[i]->learner()[0]) << "game " << i;
    EXPECT_TRUE(presented(env, i)) << "game " << i;
  }
}

// A held game stays where it is, its action unread and its rows presented as before, so that
// every game follows a batch of its own that steps it only where it is not held; holding a game
// that has just ended shows the end for a step before the next episode begins.
TEST(seat_batch, held_games_skip_the_step_and_the_others_play_on) {
  constexpr std::size_t GAMES = 5;
  SeatBatch env(GAMES, RewardMode::Score, MIXED, std::nullopt, 2, 31);
  std::vector<std::unique_ptr<SeatBatch>> singles;
  for (std::size_t i = 0; i < GAMES; ++i) {
    singles.push_back(
        std::make_unique<SeatBatch>(1, RewardMode::Score, MIXED, std::nullopt, 1, 31 + i));
  }
  env.watch(BatchBuffers::View::Planes);
  env.watch(BatchBuffers::View::Mask);
  std::vector<std::uint8_t> held(GAMES);
  int ended = 0;
  for (int step = 0; step < 120; ++step) {
    auto actions = pick(env, step % 2 == 0);
    for (std::size_t i = 0; i < GAMES; ++i) {
      held[i] = env.buffers().ended()[i] || (i + static_cast<std::size_t>(step)) % 4 == 0;
      if (held[i]) actions[i] = ActionSet::GRID_SIZE - 1;  // refused were it read
    }
    ASSERT_EQ(env.step(actions, held).played, GAMES);
    for (std::size_t i = 0; i < GAMES; ++i) {
      if (!held[i]) {
        ASSERT_FALSE(singles[i]->step({&actions[i], 1}).illegal);
      }
      ASSERT_EQ(env.game(i), singles[i]->game(0)) << "step " << step << ", game " << i;
      ASSERT_EQ(env.rewards()[i], held[i] ? 0.0f : singles[i]->rewards()[0]);
      ASSERT_EQ(env.buffers().ended()[i], !held[i] && singles[i]->buffers().ended()[0]);
      ASSERT_TRUE(presented(env, i)) << "step " << step << ", game " << i;
      ended += env.buffers().ended()[i];
    }
  }
  EXPECT_GT(ended, 3);
  EXPECT_THROW(env.step(pick(env, false), std::vector<std::uint8_t>(GAMES - 1)), InternalError);
}

// Every width plays the same games as the widest: the random draws, the greedy choices and the
// rows are the same code's, only in wider registers.
using SeatBatchWidth = kernels::Width;
TEST_P(SeatBatchWidth, plays_the_games_of_the_widest_vectors) {
  constexpr Roles ROLES = {Opponent::Greedy, Opponent::Random, Opponent::Random};
  SeatBatch widest(4, RewardMode::Score, ROLES, std::nullopt, 1, 8);
  SeatBatch env(4, RewardMode::Score, ROLES, std::nullopt, 2, 8, GetParam());
  for (SeatBatch* batch : {&widest, &env}) {
    batch->watch(BatchBuffers::View::Mask);
    batch->watch(BatchBuffers::View::Planes);
  }
  for (int step = 0; step < 100; ++step) {
    ASSERT_EQ(states(env), states(widest)) << "step " << step;
    const auto a = env.buffers().action_mask(), b = widest.buffers().action_mask();
    const auto p = env.buffers().planes(), q = widest.buffers().planes();
    ASSERT_TRUE(std::equal(a, a + env.size() * MASK_PER_GAME, b));
    ASSERT_TRUE(std::equal(p, p + env.size() * kernels::PLANES_PER_GAME, q));
    std::vector<std::uint32_t> actions(env.size()), expected(env.size());
    const Opponent learner = step % 2 ? Opponent::Greedy : Opponent::Random;
    env.choose(learner, actions.data());
    widest.choose(learner, expected.data());
    ASSERT_EQ(actions, expected);
    ASSERT_FALSE(env.step(actions).illegal);
    ASSERT_FALSE(widest.step(actions).illegal);
  }
}

INSTANTIATE_TEST_SUITE_P(vectors, SeatBatchWidth, testing::ValuesIn(kernels::WIDTHS),
                         kernels::width_name);

}  // namespace
}  // namespace kestrix::vec
